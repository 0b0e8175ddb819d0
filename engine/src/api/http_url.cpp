/*
 * Checks an http or https address strictly and splits it into scheme, host, port and request
 * target, and authority() rebuilds the host and port text from those parts.
 */
#include "api/http_url.hpp"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

namespace zelmor::engine::api {

namespace {

bool is_host_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

}  // namespace

std::string HttpUrl::authority() const {
  // The default port is left out: 443 over https gives "example.com", 8080 over http gives
  // "example.com:8080", and a host holding ':' is an IPv6 literal that is bracketed again, e.g.
  // "[::1]:8080".
  const bool default_port = port == (https ? 443 : 80);
  const std::string bracketed = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return default_port ? bracketed : bracketed + ":" + std::to_string(port);
}

std::optional<HttpUrl> parse_http_url(std::string_view text) {
  // Space, control bytes and anything outside ASCII are refused before any splitting, so no later
  // step meets them.
  if (std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte >= 0x7F;
      })) {
    return std::nullopt;
  }
  HttpUrl url;
  if (text.starts_with("https://")) {
    url.https = true;
    text.remove_prefix(8);
  } else if (text.starts_with("http://")) {
    text.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  // A fragment anywhere refuses the whole address instead of being dropped.
  if (text.find('#') != std::string_view::npos) return std::nullopt;
  const auto path_start = text.find_first_of("/?");
  const auto authority = text.substr(0, path_start);
  if (path_start != std::string_view::npos) {
    url.target = std::string(text.substr(path_start));
    if (url.target.front() == '?') url.target.insert(0, "/");
  }
  // User information in the authority is refused outright.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host = authority;
  std::optional<std::string_view> port_text;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    const auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      // After ']' only nothing or ':' and a port may follow, so "[::1]x" is refused.
      if (rest.front() != ':') return std::nullopt;
      port_text = rest.substr(1);
    }
    boost::system::error_code error;
    boost::asio::ip::make_address_v6(std::string(host), error);
    if (error) return std::nullopt;
  } else {
    // Without brackets the first ':' splits host from port, so a bare IPv6 address fails the host
    // name check.
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
    if (!is_host_name(host)) return std::nullopt;
  }
  url.host = std::string(host);

  url.port = url.https ? 443 : 80;
  if (port_text) {
    // Five digits at most keep stoul within range; the range check below then refuses 0 and values
    // such as 99999.
    if (port_text->empty() || port_text->size() > 5 ||
        !std::all_of(port_text->begin(), port_text->end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    const auto port = std::stoul(std::string(*port_text));
    if (port < 1 || port > 65535) return std::nullopt;
    url.port = static_cast<std::uint16_t>(port);
  }
  return url;
}

}  // namespace zelmor::engine::api
