/*
 * Carries UDP packets as mux frames of session 0 over one byte stream. send frames each packet
 * with encode and writes it; the first packet that frames at all becomes the session's opening
 * frame. receive gathers stream bytes in inbox_ until a whole frame decodes, then strips that
 * frame off the front.
 */
#include "outbound/xudp_datagram_path.hpp"

#include "outbound/datagram_inbox.hpp"
#include "outbound/mux_frame.hpp"

#include "transport/transport_error.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>

#include <array>
#include <optional>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

// An 8-byte global id of zeros: no full-cone reuse of the server's socket.
constexpr std::array<std::byte, 8> kNoGlobalId{};

}  // namespace

XudpDatagramPath::XudpDatagramPath(std::unique_ptr<ByteStream> stream)
    : stream_(std::move(stream)) {}

std::vector<std::byte> XudpDatagramPath::encode(bool first, const Destination& to,
                                                std::span<const std::byte> payload) {
  // A domain this long yields no frame, and send drops the packet.
  if (to.is_domain() && to.domain().size() > 255) return {};
  mux::FrameHeader header;
  header.session = 0;
  header.status = first ? mux::Status::open : mux::Status::keep;
  header.address = to;
  header.address->network = Network::udp;
  if (first) header.extra = kNoGlobalId;
  std::vector<std::byte> frame;
  mux::append_frame(frame, header, payload, true);
  return frame;
}

asio::awaitable<void> XudpDatagramPath::send(const Destination& to,
                                             std::span<const std::byte> payload) {
  if (payload.empty() || payload.size() > mux::kMaxData) co_return;
  const auto frame = encode(!opened_, to, payload);
  if (frame.empty()) co_return;
  // Set only after encoding succeeds, so a dropped packet never uses up the opening frame.
  opened_ = true;
  co_await stream_->write(frame);
}

asio::awaitable<Datagram> XudpDatagramPath::receive() {
  for (;;) {
    std::optional<mux::Frame> frame;
    while (!(frame = mux::decode_frame(inbox_))) {
      // At least what the decoder needs to tell the frame's next length field.
      co_await fill_inbox(*stream_, inbox_, inbox_.size() + 1);
    }
    const auto status = frame->header.status;
    // Status end reports the session's close as eof, as a plain stream would.
    if (status == mux::Status::end) throw boost::system::system_error(asio::error::eof);
    Datagram datagram;
    if (frame->header.address) datagram.peer = *frame->header.address;
    datagram.payload.assign(frame->data.begin(), frame->data.end());
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<long>(frame->size));
    // The frame is erased before skipping, so keep-alive and empty frames are never returned and
    // never stay in inbox_.
    if (status == mux::Status::keep_alive || datagram.payload.empty()) continue;
    co_return datagram;
  }
}

}  // namespace zelmor::engine
