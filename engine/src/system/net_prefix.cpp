/*
 * Does plain address arithmetic and text for NetPrefix, which the platform code uses for route
 * destinations and error messages. network() keeps the first `length` bits and zeroes the rest,
 * including the bytes past a family's size. to_string() prints dotted IPv4, or eight uncompressed
 * lowercase hex groups for IPv6, followed by "/length".
 */
#include "system/net_prefix.hpp"

namespace zelmor::engine::system {

NetPrefix NetPrefix::network() const {
  NetPrefix out = *this;
  const std::size_t size = ipv6 ? 16 : 4;
  for (std::size_t i = 0; i < out.address.size(); ++i) {
    // keep is the number of bits of byte i that survive. For /20 the values are 20, 12, 4 and -4
    // for bytes 0 to 3, so byte 2 is masked with 0xf0 and byte 3 onward is cleared.
    const int keep = static_cast<int>(length) - static_cast<int>(i * 8);
    if (i >= size || keep <= 0)
      out.address[i] = 0;
    else if (keep < 8)
      out.address[i] &= static_cast<std::uint8_t>(0xff << (8 - keep));
  }
  return out;
}

std::string NetPrefix::to_string() const {
  std::string text;
  if (!ipv6) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (i) text += '.';
      text += std::to_string(address[i]);
    }
  } else {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 16; i += 2) {
      if (i) text += ':';
      const unsigned group = static_cast<unsigned>(address[i] << 8 | address[i + 1]);
      bool started = false;
      for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned digit = (group >> shift) & 0xf;
        // Leading zero digits of a group are skipped, but the last digit always prints: 0x0000
        // gives "0" and 0x0a01 gives "a01". Runs of zero groups are never compressed to "::".
        if (digit || started || shift == 0) {
          text += kHex[digit];
          started = true;
        }
      }
    }
  }
  return text + "/" + std::to_string(length);
}

}  // namespace zelmor::engine::system
