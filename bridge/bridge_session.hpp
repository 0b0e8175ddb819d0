#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "configuration_builder.hpp"
#include "control_request.hpp"
#include "json_keys.hpp"
#include "result.hpp"

namespace zelmor::bridge {

// The clocks of a session: wall time for profile expiry, a monotonic clock for "elapsed_ms".
struct BridgeClock {
  std::function<std::int64_t()> unixMillis;
  std::function<std::chrono::steady_clock::time_point()> monotonic;
};
BridgeClock systemClock();

// Longest server id a start may carry, in bytes.
inline constexpr std::size_t kMaxServerIdBytes = 256;

// The state of one serve session: at most one engine instance, started only by "start" and
// stopped on "stop", before every "start" and when the session object goes away.
class Bridge {
 public:
  explicit Bridge(ConfigurationSources sources, BridgeClock clock = systemClock());
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Carries out one request: the snapshot object on success (for "log", the lines waiting in
  // processLog()), else the reply's error code.
  Result<Json> handle(const Request& request);

  // Stops the engine whether or not one runs; its answer does not matter.
  void stop();

  // {"bridge_version", "phase", "server_id", "elapsed_ms", "ready"}.
  Json snapshot() const;

 private:
  Result<Json> start(const Request& request);

  ConfigurationSources sources_;
  BridgeClock clock_;
  std::string phase_ = "disconnected";
  std::string serverId_;
  std::optional<std::chrono::steady_clock::time_point> startTime_;
};

// The reply line's object: {"id", "data"} plus "error" on failure (then "data" is null).
Json responseFor(std::int64_t id, const Result<Json>& result);

}  // namespace zelmor::bridge
