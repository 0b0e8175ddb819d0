// The route table on Linux, read over rtnetlink. Linux keeps no separate interface metric, so it
// counts as 0 and the route's priority decides.
#include "zelmor/engine/upstream_interface.hpp"

#include "system/route_netlink_linux.hpp"
#include "zelmor/engine/log.hpp"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <exception>

namespace zelmor::engine {

// Reads the main table's default routes over netlink and gives one row per IPv4 route. A failure
// to read them is logged and yields an empty list instead of an exception.
std::vector<RouteCandidate> system_route_candidates() {
  std::vector<system::RouteNetlink::DefaultRoute> routes;
  try {
    system::RouteNetlink netlink;
    routes = netlink.default_routes();
  } catch (const std::exception& error) {
    log::failure(log::Level::warning, "system", "cannot read the route table", error);
    return {};
  }
  // One datagram socket serves every SIOCGIFFLAGS query. If it cannot be opened, the rows keep no
  // name, and the selector skips them.
  const int query = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::vector<RouteCandidate> rows;
  for (const auto& route : routes) {
    // Only IPv4 routes are reported, like the Windows side, which reads only the IPv4 table.
    if (route.ipv6) continue;
    RouteCandidate row;
    row.prefix_length = 0;
    row.interface_index = route.interface_index;
    row.route_metric = route.metric;
    std::array<char, IF_NAMESIZE> name{};
    if (query >= 0 && ::if_indextoname(route.interface_index, name.data()) != nullptr) {
      ifreq flags{};
      std::memcpy(flags.ifr_name, name.data(), IF_NAMESIZE);
      if (::ioctl(query, SIOCGIFFLAGS, &flags) == 0) {
        // Name, flags and the zero metric are set only after the ioctl succeeds. A row whose
        // interface could not be named or queried stays unnamed and has no metric.
        row.interface_name = std::string(name.data());
        row.up = (flags.ifr_flags & IFF_UP) != 0;
        row.loopback = (flags.ifr_flags & IFF_LOOPBACK) != 0;
        row.interface_metric = 0;
      }
    }
    rows.push_back(std::move(row));
  }
  if (query >= 0) ::close(query);
  return rows;
}

}  // namespace zelmor::engine
