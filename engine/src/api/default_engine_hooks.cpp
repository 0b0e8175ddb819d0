#include "api/engine_hooks.hpp"
#include "latency/latency_tester.hpp"
#include "runtime/engine_instance.hpp"

namespace zelmor::engine::api {

// The engine's parts behind the call entry (tests build EngineHooks of their own):
//   hooks.start        - the tunnel inbound with routing, DNS and outbounds ("run")
//   hooks.test_latency - the batch latency tester ("testLatency")
EngineHooks default_engine_hooks() {
  EngineHooks hooks;
  hooks.start = runtime::start_engine;
  hooks.test_latency = test_latency;
  return hooks;
}

}  // namespace zelmor::engine::api
