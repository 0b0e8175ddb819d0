#pragma once

#include "system/net_prefix.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelmor::engine::system {

// What the system needs to send traffic into the tunnel adapter.
struct AdapterPlan {
  std::string name;        // the adapter's interface name
  unsigned index = 0;      // its interface index
  std::uint64_t luid = 0;  // Windows: its locally unique identifier
  int mtu = 1280;
  std::vector<NetPrefix> addresses;  // the adapter's own addresses with their prefixes
  std::vector<NetPrefix> routes;     // sent into the adapter (already split, see plan_routes)
  std::vector<NetPrefix> dns;        // resolvers for the adapter (host prefixes)
};

// The adapter's addresses, routes and DNS, applied on construction and removed on
// destruction. Construction applies everything or nothing: on failure it removes what it had
// added and throws std::system_error whose text carries the system's own words ("operation
// not permitted", "file exists", "access is denied") and names the route that failed as
// "failed to add system route ...". Only the adapter itself is ever touched: never another
// interface's settings or the system-wide resolver configuration.
class AdapterNetwork {
 public:
  explicit AdapterNetwork(const AdapterPlan& plan);
  ~AdapterNetwork();
  AdapterNetwork(const AdapterNetwork&) = delete;
  AdapterNetwork& operator=(const AdapterNetwork&) = delete;

  // False when the system has IPv6 switched off for the adapter; IPv6 addresses and routes are
  // then left out rather than failing the start.
  bool ipv6() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelmor::engine::system
