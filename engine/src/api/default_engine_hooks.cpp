#include "api/engine_hooks.hpp"
#include "latency/latency_tester.hpp"
#include "runtime/engine_instance.hpp"

namespace zelmor::engine::api {

// Each part of the engine plugs its entry in here once it exists:
//   hooks.start        - the tunnel inbound with routing, DNS and outbounds ("run")
//   hooks.test_latency - the batch latency tester ("testLatency")
EngineHooks default_engine_hooks() {
  EngineHooks hooks;
  hooks.start = runtime::start_engine;
  hooks.test_latency = test_latency;
  return hooks;
}

}  // namespace zelmor::engine::api
