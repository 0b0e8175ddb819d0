/*
 * Splits selected writes into pieces of random length, with random pauses between them, and passes
 * them to the lower stream. Reads, shutdown and the executor go straight through. In range mode, a
 * write counter picks which writes are split. Otherwise only the first write is examined, and only
 * if it begins with a TLS handshake record carrying a ClientHello is that record split.
 */
#include "outbound/fragmenting_stream.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

constexpr std::byte kHandshakeRecord{0x16};
constexpr std::byte kClientHello{0x01};
constexpr std::size_t kRecordHeader = 5;

// The length of the TLS ClientHello record at the front of `data`, or 0 when `data` does not
// start with one.
std::size_t client_hello_record(std::span<const std::byte> data) {
  // Needs the 5-byte record header plus the handshake type byte; byte 1 must be the major version
  // 3.
  if (data.size() < kRecordHeader + 1 || data[0] != kHandshakeRecord || data[1] != std::byte{3} ||
      data[kRecordHeader] != kClientHello) {
    return 0;
  }
  const std::size_t body =
      (std::to_integer<std::size_t>(data[3]) << 8) | std::to_integer<std::size_t>(data[4]);
  // The record length in bytes 3–4 is capped by what was given: a body of 512 with 300 bytes in
  // hand yields 300, so the split never runs past the data.
  return std::min(data.size(), kRecordHeader + body);
}

}  // namespace

FragmentingStream::FragmentingStream(std::unique_ptr<ByteStream> lower,
                                     const config::Fragment& fragment)
    : lower_(std::move(lower)),
      fragment_(fragment),
      pause_(lower_->get_executor()),
      random_(std::random_device{}()) {}

std::int64_t FragmentingStream::draw(const config::IntRange& range) {
  // An empty or inverted range gives its min without drawing.
  if (range.max <= range.min) return range.min;
  return std::uniform_int_distribution<std::int64_t>(range.min, range.max)(random_);
}

asio::awaitable<void> FragmentingStream::write_in_pieces(std::span<const std::byte> data) {
  bool first = true;
  while (!data.empty()) {
    if (!first) {
      const auto pause = draw(fragment_.interval);
      if (pause > 0) {
        pause_.expires_after(std::chrono::milliseconds(pause));
        co_await pause_.async_wait(asio::use_awaitable);
      }
    }
    first = false;
    // A drawn length below 1 is raised to 1, so each piece makes progress.
    const auto size = static_cast<std::size_t>(std::max<std::int64_t>(1, draw(fragment_.length)));
    const auto piece = data.first(std::min(size, data.size()));
    co_await lower_->write(piece);
    data = data.subspan(piece.size());
  }
}

asio::awaitable<void> FragmentingStream::write(std::span<const std::byte> data) {
  ++writes_;
  if (fragment_.packets == config::FragmentPackets::range) {
    // writes_ counts from 1, so a range of 1–1 splits only the first write.
    if (writes_ >= fragment_.packet_range.min && writes_ <= fragment_.packet_range.max) {
      co_await write_in_pieces(data);
    } else {
      co_await lower_->write(data);
    }
    co_return;
  }
  if (hello_seen_) {
    co_await lower_->write(data);
    co_return;
  }
  // Only the connection's first write can hold the ClientHello.
  hello_seen_ = true;
  const std::size_t hello = client_hello_record(data);
  if (hello == 0) {
    co_await lower_->write(data);
    co_return;
  }
  co_await write_in_pieces(data.first(hello));
  // Bytes after the record in the same write go out as one write.
  if (hello < data.size()) co_await lower_->write(data.subspan(hello));
}

void FragmentingStream::close() {
  // Cancelling the timer ends a pause under way, so a pending write_in_pieces stops before the
  // lower stream closes.
  pause_.cancel();
  lower_->close();
}

}  // namespace zelmor::engine
