/*
 * Carries UDP datagrams to and from one peer over a VLESS byte stream, each framed as a two-byte
 * big-endian length followed by the payload. A send frames every payload of its batch into frame_
 * and writes them with one stream write. receive pulls bytes into inbox_ through fill_inbox until
 * a whole frame is buffered, then cuts that frame off the front.
 */
#include "outbound/vless_datagram_path.hpp"

#include "outbound/datagram_inbox.hpp"

#include <array>

namespace zelmor::engine {

namespace asio = boost::asio;

VlessDatagramPath::VlessDatagramPath(std::unique_ptr<ByteStream> stream, Destination peer)
    : stream_(std::move(stream)), peer_(std::move(peer)) {
  // Received datagrams are reported from peer_, so they always carry UDP whatever network the
  // caller passed.
  peer_.network = Network::udp;
}

void VlessDatagramPath::add_frame(std::span<const std::byte> payload) {
  // Length is big-endian: a 300-byte payload is prefixed 0x01 0x2C.
  if (payload.empty() || payload.size() > kMaxPayload) return;
  frame_.push_back(static_cast<std::byte>(payload.size() >> 8));
  frame_.push_back(static_cast<std::byte>(payload.size() & 0xff));
  frame_.insert(frame_.end(), payload.begin(), payload.end());
}

asio::awaitable<void> VlessDatagramPath::send(const Destination& to,
                                              std::span<const std::byte> payload) {
  const std::span<const std::byte> one[] = {payload};
  co_await send_all(to, one);
}

asio::awaitable<void> VlessDatagramPath::send_all(
    const Destination& to, std::span<const std::span<const std::byte>> payloads) {
  // Packets for any other end are dropped silently.
  if (!to.same_end(peer_)) co_return;
  frame_.clear();
  for (const auto payload : payloads) add_frame(payload);
  // If every payload was dropped, nothing is written.
  if (frame_.empty()) co_return;
  co_await stream_->write(frame_);
}

asio::awaitable<void> VlessDatagramPath::fill(std::size_t wanted) {
  co_await fill_inbox(*stream_, inbox_, wanted);
}

asio::awaitable<Datagram> VlessDatagramPath::receive() {
  for (;;) {
    co_await fill(2);
    const std::size_t length =
        (std::to_integer<std::size_t>(inbox_[0]) << 8) | std::to_integer<std::size_t>(inbox_[1]);
    co_await fill(2 + length);
    Datagram datagram{
        peer_, std::vector<std::byte>(inbox_.begin() + 2,
                                      inbox_.begin() + static_cast<std::ptrdiff_t>(2 + length))};
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(2 + length));
    // A zero-length frame is consumed and skipped, and the loop waits for the next one.
    if (!datagram.payload.empty()) co_return datagram;
  }
}

}  // namespace zelmor::engine
