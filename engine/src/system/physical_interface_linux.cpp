/*
 * Picks the machine's outgoing interface from the kernel's main-table default routes, skipping the
 * tunnel. A route replaces the current pick if nothing is picked yet, if it is IPv4 while the pick
 * is IPv6, or if it has the same family and a lower metric. Routes whose index has no name are
 * skipped.
 */
#include "system/physical_interface.hpp"

#include "system/route_netlink_linux.hpp"

#include <net/if.h>

#include <limits>

namespace zelmor::engine::system {

std::optional<PhysicalInterface> find_physical_interface(unsigned tunnel_index) {
  RouteNetlink netlink;
  std::optional<PhysicalInterface> best;
  bool best_ipv6 = true;
  std::uint32_t best_metric = std::numeric_limits<std::uint32_t>::max();
  for (const auto& route : netlink.default_routes()) {
    if (route.interface_index == tunnel_index) continue;
    const bool better = (best_ipv6 && !route.ipv6) ||
                        (best_ipv6 == route.ipv6 && route.metric < best_metric) || !best;
    if (!better) continue;
    char name[IF_NAMESIZE] = {};
    if (!::if_indextoname(route.interface_index, name)) continue;
    best = PhysicalInterface{name, route.interface_index};
    best_ipv6 = route.ipv6;
    best_metric = route.metric;
  }
  return best;
}

}  // namespace zelmor::engine::system
