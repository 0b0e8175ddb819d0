#pragma once

#include "config/config.hpp"
#include "net/destination.hpp"
#include "routing/domain_matcher.hpp"
#include "routing/ip_range_set.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelmor::engine::routing {

// One "field" rule, compiled for matching. Every present condition must hold; an absent one
// holds for everything.
struct RoutingRule {
  std::vector<std::string> inbound_tags;
  std::optional<Network> network;
  std::optional<config::PortList> ports;
  std::optional<DomainMatcher> domains;
  std::optional<IpRangeSet> ips;
  std::string outbound_tag;
};

}  // namespace zelmor::engine::routing
