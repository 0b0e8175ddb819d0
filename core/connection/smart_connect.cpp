/*
 * Scores and picks servers for smart connect. score is the fresh latency in milliseconds plus
 * kFailurePenaltyMs for each recorded failure, and choose returns the server with the lowest
 * score.
 */
#include "core/connection/smart_connect.hpp"

namespace zelmor {

std::optional<double> SmartConnect::score(const Server& server, const Measurements& measurements,
                                          const FailureCounts& failures,
                                          std::chrono::system_clock::time_point now) {
  // Disabled servers and servers without a fresh successful measurement get no score, so choose
  // skips them.
  if (!server.enabled) return std::nullopt;
  const auto found = measurements.constFind(server.id);
  if (found == measurements.cend() || !freshSuccess(*found, now)) return std::nullopt;
  const auto latencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(*found->latency);
  // For example, an 80 ms latency with 2 failures scores 80 + 2 × kFailurePenaltyMs.
  return static_cast<double>(latencyMs.count()) +
         kFailurePenaltyMs * static_cast<double>(failures.value(server.id, 0));
}

std::optional<Server> SmartConnect::choose(const std::vector<Server>& servers,
                                           const Measurements& measurements,
                                           const FailureCounts& failures,
                                           std::chrono::system_clock::time_point now) {
  std::optional<Server> best;
  double bestScore = 0;
  for (const Server& server : servers) {
    const auto s = score(server, measurements, failures, now);
    if (!s) continue;
    // On equal scores the smaller id wins, so the choice does not depend on list order; the result
    // is empty when no server has a score.
    if (!best || *s < bestScore || (*s == bestScore && server.id < best->id)) {
      best = server;
      bestScore = *s;
    }
  }
  return best;
}

}  // namespace zelmor
