#pragma once

#include <stdexcept>

namespace zelmor {

// Input that does not have the required form (a build setting, a service response). Its message
// is a short fixed text ("Invalid environment", "Invalid response").
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zelmor
