#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <system_error>

namespace zelmor::engine::system {

// A route into the tunnel adapter that the system refused. `conflict` is set when the prefix is
// already routed elsewhere (another tunnel), which the user can resolve, unlike other refusals.
class RouteError : public std::system_error {
 public:
  RouteError(std::error_code code, bool conflict, const std::string& what)
      : std::system_error(code, what), conflict_(conflict) {}
  bool conflict() const { return conflict_; }

 private:
  bool conflict_;
};

// The run_failure name (zelmor/engine/engine.hpp) of an error that ended a start: a permission
// refusal first (whatever was being done), then route conflicts, other route refusals, and
// everything else.
std::string_view run_failure_code(const std::exception& error);

}  // namespace zelmor::engine::system
