#pragma once

#include "config/config.hpp"

#include <boost/asio/ip/address.hpp>

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zelmor::engine::routing {

// A set of address blocks with a lookup in O(log n): blocks become sorted, merged intervals, one
// table per family. Built once per configuration, then read only, so lookups from several
// connections need no locking. IPv4-mapped IPv6 addresses (::ffff:a.b.c.d) are looked up as IPv4.
class IpRangeSet {
 public:
  IpRangeSet() = default;
  // Host bits of a block are ignored: "10.1.2.3/8" covers 10.0.0.0 to 10.255.255.255.
  explicit IpRangeSet(std::span<const config::Cidr> blocks);

  bool contains(const boost::asio::ip::address& address) const;
  bool empty() const { return v4_.empty() && v6_.empty(); }
  // Number of disjoint intervals after merging (adjacent and overlapping blocks join).
  std::size_t interval_count() const { return v4_.size() + v6_.size(); }

 private:
  struct U128 {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
    friend auto operator<=>(const U128&, const U128&) = default;
  };
  template <typename T>
  struct Interval {
    T first;
    T last;
  };

  std::vector<Interval<std::uint32_t>> v4_;
  std::vector<Interval<U128>> v6_;
};

}  // namespace zelmor::engine::routing
