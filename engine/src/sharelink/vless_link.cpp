#include "sharelink/vless_link.hpp"

#include <algorithm>

namespace zelmor::engine::sharelink {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes. '+' stays a plus sign: links follow URI syntax, not form encoding.
std::string percent_decode(std::string_view text, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) throw LinkError(std::string(what) + " has an invalid percent escape");
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) throw LinkError(std::string(what) + " has an invalid percent escape");
    const auto byte = static_cast<char>(high * 16 + low);
    const auto value = static_cast<unsigned char>(byte);
    // Every value of a link is ASCII (host names in their ASCII form); control characters and
    // stray bytes would end up in request lines, headers and JSON.
    if (value < 0x20 || value >= 0x7F) {
      throw LinkError(std::string(what) + " contains a control or non-ASCII character");
    }
    out.push_back(byte);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::string> VlessLink::param(std::string_view key) const {
  std::optional<std::string> found;
  for (const auto& [name, value] : query) {
    if (name != key) continue;
    if (found)
      throw LinkError("link parameter \"" + std::string(key) + "\" is given more than once");
    found = value;
  }
  return found;
}

VlessLink parse_vless_link(std::string_view text) {
  if (text.size() > kMaxLinkSize) throw LinkError("link is longer than 65536 bytes");
  constexpr std::string_view kScheme = "vless://";
  if (text.substr(0, kScheme.size()) != kScheme)
    throw LinkError("link does not start with vless://");

  // The label is free text for people; only the part before it is the link proper.
  std::string_view rest = text.substr(kScheme.size());
  rest = rest.substr(0, rest.find('#'));
  if (std::any_of(rest.begin(), rest.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte >= 0x7F;
      })) {
    throw LinkError("link contains white space, control or non-ASCII characters");
  }
  // CR and LF in the label would still split a line-based protocol.
  if (text.find_first_of("\r\n") != std::string_view::npos) {
    throw LinkError("link contains a line break");
  }

  std::string_view query_text;
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    query_text = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  // Authority then an optional path, which must be empty or "/" (nothing reads it).
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    if (rest.substr(slash) != "/") throw LinkError("link has a path after the port");
    rest = rest.substr(0, slash);
  }

  VlessLink link;
  const auto at = rest.rfind('@');
  if (at == std::string_view::npos) throw LinkError("link has no user id");
  link.id = percent_decode(rest.substr(0, at), "user id");
  if (link.id.empty()) throw LinkError("link has no user id");
  const auto host_port = rest.substr(at + 1);

  std::string_view host;
  std::string_view port_text;
  if (!host_port.empty() && host_port.front() == '[') {
    const auto close = host_port.find(']');
    if (close == std::string_view::npos) throw LinkError("link has an unclosed IPv6 bracket");
    host = host_port.substr(1, close - 1);
    const auto after = host_port.substr(close + 1);
    if (after.empty() || after.front() != ':') throw LinkError("link has no port");
    port_text = after.substr(1);
    if (host.empty() || host.find(':') == std::string_view::npos) {
      throw LinkError("link has brackets around a host that is not an IPv6 address");
    }
    link.host = std::string(host);
  } else {
    const auto colon = host_port.rfind(':');
    if (colon == std::string_view::npos) throw LinkError("link has no port");
    host = host_port.substr(0, colon);
    port_text = host_port.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {
      throw LinkError("link has an IPv6 address without brackets");
    }
    link.host = percent_decode(host, "host");
  }
  if (link.host.empty()) throw LinkError("link has no host");

  if (port_text.empty() || port_text.size() > 5 ||
      !std::all_of(port_text.begin(), port_text.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    throw LinkError("link port must be a number in 1..65535");
  }
  const auto port = std::stoul(std::string(port_text));
  if (port < 1 || port > 65535) throw LinkError("link port must be a number in 1..65535");
  link.port = static_cast<std::uint16_t>(port);

  while (!query_text.empty()) {
    const auto amp = query_text.find('&');
    const auto item = query_text.substr(0, amp);
    query_text = amp == std::string_view::npos ? std::string_view{} : query_text.substr(amp + 1);
    if (item.empty()) continue;  // "a=1&&b=2" and a trailing '&' are harmless
    const auto equals = item.find('=');
    auto key = percent_decode(item.substr(0, equals), "link parameter name");
    if (key.empty()) throw LinkError("link has a parameter without a name");
    std::string value;
    if (equals != std::string_view::npos) {
      value = percent_decode(item.substr(equals + 1), "link parameter value");
    }
    link.query.emplace_back(std::move(key), std::move(value));
  }
  return link;
}

}  // namespace zelmor::engine::sharelink
