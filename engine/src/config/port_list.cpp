/*
 * Turns a comma-separated port specification such as "80, 1000-2000" into a PortList of inclusive
 * ranges {80,80} and {1000,2000}, and answers whether a port falls in any of them.
 */
#include "config/config.hpp"

#include <charconv>

namespace zelmor::engine::config {

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  text = trim(text);
  // Text over five characters is refused before conversion, so zero-padded "000080" fails even
  // though its value fits.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "80x".
  if (error != std::errc{} || end != text.data() + text.size() || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// Any malformed item refuses the whole text: empty text or a trailing comma gives an empty item,
// and "90-80" or "-5" fail the range check.
std::optional<PortList> PortList::parse(std::string_view text) {
  PortList list;
  while (true) {
    const auto comma = text.find(',');
    const auto item = text.substr(0, comma);
    const auto dash = item.find('-');
    PortRange range;
    if (dash == std::string_view::npos) {
      const auto port = parse_port(item);
      if (!port) return std::nullopt;
      range = {*port, *port};
    } else {
      const auto first = parse_port(item.substr(0, dash));
      const auto last = parse_port(item.substr(dash + 1));
      if (!first || !last || *first > *last) return std::nullopt;
      range = {*first, *last};
    }
    list.ranges.push_back(range);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return list;
}

// Bounds are inclusive, so 2000 is in 1000-2000.
bool PortList::contains(std::uint16_t port) const {
  for (const auto& range : ranges) {
    if (port >= range.first && port <= range.last) return true;
  }
  return false;
}

}  // namespace zelmor::engine::config
