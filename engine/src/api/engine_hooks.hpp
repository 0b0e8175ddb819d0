#pragma once

#include "api/http_url.hpp"
#include "config/config.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelmor::engine::api {

// An engine that runs: tunnel adapter, routes and DNS are in place. Destroying it must remove
// everything it added, exactly like `stop`.
class RunningInstance {
 public:
  virtual ~RunningInstance() = default;
  // Returns once everything the instance added to the system is removed.
  virtual void stop() = 0;
};

struct LatencyTarget {
  config::Config config;
  std::string outbound_tag;  // names an outbound of `config`
};

struct LatencyRequest {
  std::vector<LatencyTarget> targets;    // 1 to 5
  std::chrono::milliseconds timeout{0};  // positive
  HttpUrl url;                           // timed request
  HttpUrl location_url;                  // its body is reported as "locationJson"
};

struct LatencyResult {
  bool success = false;
  std::int64_t delay_ms = 10000;             // 10000 or more means failed
  std::optional<std::string> location_json;  // body after an HTTP 200, at most 64 KiB
};

// What the call entry hands work to. Empty functions mean the part is not in this build, and
// the operation fails with a clear text. Both throw std::exception with an error text on
// failure; that text becomes the reply's "error".
struct EngineHooks {
  // Starts the engine for a validated configuration; returns once it runs.
  std::function<std::unique_ptr<RunningInstance>(config::Config)> start;
  // Measures every target; returns one result per target, in order.
  std::function<std::vector<LatencyResult>(const LatencyRequest&)> test_latency;
};

// The hooks of this build (default_engine_hooks.cpp): the one place where the engine's parts
// are plugged into the call entry.
EngineHooks default_engine_hooks();

}  // namespace zelmor::engine::api
