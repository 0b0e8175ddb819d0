#pragma once

#include "config/config.hpp"

#include <vector>

namespace zelmor::engine::system {

// The routes the adapter installs for "autoSystemRoutingTable". A default route (0.0.0.0/0,
// ::/0) becomes its two halves (0.0.0.0/1 + 128.0.0.0/1, ::/1 + 8000::/1): they win over the
// physical default route by prefix length whatever the metrics, and leave that route in place
// for the engine's own sockets. Other prefixes are kept with their host bits cleared; repeats
// are dropped. `ipv6` false leaves IPv6 prefixes out (the system has IPv6 switched off).
std::vector<config::Cidr> plan_routes(const std::vector<config::Cidr>& table, bool ipv6);

}  // namespace zelmor::engine::system
