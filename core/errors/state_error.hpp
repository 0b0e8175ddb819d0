#pragma once

#include <stdexcept>

namespace zelmor {

// An operation called in a state that does not allow it. Its message is a fixed text, an
// upper-case code where screens must tell cases apart ("PROFILE_EXPIRED").
class StateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelmor
