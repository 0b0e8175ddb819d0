#pragma once

#include "api/engine_hooks.hpp"

#include <vector>

namespace zelmor::engine {

// The batch latency test. Every target is measured at the same time through its own outbound:
// the time until the answer head of a GET of `url` arrives is the delay; then a GET of
// `location_url` through the same outbound gives "locationJson" when it answers 200 with at
// most 64 KiB. A target that fails or runs out of time gets success false and a delay of at
// least 10000 ms. Runs on an io_context of its own and returns when every target is done.
// Throws when a target's outbounds cannot be built; each measurement's own failures are results.
std::vector<api::LatencyResult> test_latency(const api::LatencyRequest& request);

// The largest "locationJson" body kept.
inline constexpr std::size_t kMaxLocationBody = 64 * 1024;

}  // namespace zelmor::engine
