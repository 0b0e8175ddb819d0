#include "routing/router.hpp"

#include <algorithm>

namespace zelmor::engine::routing {

namespace {

// The name a rule's domain condition sees: the sniffed one when there is one (it is what the
// application asked for even when the connection was made to an address), else the destination's.
std::optional<std::string> routing_name(const RouteContext& context) {
  if (context.sniffed_domain && !context.sniffed_domain->empty()) {
    return normalized_domain(*context.sniffed_domain);
  }
  if (context.destination.is_domain()) return normalized_domain(context.destination.domain());
  return std::nullopt;
}

}  // namespace

Router::Router(DomainStrategy strategy, std::vector<RoutingRule> rules,
               std::string default_outbound)
    : strategy_(strategy),
      rules_(std::move(rules)),
      default_outbound_(std::move(default_outbound)) {}

const RoutingRule* Router::first_match(const RouteContext& context,
                                       std::span<const boost::asio::ip::address> resolved) const {
  const Destination& to = context.destination;
  const std::optional<std::string> name = routing_name(context);
  for (const RoutingRule& rule : rules_) {
    if (!rule.inbound_tags.empty() && std::find(rule.inbound_tags.begin(), rule.inbound_tags.end(),
                                                context.inbound_tag) == rule.inbound_tags.end()) {
      continue;
    }
    if (rule.network && *rule.network != to.network) continue;
    if (rule.ports && !rule.ports->contains(to.port)) continue;
    if (rule.domains && (!name || !rule.domains->matches(*name))) continue;
    if (rule.ips) {
      bool hit = false;
      if (!to.is_domain()) {
        hit = rule.ips->contains(to.address());
      } else {
        hit = std::any_of(resolved.begin(), resolved.end(),
                          [&](const auto& address) { return rule.ips->contains(address); });
      }
      if (!hit) continue;
    }
    return &rule;
  }
  return nullptr;
}

const std::string& Router::pick(const RouteContext& context) const {
  const RoutingRule* rule = first_match(context, {});
  return rule ? rule->outbound_tag : default_outbound_;
}

boost::asio::awaitable<std::string> Router::route(const RouteContext& context,
                                                  const Resolver& resolve) const {
  if (const RoutingRule* rule = first_match(context, {})) co_return rule->outbound_tag;
  // Only a named destination is looked up: with an address destination (also when a name was
  // sniffed) the address rules have already seen the real address.
  if (strategy_ != DomainStrategy::ip_if_non_match || !context.destination.is_domain() ||
      !resolve) {
    co_return default_outbound_;
  }
  const std::vector<boost::asio::ip::address> addresses =
      co_await resolve(normalized_domain(context.destination.domain()));
  if (addresses.empty()) co_return default_outbound_;
  const RoutingRule* rule = first_match(context, addresses);
  co_return rule ? rule->outbound_tag : default_outbound_;
}

}  // namespace zelmor::engine::routing
