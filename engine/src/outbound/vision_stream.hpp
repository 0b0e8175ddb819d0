#pragma once

#include "net/byte_stream.hpp"
#include "net/raw_handover.hpp"
#include "outbound/vision_padding.hpp"

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace zelmor::engine {

// The "xtls-rprx-vision" flow over a VLESS connection on TLS or REALITY. Uplink: the first
// writes go out as padded frames (long padding while an inner TLS handshake runs), ended with
// "end" at the inner TLS's first application data or after a few writes without inner TLS;
// later writes pass through inside the outer session. Downlink: the server's frames are
// unpadded; after its "direct" the downlink continues as raw bytes on the connection below
// the outer session.
class VisionStream final : public ByteStream {
 public:
  // `vless` is the VLESS stream (request header with the flow), `security` the outer session
  // it runs on (owned by `vless`'s stack). `random` gives uniform 32-bit numbers.
  VisionStream(std::unique_ptr<ByteStream> vless, RawHandover& security,
               const std::array<std::uint8_t, 16>& uuid, std::function<std::uint32_t()> random);

  boost::asio::any_io_executor get_executor() override { return vless_->get_executor(); }
  boost::asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override;
  boost::asio::awaitable<void> write(std::span<const std::byte> data) override;
  boost::asio::awaitable<void> shutdown_write() override;
  void close() override { vless_->close(); }

  // The frames for one uplink write, and whether padding goes on after it (for tests).
  std::vector<std::byte> pad(std::span<const std::byte> data);
  bool padding() const { return padding_; }

 private:
  std::unique_ptr<ByteStream> vless_;
  RawHandover& security_;
  std::array<std::uint8_t, 16> uuid_;
  std::function<std::uint32_t()> random_;
  vision::Unpadder unpadder_;
  // Uplink state.
  bool padding_ = true;
  bool first_frame_ = true;
  bool inner_tls_ = false;
  std::size_t writes_ = 0;
  // Downlink state.
  std::vector<std::byte> ready_;  // unpadded data not yet read
  std::size_t ready_offset_ = 0;
  bool raw_ = false;
};

}  // namespace zelmor::engine
