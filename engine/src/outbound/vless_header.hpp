#pragma once

#include "net/destination.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zelmor::engine {

enum class VlessCommand : std::uint8_t { tcp = 0x01, udp = 0x02, mux = 0x03 };

// The address types of a VLESS destination (the request header's and the mux frames').
constexpr std::uint8_t kAddressIpv4 = 0x01;
constexpr std::uint8_t kAddressDomain = 0x02;
constexpr std::uint8_t kAddressIpv6 = 0x03;

// The VLESS request header: version 0, the 16 id bytes, the addons (the flow's name with
// `vision`, else none), the command, the port and the address (none for mux). A domain that
// is an address literal is sent as an address. Throws TransportError::invalid_settings for a
// domain longer than 255 bytes.
std::vector<std::byte> encode_vless_request(const std::array<std::uint8_t, 16>& id,
                                            VlessCommand command, const Destination& to,
                                            bool vision = false);

// Appends a destination as VLESS and its mux frames write it: the port, the address type and the
// address (a domain that is an address literal goes as the address). Throws
// TransportError::invalid_settings for a domain that is empty or longer than 255 bytes.
void append_vless_address(std::vector<std::byte>& out, const Destination& to);

// Reads the VLESS response header (version, addon length, addons) off the front of the
// downlink, however the bytes are split across reads.
class VlessResponseParser {
 public:
  // Consumes header bytes from the front of `data` and returns how many it took; the rest is
  // payload. Throws TransportError::bad_response on a version other than 0.
  std::size_t consume(std::span<const std::byte> data);
  bool done() const { return state_ == State::done; }

 private:
  enum class State : std::uint8_t { version, addons_length, addons, done };
  State state_ = State::version;
  std::size_t addons_left_ = 0;
};

}  // namespace zelmor::engine
