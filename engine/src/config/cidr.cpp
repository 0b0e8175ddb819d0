/*
 * Turns "address/prefix" text into Cidr values and tests whether an address falls inside one.
 * parse splits at the first slash and checks the prefix digits. parse_address_or_cidr also takes a
 * bare address as a host prefix. contains compares the leading prefix bits byte by byte.
 */
#include "config/config.hpp"

#include <charconv>

namespace zelmor::engine::config {

namespace {

std::optional<boost::asio::ip::address> parse_address(std::string_view text) {
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  // Scoped IPv6 addresses ("fe80::1%eth0") name a link, not a network.
  if (address.is_v6() && address.to_v6().scope_id() != 0) return std::nullopt;
  return address;
}

std::uint8_t max_prefix(const boost::asio::ip::address& address) {
  return address.is_v4() ? 32 : 128;
}

}  // namespace

std::optional<Cidr> Cidr::parse(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto address = parse_address(text.substr(0, slash));
  if (!address) return std::nullopt;

  const auto prefix_text = text.substr(slash + 1);
  // Decimal digits only: no sign, no spaces, no leading zeros that hide a typo ("/024").
  if (prefix_text.empty() || prefix_text.size() > 3 ||
      (prefix_text.size() > 1 && prefix_text.front() == '0')) {
    return std::nullopt;
  }
  unsigned prefix = 0;
  const auto [end, error] =
      std::from_chars(prefix_text.data(), prefix_text.data() + prefix_text.size(), prefix);
  if (error != std::errc{} || end != prefix_text.data() + prefix_text.size()) return std::nullopt;
  if (prefix > max_prefix(*address)) return std::nullopt;
  return Cidr{*address, static_cast<std::uint8_t>(prefix)};
}

std::optional<Cidr> Cidr::parse_address_or_cidr(std::string_view text) {
  if (text.find('/') != std::string_view::npos) return parse(text);
  auto address = parse_address(text);
  if (!address) return std::nullopt;
  return Cidr{*address, max_prefix(*address)};
}

bool Cidr::contains(const boost::asio::ip::address& candidate) const {
  auto same_prefix = [this](const auto& a, const auto& b) {
    const auto lhs = a.to_bytes();
    const auto rhs = b.to_bytes();
    unsigned remaining = prefix;
    for (std::size_t i = 0; i < lhs.size() && remaining > 0; ++i) {
      const unsigned bits = remaining >= 8 ? 8 : remaining;
      const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits));
      if ((lhs[i] & mask) != (rhs[i] & mask)) return false;
      remaining -= bits;
    }
    return true;
  };
  // Only same-family addresses can match, so an IPv4 candidate never falls in an IPv6 range. A
  // prefix of 0 skips the loop and matches every address of its family.
  if (address.is_v4() && candidate.is_v4()) return same_prefix(address.to_v4(), candidate.to_v4());
  if (address.is_v6() && candidate.is_v6()) return same_prefix(address.to_v6(), candidate.to_v6());
  return false;
}

std::string Cidr::to_string() const {
  return address.to_string() + "/" + std::to_string(prefix);
}

}  // namespace zelmor::engine::config
