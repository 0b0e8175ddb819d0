#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelmor::engine::api {

// An absolute "http://" or "https://" address, split for building a request.
struct HttpUrl {
  bool https = false;
  std::string host;          // name or IP literal, IPv6 without brackets
  std::uint16_t port = 0;    // 80 / 443 unless given
  std::string target = "/";  // path and query, as written

  // "host", "host:8080" or "[::1]:8080", as the Host header wants it.
  std::string authority() const;
};

// Strict: scheme in lower case, a host, an optional port in 1..65535, visible ASCII only, no
// user information and no fragment.
std::optional<HttpUrl> parse_http_url(std::string_view text);

}  // namespace zelmor::engine::api
