#pragma once

#include <QString>
#include <exception>

namespace zelmor {

// The user text for any failure the app can meet: engine codes, API failures, coded state
// errors, and one generic text for everything else. Persian unless `english` is set. Never
// throws, and never shows the raw text of an exception.
QString failureMessage(const std::exception_ptr& error, bool english = false);

template <typename E>
QString failureMessage(const E& error, bool english = false) {
  return failureMessage(std::make_exception_ptr(error), english);
}

}  // namespace zelmor
