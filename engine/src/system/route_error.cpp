/*
 * Sorts the exception that ended a start into one of four run_failure names. The system_error
 * check comes first, so a RouteError whose code is a permission refusal reports permission denied,
 * not a route failure. Anything else is a general start failure.
 */
#include "system/route_error.hpp"

#include "zelmor/engine/engine.hpp"

namespace zelmor::engine::system {
namespace {

bool permission_refused(const std::error_code& code) {
#ifdef _WIN32
  // ERROR_ACCESS_DENIED, which not every library maps to a portable condition.
  if (code.category() == std::system_category() && code.value() == 5) return true;
#endif
  return code == std::errc::operation_not_permitted || code == std::errc::permission_denied;
}

}  // namespace

std::string_view run_failure_code(const std::exception& error) {
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  if (system != nullptr && permission_refused(system->code())) {
    return run_failure::kPermissionDenied;
  }
  if (const auto* route = dynamic_cast<const RouteError*>(&error)) {
    return route->conflict() ? run_failure::kRouteConflict : run_failure::kRouteFailed;
  }
  return run_failure::kStartFailed;
}

}  // namespace zelmor::engine::system
