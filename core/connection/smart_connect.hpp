#pragma once

#include <QHash>

#include <chrono>
#include <optional>
#include <vector>

#include "core/accounts/server.hpp"
#include "core/connection/measured_latency.hpp"

namespace zelmor {

// Smart connect's ranking: the enabled server with a fresh successful measurement and the
// lowest score, where every failed attempt on a server costs it 500 ms.
class SmartConnect {
 public:
  using FailureCounts = QHash<QString, int>;
  static constexpr double kFailurePenaltyMs = 500.0;

  static std::optional<Server> choose(const std::vector<Server>& servers,
                                      const Measurements& measurements,
                                      const FailureCounts& failures,
                                      std::chrono::system_clock::time_point now);
  // Latency in whole milliseconds plus the failure penalty; none when not eligible.
  static std::optional<double> score(const Server& server, const Measurements& measurements,
                                     const FailureCounts& failures,
                                     std::chrono::system_clock::time_point now);
};

}  // namespace zelmor
