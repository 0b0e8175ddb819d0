#include "outbound/vision_stream.hpp"

#include <algorithm>
#include <cstring>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

// Without inner TLS the flow pads this many writes, then ends.
constexpr std::size_t kPaddedWrites = 8;
// Content per frame: the largest frame less UUID and header.
constexpr std::size_t kMaxContent = vision::kMaxFrame - 16 - vision::kHeader;

}  // namespace

VisionStream::VisionStream(std::unique_ptr<ByteStream> vless, RawHandover& security,
                           const std::array<std::uint8_t, 16>& uuid,
                           std::function<std::uint32_t()> random)
    : vless_(std::move(vless)),
      security_(security),
      uuid_(uuid),
      random_(std::move(random)),
      unpadder_(uuid_) {
  // A record past the server's "direct" holds raw bytes, not a record: read no further ahead.
  security_.read_records_singly();
}

std::vector<std::byte> VisionStream::pad(std::span<const std::byte> data) {
  ++writes_;
  if (writes_ == 1) inner_tls_ = vision::is_client_hello(data);
  const bool application = inner_tls_ && vision::is_application_data(data);
  // Inner TLS ends the padding with its first application data (sent with long padding);
  // anything else after a few writes.
  const bool last = application || (!inner_tls_ && writes_ >= kPaddedWrites);
  const bool long_padding = first_frame_ || inner_tls_;
  std::vector<std::byte> out;
  do {
    const std::size_t take = std::min(data.size(), kMaxContent);
    const auto piece = data.first(take);
    data = data.subspan(take);
    const auto command =
        last && data.empty() ? vision::Command::padding_end : vision::Command::padding_continue;
    const std::size_t padding = vision::padding_length(take, long_padding, random_());
    const auto framed = vision::frame(first_frame_ ? &uuid_ : nullptr, command, piece, padding);
    first_frame_ = false;
    out.insert(out.end(), framed.begin(), framed.end());
  } while (!data.empty());
  if (last) padding_ = false;
  return out;
}

asio::awaitable<void> VisionStream::write(std::span<const std::byte> data) {
  if (!padding_) {
    co_await vless_->write(data);
    co_return;
  }
  const auto framed = pad(data);
  co_await vless_->write(framed);
}

asio::awaitable<void> VisionStream::shutdown_write() {
  co_await vless_->shutdown_write();
}

asio::awaitable<std::size_t> VisionStream::read_some(std::span<std::byte> buffer) {
  if (buffer.empty()) co_return 0;
  std::array<std::byte, 16 * 1024> chunk;
  for (;;) {
    if (ready_offset_ < ready_.size()) {
      const std::size_t count = std::min(buffer.size(), ready_.size() - ready_offset_);
      std::memcpy(buffer.data(), ready_.data() + ready_offset_, count);
      ready_offset_ += count;
      if (ready_offset_ == ready_.size()) {
        ready_.clear();
        ready_offset_ = 0;
      }
      co_return count;
    }
    if (raw_) co_return co_await security_.below().read_some(buffer);
    const std::size_t count = co_await vless_->read_some(chunk);
    if (unpadder_.plain() && !unpadder_.direct()) {
      ready_.assign(chunk.begin(), chunk.begin() + static_cast<long>(count));
      continue;
    }
    const std::size_t used = unpadder_.feed(std::span(chunk).first(count), ready_);
    if (unpadder_.direct()) {
      // The server goes raw: whatever the session still holds comes first, then the socket.
      ready_.insert(ready_.end(), chunk.begin() + static_cast<long>(used),
                    chunk.begin() + static_cast<long>(count));
      const auto buffered = security_.take_buffered();
      ready_.insert(ready_.end(), buffered.begin(), buffered.end());
      raw_ = true;
    }
  }
}

}  // namespace zelmor::engine
