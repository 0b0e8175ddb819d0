#include "outbound/vless_stream.hpp"

#include "transport/transport_error.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstring>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {
// How long a read waits for the application's first bytes before sending the header alone.
constexpr auto kHeaderWait = std::chrono::milliseconds(50);
}  // namespace

VlessStream::VlessStream(std::unique_ptr<ByteStream> lower, std::vector<std::byte> request_header)
    : lower_(std::move(lower)),
      request_header_(std::move(request_header)),
      header_lock_(lower_->get_executor()),
      header_wait_(lower_->get_executor()) {}

asio::awaitable<void> VlessStream::write(std::span<const std::byte> data) {
  if (header_sent_) {
    co_await lower_->write(data);
    co_return;
  }
  auto guard = co_await header_lock_.lock();
  if (header_sent_) {
    co_await lower_->write(data);
    co_return;
  }
  // The flag is set only once the header is out, so that nobody writes around it meanwhile.
  header_wait_.cancel();
  std::vector<std::byte> first = std::move(request_header_);
  first.insert(first.end(), data.begin(), data.end());
  co_await lower_->write(first);
  header_sent_ = true;
}

asio::awaitable<void> VlessStream::send_header_alone() {
  header_wait_.expires_after(kHeaderWait);
  co_await header_wait_.async_wait(asio::as_tuple(asio::use_awaitable));
  if (header_sent_) co_return;
  auto guard = co_await header_lock_.lock();
  if (header_sent_) co_return;
  const std::vector<std::byte> header = std::move(request_header_);
  co_await lower_->write(header);
  header_sent_ = true;
}

asio::awaitable<std::size_t> VlessStream::read_some(std::span<std::byte> buffer) {
  if (!header_sent_) co_await send_header_alone();
  for (;;) {
    std::size_t count = 0;
    try {
      count = co_await lower_->read_some(buffer);
    } catch (const boost::system::system_error& error) {
      if (error.code() == asio::error::eof && !response_.done()) {
        fail(TransportError::proxy_rejected,
             "VLESS server closed the connection without answering (unknown user id?)");
      }
      throw;
    }
    if (response_.done()) co_return count;
    const std::size_t header = response_.consume(buffer.first(count));
    if (header < count) {
      std::memmove(buffer.data(), buffer.data() + header, count - header);
      co_return count - header;
    }
  }
}

asio::awaitable<void> VlessStream::wait_readable() {
  // As for a read: a server that speaks first must learn the destination before it can.
  if (!header_sent_) co_await send_header_alone();
  co_await lower_->wait_readable();
}

asio::awaitable<void> VlessStream::shutdown_write() {
  if (!header_sent_) {
    // The server must learn the destination even for a connection that sends nothing.
    auto guard = co_await header_lock_.lock();
    if (!header_sent_) {
      const std::vector<std::byte> header = std::move(request_header_);
      co_await lower_->write(header);
      header_sent_ = true;
    }
  }
  co_await lower_->shutdown_write();
}

void VlessStream::close() {
  header_wait_.cancel();
  lower_->close();
}

}  // namespace zelmor::engine
