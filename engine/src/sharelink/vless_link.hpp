#pragma once

#include "zelmor/engine/share_link.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmor::engine::sharelink {

// A share link that cannot be used. The text names what is wrong and never quotes the link:
// links carry the user's id.
class LinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The parts of `vless://id@host:port/?key=value&...#label`, percent-decoded.
struct VlessLink {
  std::string id;
  std::string host;  // without brackets for IPv6 literals
  std::uint16_t port = 0;
  // In link order; a key may repeat, which the conversion refuses for keys it reads.
  std::vector<std::pair<std::string, std::string>> query;

  // The one value of `key` (exact, case-sensitive), none when absent; LinkError when repeated.
  std::optional<std::string> param(std::string_view key) const;
};

// Longest link accepted, in bytes.
inline constexpr std::size_t kMaxLinkSize = kMaxShareLinkSize;

// Reads a parsed link as VLESS: exact "vless" scheme, an id, a host, a port in 1..65535, an
// empty path or "/", and decoded values that are printable ASCII. The label is not read.
VlessLink read_vless_link(const ShareLink& link);

}  // namespace zelmor::engine::sharelink
