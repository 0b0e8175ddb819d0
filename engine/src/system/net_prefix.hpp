#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zelmor::engine::system {

// An address with a prefix length, in the plain form that the system interfaces take on every
// platform (no Asio here: the Windows code that uses it builds with Windows headers only).
// An IPv4 address sits in the first four bytes.
struct NetPrefix {
  bool ipv6 = false;
  std::array<std::uint8_t, 16> address{};
  std::uint8_t length = 0;

  // The same prefix with the host bits cleared.
  NetPrefix network() const;
  // "172.28.199.1/30", "fdfe:dcba:9876:0:0:0:0:1/126": for error texts.
  std::string to_string() const;

  friend bool operator==(const NetPrefix&, const NetPrefix&) = default;
};

}  // namespace zelmor::engine::system
