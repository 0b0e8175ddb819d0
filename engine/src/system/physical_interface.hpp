#pragma once

#include <optional>
#include <string>

namespace zelmor::engine::system {

struct PhysicalInterface {
  std::string name;  // what interface binding takes (Linux device name, Windows alias)
  unsigned index = 0;
};

// The interface that carries the machine's own default route: the default route with the
// lowest metric (route metric plus interface metric on Windows), ignoring the tunnel adapter
// `tunnel_index` and interfaces that are down. IPv4 routes are preferred; an IPv6 default
// route counts only when there is no IPv4 one. Empty when the machine has no default route.
// Read it before the tunnel's own routes exist.
std::optional<PhysicalInterface> find_physical_interface(unsigned tunnel_index);

}  // namespace zelmor::engine::system
