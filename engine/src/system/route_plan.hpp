#pragma once

#include "config/config.hpp"
#include "system/net_prefix.hpp"

#include <vector>

namespace zelmor::engine::system {

NetPrefix to_prefix(const config::Cidr& cidr);
// A single address as a host prefix (/32, /128).
NetPrefix to_prefix(const boost::asio::ip::address& address);

// The routes the adapter installs for "autoSystemRoutingTable". A default route (0.0.0.0/0,
// ::/0) becomes its two halves (0.0.0.0/1 + 128.0.0.0/1, ::/1 + 8000::/1): they win over the
// physical default route by prefix length whatever the metrics, and leave that route in place
// for the engine's own sockets. Other prefixes are kept with their host bits cleared; repeats
// are dropped.
std::vector<NetPrefix> plan_routes(const std::vector<config::Cidr>& table);

}  // namespace zelmor::engine::system
