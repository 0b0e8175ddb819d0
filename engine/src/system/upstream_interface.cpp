/*
 * Chooses the interface for traffic that must leave the machine directly. Only default routes
 * count, and only on interfaces that are up, not loopback, not the caller's own adapter and not
 * named like the engine's tunnels. Among those, the lowest sum of route metric and interface
 * metric wins. system_upstream_interface feeds it the platform's route rows.
 */
#include "zelmor/engine/upstream_interface.hpp"

#include <algorithm>

namespace zelmor::engine {
namespace {

bool starts_with_ignoring_case(const std::string& text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char wanted, char c) {
           // Only the text is folded to lower case, so `prefix` must already be lower case;
           // "Utun3" matches "utun".
           return wanted == ((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
         });
}

}  // namespace

std::optional<UpstreamInterface> select_upstream_interface(std::span<const RouteCandidate> rows,
                                                           unsigned own_adapter) {
  std::optional<std::uint64_t> best;
  std::optional<UpstreamInterface> chosen;
  for (const auto& row : rows) {
    if (row.prefix_length != 0 || !row.interface_name) continue;
    if (!row.up || row.loopback) continue;
    // An own_adapter of 0 means there is no adapter to exclude.
    if (own_adapter != 0 && row.interface_index == own_adapter) continue;
    // Our own tunnel adapters carry a default route while connected; traffic that must leave the
    // machine directly has to go around them.
    const std::string& name = *row.interface_name;
    if (starts_with_ignoring_case(name, "zelmor") || starts_with_ignoring_case(name, "utun")) {
      continue;
    }
    if (!row.interface_metric) continue;
    const std::uint64_t total = row.route_metric + *row.interface_metric;
    // A strict less-than keeps the earlier row on a tie. For example, route 10 plus interface 25
    // gives 35, which beats a 40.
    if (!best || total < *best) {
      best = total;
      chosen = UpstreamInterface{name, row.interface_index};
    }
  }
  return chosen;
}

std::optional<UpstreamInterface> system_upstream_interface(unsigned own_adapter) {
  const auto rows = system_route_candidates();
  return select_upstream_interface(rows, own_adapter);
}

}  // namespace zelmor::engine
