#include "zelmor/engine/engine.hpp"

#include "api/engine_service.hpp"
#include "zelmor/version.hpp"

namespace zelmor::engine {

namespace {

// The one process-wide engine holder that the call entry needs: created on first use
// (thread-safe static initialisation), and its destructor stops a running engine at exit.
api::EngineService& process_engine() {
  static api::EngineService service(api::default_engine_hooks());
  return service;
}

}  // namespace

std::string invoke(std::string_view request) {
  return process_engine().invoke(request);
}

std::string convert_share_link(const ShareLink& link) {
  return api::EngineService::convert_share_link(link);
}

std::string_view name() {
  return "zelmor-engine";
}

// The product's one version, generated from the build's project version.
std::string_view version() {
  return kAppVersion;
}

}  // namespace zelmor::engine
