#include "physical_interface.hpp"

#include "json_keys.hpp"
#include "upstream_interface_cache.hpp"

namespace zelmor::bridge {

std::string selectUpstreamInterface(std::span<const RouteCandidate> rows) {
  std::optional<std::uint64_t> best;
  std::string chosen;
  for (const auto& row : rows) {
    if (row.prefixLength != 0 || !row.interfaceName) continue;
    if (!row.up || row.loopback) continue;
    const std::string lower = lowerAscii(*row.interfaceName);
    // Our own tunnel adapters carry a default route while connected; probes must go around them.
    if (lower.starts_with("zelmor") || lower.starts_with("utun")) continue;
    if (!row.interfaceMetric) continue;
    const std::uint64_t total = row.routeMetric + *row.interfaceMetric;
    if (!best || total < *best) {
      best = total;
      chosen = *row.interfaceName;
    }
  }
  return chosen;
}

UpstreamInterfaceCache::UpstreamInterfaceCache(std::function<std::string()> lookup)
    : lookup_(std::move(lookup)) {}

const std::string& UpstreamInterfaceCache::get() {
  std::call_once(once_, [this] { name_ = lookup_(); });
  return name_;
}

std::string physicalInterface() {
  static UpstreamInterfaceCache cache(systemPhysicalInterface);
  return cache.get();
}

}  // namespace zelmor::bridge
