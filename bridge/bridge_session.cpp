/*
 * Keeps the state of one control session and turns each decoded request into a reply object.
 * handle() sends "start", "stop", "snapshot" and "log" to their handlers. start() first stops any
 * running engine, then builds a tunnel configuration and asks the engine to run it. The phase,
 * server id and start time change only after that run succeeds. snapshot() reports that state, and
 * responseFor() wraps a result, or its error code, for the reply line.
 */
#include "bridge_session.hpp"

#include <zelmor/engine/log.hpp>

#include "error_codes.hpp"
#include "log_buffer.hpp"

namespace zelmor::bridge {

BridgeClock systemClock() {
  return BridgeClock{[] {
                       return std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                           .count();
                     },
                     [] { return std::chrono::steady_clock::now(); }};
}

Bridge::Bridge(ConfigurationSources sources, BridgeClock clock)
    : sources_(std::move(sources)), clock_(std::move(clock)) {}

Bridge::~Bridge() {
  stop();
}

// Clearing the state here means a session that was never started reports "disconnected", an empty
// id and zero elapsed time.
void Bridge::stop() {
  // invoke never throws; a failed stop leaves nothing that a second stop could do better.
  (void)invoke(sources_.engine, operations::kStop, Json::object());
  phase_ = "disconnected";
  serverId_.clear();
  startTime_.reset();
}

Json Bridge::snapshot() const {
  std::int64_t elapsed = 0;
  // Without a start time elapsed stays 0; a start at monotonic time T read at T+1500 ms gives
  // 1500.
  if (startTime_) {
    elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonic() - *startTime_)
            .count();
  }
  return Json{{"bridge_version", 1},
              {"phase", phase_},
              {"server_id", serverId_},
              {"elapsed_ms", elapsed},
              {"ready", phase_ == "connected"}};
}

Result<Json> Bridge::handle(const Request& request) {
  if (request.method == "start") return start(request);
  if (request.method == "stop") {
    stop();
    return snapshot();
  }
  if (request.method == "snapshot") return snapshot();
  if (request.method == "log") return processLog().take();
  // Any other method name, including an empty one, gets kMethodUnsupported.
  return Failure{std::string(codes::kMethodUnsupported)};
}

Result<Json> Bridge::start(const Request& request) {
  // Stopping first means a refused start still leaves no earlier engine running and the session
  // reports disconnected.
  stop();
  // An expiry equal to the current time already counts as expired. A request without
  // "expires_at_ms" decodes to 0 and is refused the same way. An over-long server id is refused
  // with the same code.
  if (request.expiresAtMs <= clock_.unixMillis() || request.serverId.size() > kMaxServerIdBytes) {
    return Failure{std::string(codes::kProfileExpired)};
  }
  auto config = configurationWithRouting(request.payload, ConfigurationMode::tunnel,
                                         request.iranRouting, sources_);
  if (!config) {
    engine::log::info("bridge", "start refused: " + config.error());
    return Failure{config.error()};
  }
  auto run = invoke(sources_.engine, operations::kRun, Json{{kEngineConfigKey, *config}});
  if (!run) {
    engine::log::warning("bridge", "the engine did not start: " + run.error());
    // A second stop sends the engine its stop call after a failed run as well.
    stop();
    return Failure{run.error()};
  }
  engine::log::info("bridge", "connected");
  // The state is recorded only after run succeeded, so a failed start never reports "connected".
  startTime_ = clock_.monotonic();
  serverId_ = request.serverId;
  phase_ = "connected";
  return snapshot();
}

Json responseFor(std::int64_t id, const Result<Json>& result) {
  Json response{{"id", id}, {"data", result ? *result : Json()}};
  if (!result) response["error"] = result.error();
  return response;
}

}  // namespace zelmor::bridge
