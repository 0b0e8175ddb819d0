#pragma once

#include "net/byte_stream.hpp"
#include "outbound/vless_header.hpp"
#include "transport/write_lock.hpp"

#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <vector>

namespace zelmor::engine {

// A proxied connection through a VLESS server. The request header goes out with the first
// uplink bytes, so a request costs no extra packet; when the application waits for the server
// to speak first, the header goes out alone after a short wait. The response header is taken
// off the downlink when it arrives and never waited for before sending.
class VlessStream final : public ByteStream {
 public:
  VlessStream(std::unique_ptr<ByteStream> lower, std::vector<std::byte> request_header);

  boost::asio::any_io_executor get_executor() override { return lower_->get_executor(); }
  // Throws TransportError::proxy_rejected when the server ends the connection without a
  // response header (what VLESS servers do for an unknown user id).
  boost::asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override;
  boost::asio::awaitable<void> wait_readable() override;
  boost::asio::awaitable<void> write(std::span<const std::byte> data) override;
  boost::asio::awaitable<void> shutdown_write() override;
  void close() override;

 private:
  boost::asio::awaitable<void> send_header_alone();

  std::unique_ptr<ByteStream> lower_;
  std::vector<std::byte> request_header_;
  bool header_sent_ = false;
  WriteLock header_lock_;
  boost::asio::steady_timer header_wait_;
  VlessResponseParser response_;
};

}  // namespace zelmor::engine
