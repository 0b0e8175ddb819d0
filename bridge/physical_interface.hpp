#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zelmor::bridge {

// One row of the system's IPv4 route table with what the lookups found about its interface.
// `interfaceName` is none when the interface could not be looked up by index, `interfaceMetric`
// none when its IPv4 entry could not be read.
struct RouteCandidate {
  std::uint8_t prefixLength = 0;
  std::optional<std::string> interfaceName;
  bool up = false;
  bool loopback = false;
  std::uint64_t routeMetric = 0;
  std::optional<std::uint64_t> interfaceMetric;
};

// The name of the interface of the IPv4 default route with the lowest route + interface metric,
// among interfaces that are up, not loopback and not one of our own tunnels ("zelmor..." or
// "utun...", any letter case). Ties keep the earlier row; empty when no row qualifies.
std::string selectUpstreamInterface(std::span<const RouteCandidate> rows);

// Reads the route table of this machine and applies the rule above; empty on any failure.
// Defined once per platform (physical_interface_windows.cpp, physical_interface_linux.cpp).
std::string systemPhysicalInterface();

// The upstream interface of this process: the first call reads the route table, later calls
// return that answer.
std::string physicalInterface();

}  // namespace zelmor::bridge
