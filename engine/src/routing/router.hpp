#pragma once

#include "net/destination.hpp"
#include "routing/routing_rule.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::engine::routing {

// "AsIs": domain conditions see names only. "IPIfNonMatch": when nothing matches a named
// destination, it is resolved and the rules are tried again with its addresses.
using config::DomainStrategy;

// What the router knows about one connection or UDP flow.
struct RouteContext {
  std::string_view inbound_tag;
  Destination destination;                    // carries the network (tcp/udp) and port
  std::optional<std::string> sniffed_domain;  // from HTTP/TLS/QUIC sniffing, normalized
};

// Names the outbound for each connection: the first rule whose conditions all hold wins; when
// none holds, the default (first) outbound. Immutable after construction, so one instance serves
// every connection of a running engine.
class Router {
 public:
  // Looks a name up for "IPIfNonMatch"; an empty list means it did not resolve.
  using Resolver =
      std::function<boost::asio::awaitable<std::vector<boost::asio::ip::address>>(std::string)>;

  Router(DomainStrategy strategy, std::vector<RoutingRule> rules, std::string default_outbound);

  // The decision from what is known now, without any lookup.
  const std::string& pick(const RouteContext& context) const;
  // The full decision: as pick(), then for "IPIfNonMatch" a named destination that matched no
  // rule is resolved through `resolve` and the rules are tried again with its addresses.
  boost::asio::awaitable<std::string> route(const RouteContext& context,
                                            const Resolver& resolve) const;

  DomainStrategy strategy() const { return strategy_; }
  const std::string& default_outbound() const { return default_outbound_; }

 private:
  const RoutingRule* first_match(const RouteContext& context,
                                 std::span<const boost::asio::ip::address> resolved) const;

  DomainStrategy strategy_;
  std::vector<RoutingRule> rules_;
  std::string default_outbound_;
};

}  // namespace zelmor::engine::routing
