#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelmor::engine {

// One row of the system's IPv4 route table with what the lookups found about its interface.
// `interface_name` is none when the interface could not be looked up by index, `interface_metric`
// none when its IPv4 entry could not be read.
struct RouteCandidate {
  std::uint8_t prefix_length = 0;
  unsigned interface_index = 0;
  std::optional<std::string> interface_name;
  bool up = false;
  bool loopback = false;
  std::uint64_t route_metric = 0;
  std::optional<std::uint64_t> interface_metric;
};

struct UpstreamInterface {
  std::string name;  // what interface binding takes (Linux device name, Windows alias)
  unsigned index = 0;
};

// The one rule for the interface that traffic leaves by when it must go around a tunnel: the
// interface of the IPv4 default route with the lowest route + interface metric, among
// interfaces that are up, not loopback and not one of our own tunnels ("zelmor..." or
// "utun...", any letter case). Ties keep the earlier row. A running tunnel passes its own
// adapter's index as `own_adapter` (0: none), whatever the adapter is called.
std::optional<UpstreamInterface> select_upstream_interface(std::span<const RouteCandidate> rows,
                                                           unsigned own_adapter = 0);

// The IPv4 route table of this machine as rows for the rule; empty when it cannot be read.
// Defined once per platform (upstream_interface_linux.cpp, upstream_interface_windows.cpp).
std::vector<RouteCandidate> system_route_candidates();

// The rule applied to this machine's route table.
std::optional<UpstreamInterface> system_upstream_interface(unsigned own_adapter = 0);

}  // namespace zelmor::engine
