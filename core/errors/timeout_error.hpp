#pragma once

#include <stdexcept>

namespace zelmor {

// A wait that ran out of time (a reply, a launch, a readiness wait). It carries no code, so the
// screens show the generic text for it.
class TimeoutError : public std::runtime_error {
 public:
  TimeoutError() : std::runtime_error("Timed out") {}
};

}  // namespace zelmor
