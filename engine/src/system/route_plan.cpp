/*
 * Turns configured addresses and CIDRs into route prefixes. to_prefix widens an address into
 * NetPrefix form with a full-length mask, and the Cidr overload then replaces that length.
 * plan_routes reduces each table entry to its network, splits any /0 into two /1 halves and keeps
 * only the first copy of a repeated prefix, in table order.
 */
#include "system/route_plan.hpp"

#include <algorithm>

namespace zelmor::engine::system {

NetPrefix to_prefix(const boost::asio::ip::address& address) {
  NetPrefix prefix;
  prefix.ipv6 = address.is_v6();
  if (prefix.ipv6) {
    prefix.address = address.to_v6().to_bytes();
    prefix.length = 128;
  } else {
    const auto bytes = address.to_v4().to_bytes();
    // An IPv4 address fills only the first four bytes of prefix.address.
    std::copy(bytes.begin(), bytes.end(), prefix.address.begin());
    prefix.length = 32;
  }
  return prefix;
}

NetPrefix to_prefix(const config::Cidr& cidr) {
  NetPrefix prefix = to_prefix(cidr.address);
  prefix.length = cidr.prefix;
  return prefix;
}

std::vector<NetPrefix> plan_routes(const std::vector<config::Cidr>& table) {
  std::vector<NetPrefix> routes;
  auto add = [&routes](const NetPrefix& route) {
    // A linear search keeps the routes in the order they were first met.
    if (std::find(routes.begin(), routes.end(), route) == routes.end()) routes.push_back(route);
  };
  for (const config::Cidr& entry : table) {
    const NetPrefix prefix = to_prefix(entry).network();
    if (prefix.length == 0) {
      NetPrefix lower = prefix;
      lower.length = 1;
      NetPrefix upper = lower;
      upper.address[0] = 0x80;
      add(lower);
      add(upper);
    } else {
      add(prefix);
    }
  }
  return routes;
}

}  // namespace zelmor::engine::system
