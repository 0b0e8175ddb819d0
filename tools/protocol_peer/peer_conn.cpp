/*
 * Wraps a plain TCP socket and a TLS stream behind coroutine read, write and close calls, with
 * read_exact built on the shared Conn interface. Both reads return 0 for a clean end of stream and
 * throw on other errors, so callers can tell a finished peer from a failure.
 */
#include "tools/protocol_peer/peer_conn.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace zelmor::peer {

asio::awaitable<std::size_t> TcpConn::read(std::span<std::uint8_t> buffer) {
  auto [error, count] = co_await socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                         asio::as_tuple(asio::use_awaitable));
  if (error == asio::error::eof) co_return 0;
  if (error) throw boost::system::system_error(error);
  co_return count;
}

asio::awaitable<void> TcpConn::write(std::span<const std::uint8_t> data) {
  co_await asio::async_write(socket_, asio::buffer(data.data(), data.size()), asio::use_awaitable);
}

asio::awaitable<void> TcpConn::finish() {
  boost::system::error_code ignored;
  // Half-closes the connection: the peer sees end of stream while this side can still read its
  // answer. Errors are ignored.
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  co_return;
}

void TcpConn::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

asio::awaitable<std::size_t> TlsConn::read(std::span<std::uint8_t> buffer) {
  auto [error, count] = co_await stream_.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                         asio::as_tuple(asio::use_awaitable));
  // stream_truncated means the peer dropped TCP without a TLS close_notify; it is treated as an
  // ordinary end.
  if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) co_return 0;
  if (error) throw boost::system::system_error(error);
  co_return count;
}

asio::awaitable<void> TlsConn::write(std::span<const std::uint8_t> data) {
  co_await asio::async_write(stream_, asio::buffer(data.data(), data.size()), asio::use_awaitable);
}

void TlsConn::close() {
  boost::system::error_code ignored;
  stream_.lowest_layer().close(ignored);
}

asio::awaitable<bool> read_exact(Conn& conn, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t count = co_await conn.read(out.subspan(done));
    // A 0 before the span is full means the stream ended early. Bytes already read stay in out.
    if (count == 0) co_return false;
    done += count;
  }
  co_return true;
}

}  // namespace zelmor::peer
