#include "outbound/xudp_datagram_path.hpp"

#include "transport/transport_error.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>

#include <array>
#include <optional>

namespace zelmor::engine {

namespace asio = boost::asio;

namespace {

constexpr std::uint8_t kStatusNew = 0x01;
constexpr std::uint8_t kStatusKeep = 0x02;
constexpr std::uint8_t kStatusKeepAlive = 0x04;
constexpr std::uint8_t kOptionData = 0x01;
constexpr std::uint8_t kNetworkUdp = 0x02;
// Servers refuse longer metadata; nothing we send comes near it.
constexpr std::size_t kMaxMeta = 512;
constexpr std::size_t kMaxPayload = 65535;

void put(std::vector<std::byte>& out, std::size_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::byte>(value >> (8 * i)));
}

// Port, address type and address, as VLESS and mux write them.
bool put_address(std::vector<std::byte>& out, const Destination& to) {
  put(out, to.port, 2);
  std::optional<asio::ip::address> address;
  if (to.is_domain()) {
    boost::system::error_code error;
    const auto literal = asio::ip::make_address(to.domain(), error);
    if (!error) address = literal;
  } else {
    address = to.address();
  }
  if (address && address->is_v4()) {
    put(out, 0x01, 1);
    for (const auto b : address->to_v4().to_bytes()) out.push_back(static_cast<std::byte>(b));
  } else if (address) {
    put(out, 0x03, 1);
    for (const auto b : address->to_v6().to_bytes()) out.push_back(static_cast<std::byte>(b));
  } else {
    if (to.domain().size() > 255) return false;
    put(out, 0x02, 1);
    put(out, to.domain().size(), 1);
    for (const char c : to.domain()) out.push_back(static_cast<std::byte>(c));
  }
  return true;
}

}  // namespace

XudpDatagramPath::XudpDatagramPath(std::unique_ptr<ByteStream> stream)
    : stream_(std::move(stream)) {}

std::vector<std::byte> XudpDatagramPath::encode(bool first, const Destination& to,
                                                std::span<const std::byte> payload) {
  std::vector<std::byte> meta;
  put(meta, 0, 2);  // session id
  put(meta, first ? kStatusNew : kStatusKeep, 1);
  put(meta, kOptionData, 1);
  put(meta, kNetworkUdp, 1);
  if (!put_address(meta, to)) return {};
  if (first) put(meta, 0, 8);  // global id: no full-cone reuse
  std::vector<std::byte> frame;
  put(frame, meta.size(), 2);
  frame.insert(frame.end(), meta.begin(), meta.end());
  put(frame, payload.size(), 2);
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

asio::awaitable<void> XudpDatagramPath::send(const Destination& to,
                                             std::span<const std::byte> payload) {
  if (payload.empty() || payload.size() > kMaxPayload) co_return;
  const auto frame = encode(!opened_, to, payload);
  if (frame.empty()) co_return;
  opened_ = true;
  co_await stream_->write(frame);
}

asio::awaitable<void> XudpDatagramPath::fill(std::size_t wanted) {
  std::array<std::byte, 16 * 1024> chunk;
  while (inbox_.size() < wanted) {
    const std::size_t count = co_await stream_->read_some(chunk);
    inbox_.insert(inbox_.end(), chunk.begin(), chunk.begin() + static_cast<long>(count));
  }
}

asio::awaitable<Datagram> XudpDatagramPath::receive() {
  for (;;) {
    co_await fill(2);
    const std::size_t meta_length =
        std::to_integer<std::size_t>(inbox_[0]) << 8 | std::to_integer<std::size_t>(inbox_[1]);
    if (meta_length < 4 || meta_length > kMaxMeta) {
      fail(TransportError::bad_response, "XUDP: bad frame");
    }
    co_await fill(2 + meta_length);
    const auto meta = std::span(inbox_).subspan(2, meta_length);
    const auto status = std::to_integer<std::uint8_t>(meta[2]);
    const auto option = std::to_integer<std::uint8_t>(meta[3]);
    std::size_t data_length = 0;
    if ((option & kOptionData) != 0) {
      co_await fill(2 + meta_length + 2);
      data_length = std::to_integer<std::size_t>(inbox_[2 + meta_length]) << 8 |
                    std::to_integer<std::size_t>(inbox_[3 + meta_length]);
      co_await fill(2 + meta_length + 2 + data_length);
    }
    const std::size_t frame_end =
        2 + meta_length + ((option & kOptionData) != 0 ? 2 : 0) + data_length;
    Datagram datagram;
    const auto meta_now = std::span(inbox_).subspan(2, meta_length);
    if (status == kStatusKeep && meta_length > 4) {
      // network, port, address type, address: where the reply came from.
      const auto source = meta_now.subspan(4);
      if (source.size() < 4) fail(TransportError::bad_response, "XUDP: bad source");
      datagram.peer.network = Network::udp;
      datagram.peer.port = static_cast<std::uint16_t>(std::to_integer<unsigned>(source[1]) << 8 |
                                                      std::to_integer<unsigned>(source[2]));
      const auto type = std::to_integer<std::uint8_t>(source[3]);
      const auto rest = source.subspan(4);
      if (type == 0x01 && rest.size() >= 4) {
        asio::ip::address_v4::bytes_type bytes{};
        for (std::size_t i = 0; i < 4; ++i) bytes[i] = std::to_integer<unsigned char>(rest[i]);
        datagram.peer.host = asio::ip::address(asio::ip::address_v4(bytes));
      } else if (type == 0x03 && rest.size() >= 16) {
        asio::ip::address_v6::bytes_type bytes{};
        for (std::size_t i = 0; i < 16; ++i) bytes[i] = std::to_integer<unsigned char>(rest[i]);
        datagram.peer.host = asio::ip::address(asio::ip::address_v6(bytes));
      } else if (type == 0x02 && !rest.empty() &&
                 rest.size() >= 1 + std::to_integer<std::size_t>(rest[0])) {
        datagram.peer.host = std::string(reinterpret_cast<const char*>(rest.data() + 1),
                                         std::to_integer<std::size_t>(rest[0]));
      } else {
        fail(TransportError::bad_response, "XUDP: bad source address");
      }
    }
    const auto data = std::span(inbox_).subspan(frame_end - data_length, data_length);
    datagram.payload.assign(data.begin(), data.end());
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<long>(frame_end));
    if (status == kStatusKeepAlive) continue;
    if (status != kStatusKeep && status != kStatusNew) {
      throw boost::system::system_error(asio::error::eof);
    }
    if (data_length == 0) continue;
    co_return datagram;
  }
}

}  // namespace zelmor::engine
