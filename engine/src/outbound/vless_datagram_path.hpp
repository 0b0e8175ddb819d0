#pragma once

#include "net/byte_stream.hpp"
#include "net/datagram_path.hpp"

#include <memory>
#include <vector>

namespace zelmor::engine {

// UDP through VLESS (command UDP, no flow): one association with one remote end, each packet
// framed as a 2-byte big-endian length and the payload, in both directions.
class VlessDatagramPath final : public DatagramPath {
 public:
  // `stream` is a VlessStream opened with the UDP command for `peer`.
  VlessDatagramPath(std::unique_ptr<ByteStream> stream, Destination peer);

  boost::asio::any_io_executor get_executor() override { return stream_->get_executor(); }
  // Packets for other ends than the association's, empty ones and ones over the frame limit
  // are dropped, as UDP may.
  boost::asio::awaitable<void> send(const Destination& to,
                                    std::span<const std::byte> payload) override;
  boost::asio::awaitable<void> send_all(
      const Destination& to, std::span<const std::span<const std::byte>> payloads) override;
  // Throws asio::error::eof when the server ends the association.
  boost::asio::awaitable<Datagram> receive() override;
  void close() override { stream_->close(); }

  // The largest payload one frame carries: frames are at most 8192 bytes with their length.
  static constexpr std::size_t kMaxPayload = 8192 - 2;

 private:
  boost::asio::awaitable<void> fill(std::size_t wanted);
  // Adds one datagram's frame to `frame_`, unless the association cannot carry it.
  void add_frame(std::span<const std::byte> payload);

  std::unique_ptr<ByteStream> stream_;
  Destination peer_;
  std::vector<std::byte> inbox_;
  std::vector<std::byte> frame_;
};

}  // namespace zelmor::engine
