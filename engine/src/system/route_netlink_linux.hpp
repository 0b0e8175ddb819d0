#pragma once

#include "system/net_prefix.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelmor::engine::system {

// A route-netlink socket: the kernel interface for links, addresses and routes (what `ip`
// uses), so the engine never shells out to change the network. Every call waits for the
// kernel's acknowledgement and throws std::system_error carrying the kernel's errno, with a
// text that says what was being done.
class RouteNetlink {
 public:
  RouteNetlink();
  ~RouteNetlink();
  RouteNetlink(const RouteNetlink&) = delete;
  RouteNetlink& operator=(const RouteNetlink&) = delete;

  void set_link_up(unsigned index, int mtu);
  // IPv6 addresses skip duplicate address detection, so a listener can bind at once.
  void add_address(unsigned index, const NetPrefix& address);
  void delete_address(unsigned index, const NetPrefix& address);
  // In the main table, through the interface, scope link; fails with EEXIST when the same
  // prefix is already routed there.
  void add_route(unsigned index, const NetPrefix& prefix);
  void delete_route(unsigned index, const NetPrefix& prefix);

  struct DefaultRoute {
    unsigned interface_index = 0;
    std::uint32_t metric = 0;
    bool ipv6 = false;
  };
  // Every default route (prefix length 0) of the main table, both families.
  std::vector<DefaultRoute> default_routes();

 private:
  // Sends one request and waits for its acknowledgement; returns the kernel's errno (0: done).
  int request(std::span<const std::uint8_t> message);
  int fd_ = -1;
  std::uint32_t sequence_ = 0;
};

}  // namespace zelmor::engine::system
