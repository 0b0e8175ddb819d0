/*
 * Looks up an outbound's socket options and finds outbounds by tag in an already validated Config.
 */
#include "config/config.hpp"

namespace zelmor::engine::config {

const Sockopt& Outbound::sockopt() const {
  // A DNS outbound has no sockopt, so callers get a reference to this shared empty value.
  static const Sockopt none;
  if (const auto* vless = std::get_if<VlessOutbound>(&protocol)) return vless->stream.sockopt;
  if (const auto* freedom = std::get_if<FreedomOutbound>(&protocol)) return freedom->sockopt;
  return none;
}

const Outbound* Config::find_outbound(std::string_view tag) const {
  for (const auto& outbound : outbounds) {
    if (!outbound.tag.empty() && outbound.tag == tag) return &outbound;
  }
  return nullptr;
}

}  // namespace zelmor::engine::config
