/*
 * Turns CIDR blocks into sorted, merged address intervals, one table for IPv4 as 32-bit integers
 * and one for IPv6 as 128-bit hi/lo pairs. contains then answers with one binary search in the
 * matching table, sending IPv4-mapped IPv6 addresses to the IPv4 table.
 */
#include "routing/ip_range_set.hpp"

#include <algorithm>
#include <limits>

namespace zelmor::engine::routing {

namespace {

using boost::asio::ip::address;
using boost::asio::ip::address_v4;
using boost::asio::ip::address_v6;

// Zero bits is handled apart because shifting a 64-bit value by 64 is undefined; 8 bits gives
// 0xFF00000000000000.
std::uint64_t top_bits_mask(unsigned bits) {
  return bits == 0 ? 0 : ~std::uint64_t{0} << (64 - bits);
}

}  // namespace

namespace {

template <typename Interval, typename Separated>
std::vector<Interval> merge_sorted(std::vector<Interval> intervals, Separated separated) {
  // Sorted by start so each interval only needs comparing with the last merged one.
  std::sort(intervals.begin(), intervals.end(),
            [](const Interval& a, const Interval& b) { return a.first < b.first; });
  std::vector<Interval> out;
  out.reserve(intervals.size());
  for (const Interval& next : intervals) {
    // Overlapping and directly adjacent intervals join into one.
    if (!out.empty() && !separated(out.back().last, next.first)) {
      // An interval lying inside the previous one leaves that one's end unchanged.
      if (out.back().last < next.last) out.back().last = next.last;
      continue;
    }
    out.push_back(next);
  }
  out.shrink_to_fit();
  return out;
}

}  // namespace

IpRangeSet::IpRangeSet(std::span<const config::Cidr> blocks) {
  std::vector<Interval<std::uint32_t>> v4;
  std::vector<Interval<U128>> v6;
  for (const config::Cidr& block : blocks) {
    if (block.address.is_v4()) {
      const unsigned prefix = std::min<unsigned>(block.prefix, 32);
      const std::uint32_t span =
          prefix == 0 ? ~std::uint32_t{0} : (std::uint32_t{1} << (32 - prefix)) - 1;
      const std::uint32_t first = block.address.to_v4().to_uint() & ~span;
      v4.push_back({first, first | span});
      continue;
    }
    const auto bytes = block.address.to_v6().to_bytes();
    U128 first;
    // The sixteen bytes are read big-endian, the first eight into hi and the rest into lo.
    for (int i = 0; i < 8; ++i) first.hi = (first.hi << 8) | bytes[i];
    for (int i = 8; i < 16; ++i) first.lo = (first.lo << 8) | bytes[i];
    const unsigned prefix = std::min<unsigned>(block.prefix, 128);
    // A prefix up to 64 masks hi and clears lo; above 64, hi stays whole and lo keeps prefix - 64
    // bits. For /48, hi keeps its top 48 bits and lo becomes zero.
    first.hi &= top_bits_mask(std::min(prefix, 64u));
    first.lo &= top_bits_mask(prefix > 64 ? prefix - 64 : 0);
    U128 last = first;
    // The last address sets every host bit the masks above cleared.
    last.hi |= ~top_bits_mask(std::min(prefix, 64u));
    last.lo |= ~top_bits_mask(prefix > 64 ? prefix - 64 : 0);
    v6.push_back({first, last});
  }
  // "a is not directly below b": true when a + 1 < b, i.e. a gap separates them.
  v4_ = merge_sorted(std::move(v4), [](std::uint32_t a, std::uint32_t b) {
    return a != std::numeric_limits<std::uint32_t>::max() && a + 1 < b;
  });
  v6_ = merge_sorted(std::move(v6), [](U128 a, U128 b) {
    // The same overflow guard for IPv6: the all-ones address merges with anything after it;
    // otherwise the increment carries from lo into hi.
    if (a.hi == ~std::uint64_t{0} && a.lo == ~std::uint64_t{0}) return false;
    U128 next = a;
    if (++next.lo == 0) ++next.hi;
    return next < b;
  });
}

bool IpRangeSet::contains(const address& addr) const {
  auto find = [](const auto& table, auto value) {
    // The last interval that starts at or below `value`.
    auto it =
        std::upper_bound(table.begin(), table.end(), value,
                         [](const auto& v, const auto& interval) { return v < interval.first; });
    // upper_bound finds the first interval starting above value; the one before it is the only
    // candidate, and value is inside when it is not past that interval's last address.
    return it != table.begin() && !(std::prev(it)->last < value);
  };
  if (addr.is_v4()) return find(v4_, addr.to_v4().to_uint());
  const address_v6 v6 = addr.to_v6();
  // ::ffff:a.b.c.d is looked up as the IPv4 address a.b.c.d, so IPv4 blocks cover it.
  if (v6.is_v4_mapped()) {
    return find(v4_, boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_uint());
  }
  const auto bytes = v6.to_bytes();
  U128 value;
  for (int i = 0; i < 8; ++i) value.hi = (value.hi << 8) | bytes[i];
  for (int i = 8; i < 16; ++i) value.lo = (value.lo << 8) | bytes[i];
  return find(v6_, value);
}

}  // namespace zelmor::engine::routing
