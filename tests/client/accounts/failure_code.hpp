#pragma once

#include <QString>

#include <exception>
#include <optional>

#include "core/api/api_failure.hpp"
#include "core/errors/format_error.hpp"
#include "core/errors/state_error.hpp"
#include "core/subscriptions/subscription_failure.hpp"

namespace zelmor::test {

// The code of what an account or subscription operation threw ("other" for anything the
// accounts code does not throw), or nothing when it succeeded.
inline std::optional<QString> codeOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const SubscriptionFailure& failure) {
    return failure.code();
  } catch (const StateError& e) {
    return QString::fromLatin1(e.what());
  } catch (const FormatError& e) {
    return QString::fromLatin1(e.what());
  } catch (const ApiFailure& failure) {
    return failure.code().value_or(failure.toString());
  } catch (...) {
    return QStringLiteral("other");
  }
  return std::nullopt;
}

}  // namespace zelmor::test
