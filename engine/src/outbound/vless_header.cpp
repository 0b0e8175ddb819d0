/*
 * Builds the VLESS request header and parses the response header. encode_vless_request writes the
 * version, id, addons and command, then the destination through append_vless_address, which mux
 * frames also use. VlessResponseParser is a small state machine that can be fed the downlink in
 * pieces and reports how many leading bytes of each piece belonged to the header.
 */
#include "outbound/vless_header.hpp"

#include "transport/transport_error.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <optional>

namespace zelmor::engine {

namespace {

constexpr std::byte kVersion{0x00};

void put(std::vector<std::byte>& out, std::uint8_t value) {
  out.push_back(std::byte{value});
}

// Casts each element, so it takes uint8_t arrays and the chars of strings alike.
template <typename Bytes>
void put_all(std::vector<std::byte>& out, const Bytes& bytes) {
  for (auto b : bytes) out.push_back(static_cast<std::byte>(b));
}

}  // namespace

void append_vless_address(std::vector<std::byte>& out, const Destination& to) {
  // A domain that parses as an IP literal is sent as that address; only other names go as a
  // domain.
  std::optional<boost::asio::ip::address> address;
  if (to.is_domain()) {
    boost::system::error_code error;
    const auto literal = boost::asio::ip::make_address(to.domain(), error);
    if (!error) address = literal;
  } else {
    address = to.address();
  }
  // Port first, big-endian: 443 becomes 0x01 0xBB.
  put(out, static_cast<std::uint8_t>(to.port >> 8));
  put(out, static_cast<std::uint8_t>(to.port & 0xff));
  if (address && address->is_v4()) {
    put(out, kAddressIpv4);
    put_all(out, address->to_v4().to_bytes());
  } else if (address) {
    const auto v6 = address->to_v6();
    if (v6.is_v4_mapped()) {
      put(out, kAddressIpv4);
      put_all(out, boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_bytes());
    } else {
      put(out, kAddressIpv6);
      put_all(out, v6.to_bytes());
    }
  } else {
    const std::string& name = to.domain();
    // The name's length must fit the single length byte that precedes it.
    if (name.empty() || name.size() > 255) {
      fail(TransportError::invalid_settings, "destination name must have 1 to 255 bytes");
    }
    put(out, kAddressDomain);
    put(out, static_cast<std::uint8_t>(name.size()));
    put_all(out, name);
  }
}

std::vector<std::byte> encode_vless_request(const std::array<std::uint8_t, 16>& id,
                                            VlessCommand command, const Destination& to,
                                            bool vision) {
  std::vector<std::byte> header;
  // Only a capacity hint: version, id, addons length, command, port, address type and the longest
  // domain with its length byte.
  header.reserve(1 + 16 + 1 + 1 + 2 + 1 + 256);
  header.push_back(kVersion);
  put_all(header, id);
  if (vision) {
    // Addons are protobuf {string flow = 1}: field 1, length 16, the flow's name.
    static constexpr std::string_view kFlow = "xtls-rprx-vision";
    // Addons length 18: the field tag 0x0A, the length byte 16 and the 16-byte name.
    put(header, static_cast<std::uint8_t>(2 + kFlow.size()));
    put(header, 0x0A);
    put(header, static_cast<std::uint8_t>(kFlow.size()));
    put_all(header, kFlow);
  } else {
    put(header, 0x00);  // no addons: they carry only a flow
  }
  put(header, static_cast<std::uint8_t>(command));
  // A mux command names no destination: each mux frame carries its own.
  if (command != VlessCommand::mux) append_vless_address(header, to);
  return header;
}

std::size_t VlessResponseParser::consume(std::span<const std::byte> data) {
  std::size_t used = 0;
  // The loop stops at done, so payload after the header stays for the caller; when data ends
  // mid-header, the state carries over to the next call.
  while (used < data.size() && state_ != State::done) {
    switch (state_) {
      case State::version:
        if (data[used] != kVersion) {
          fail(TransportError::bad_response, "unexpected VLESS response version");
        }
        ++used;
        state_ = State::addons_length;
        break;
      case State::addons_length:
        addons_left_ = std::to_integer<std::size_t>(data[used]);
        ++used;
        state_ = addons_left_ == 0 ? State::done : State::addons;
        break;
      case State::addons: {
        // A piece may hold only part of the addons: with 5 left and 3 bytes here, take is 3 and 2
        // remain for the next call.
        const std::size_t take = std::min(addons_left_, data.size() - used);
        used += take;
        addons_left_ -= take;
        if (addons_left_ == 0) state_ = State::done;
        break;
      }
      case State::done:
        break;
    }
  }
  return used;
}

}  // namespace zelmor::engine
