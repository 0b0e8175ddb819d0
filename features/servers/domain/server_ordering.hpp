#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "core/accounts/server.hpp"
#include "core/connection/measured_latency.hpp"

namespace zelmor {

enum class ServerSort { provider, name, country, latency };

// A sorted copy; equal keys keep their input order. Latency sorts by fresh successful
// measurements; every other server goes to the end in input order.
std::vector<Server> sortServers(const std::vector<Server>& servers, ServerSort sort,
                                const Measurements& measurements,
                                std::chrono::system_clock::time_point now);

// The "recommended" mark: a fresh successful measurement below `thresholdMs`, with the
// service's recommendations switched on.
bool recommendedServer(const std::optional<MeasuredLatency>& measurement,
                       std::chrono::system_clock::time_point now, bool enabled, int thresholdMs);

}  // namespace zelmor
