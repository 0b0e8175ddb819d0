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

// Every value of a link is ASCII (host names in their ASCII form); control characters and
// stray bytes would end up in request lines, headers and JSON.
void require_printable(const std::string& value, std::string_view what) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      throw LinkError(std::string(what) + " contains a control or non-ASCII character");
    }
  }
}

// Decodes the %XX escapes of a part kept as written (the parser has checked them).
std::string percent_decode(std::string_view text, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    const int high = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) throw LinkError(std::string(what) + " has an invalid percent escape");
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  require_printable(out, what);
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

VlessLink read_vless_link(const ShareLink& parsed) {
  if (parsed.scheme != "vless") throw LinkError("link does not start with vless://");
  // Nothing reads a path; anything but "/" is a link for some other program.
  if (!parsed.path.empty() && parsed.path != "/") throw LinkError("link has a path after the port");

  VlessLink link;
  link.id = percent_decode(parsed.userinfo, "user id");
  if (link.id.empty()) throw LinkError("link has no user id");
  link.host = percent_decode(parsed.host, "host");
  if (link.host.empty()) throw LinkError("link has no host");
  if (!parsed.port) throw LinkError("link has no port");
  const std::string& port_text = *parsed.port;
  if (port_text.empty() || port_text.size() > 5 ||
      !std::all_of(port_text.begin(), port_text.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    throw LinkError("link port must be a number in 1..65535");
  }
  const auto port = std::stoul(port_text);
  if (port < 1 || port > 65535) throw LinkError("link port must be a number in 1..65535");
  link.port = static_cast<std::uint16_t>(port);

  for (const auto& parameter : parsed.query) {
    if (parameter.key.empty()) throw LinkError("link has a parameter without a name");
    require_printable(parameter.key, "link parameter name");
    require_printable(parameter.value, "link parameter value");
    link.query.emplace_back(parameter.key, parameter.value);
  }
  return link;
}

}  // namespace zelmor::engine::sharelink
