#include "transport/tcp_stream.hpp"

#include "net/exact_allocator.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace zelmor::engine {

namespace asio = boost::asio;

asio::awaitable<std::size_t> TcpStream::read_some(std::span<std::byte> buffer) {
  co_return co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                             asio::use_awaitable);
}

asio::awaitable<void> TcpStream::wait_readable() {
  // Where a quiet connection waits, for as long as it stays quiet: at its own size, and not a
  // coroutine of its own, so that the wait holds no frame besides the operation's. A wait that
  // fails (the stream closed meanwhile) does not throw: the read after it meets the same error.
  return socket_.async_wait(
      asio::ip::tcp::socket::wait_read,
      asio::bind_allocator(ExactAllocator<void>(),
                           asio::redirect_error(asio::use_awaitable, wait_result_)));
}

asio::awaitable<void> TcpStream::write(std::span<const std::byte> data) {
  co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()), asio::use_awaitable);
}

asio::awaitable<ByteStream::ReadOutcome> TcpStream::try_read_some(std::span<std::byte> buffer) {
  const auto [error, got] = co_await socket_.async_read_some(
      asio::buffer(buffer.data(), buffer.size()), asio::as_tuple(asio::use_awaitable));
  co_return ReadOutcome{error ? 0 : got, error};
}

asio::awaitable<boost::system::error_code> TcpStream::try_write(std::span<const std::byte> data) {
  const auto [error, written] = co_await asio::async_write(
      socket_, asio::buffer(data.data(), data.size()), asio::as_tuple(asio::use_awaitable));
  co_return error;
}

asio::awaitable<void> TcpStream::shutdown_write() {
  boost::system::error_code ignored;
  // A peer that already left makes this fail; the stream is ending either way.
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  co_return;
}

void TcpStream::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace zelmor::engine
