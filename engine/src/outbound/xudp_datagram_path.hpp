#pragma once

#include "net/byte_stream.hpp"
#include "net/datagram_path.hpp"

#include <memory>
#include <vector>

namespace zelmor::engine {

// UDP under the Vision flow: the VLESS mux command carrying XUDP frames (mux frames of
// session 0, see mux_frame.hpp). The first
// frame opens the session (status new, the destination and an 8-byte global id of zeros),
// later ones keep it and name their own destination; replies name their source.
class XudpDatagramPath final : public DatagramPath {
 public:
  // `stream` carries the VLESS request with the mux command (Vision-framed as the flow wants).
  explicit XudpDatagramPath(std::unique_ptr<ByteStream> stream);

  boost::asio::any_io_executor get_executor() override { return stream_->get_executor(); }
  // Packets that cannot be framed (empty, too large, a domain over 255 bytes) are dropped.
  boost::asio::awaitable<void> send(const Destination& to,
                                    std::span<const std::byte> payload) override;
  // Throws asio::error::eof when the server ends the session, bad_response on a bad frame.
  // A reply names its source; one without names none (an empty peer).
  boost::asio::awaitable<Datagram> receive() override;
  void close() override { stream_->close(); }

  // Encodes one frame (exposed for tests).
  static std::vector<std::byte> encode(bool first, const Destination& to,
                                       std::span<const std::byte> payload);

 private:
  std::unique_ptr<ByteStream> stream_;
  bool opened_ = false;
  std::vector<std::byte> inbox_;
};

}  // namespace zelmor::engine
