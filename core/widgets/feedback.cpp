#include "core/widgets/feedback.hpp"

#include <utility>

#include "core/async/async_state_holder.hpp"

namespace zelmor {

Feedback::Feedback(const LocaleController& locale, FailureText failureText, QObject* parent)
    : QObject(parent), locale_(locale), failureText_(std::move(failureText)) {}

TextPair Feedback::genericFailure() {
  return TextPair{QStringLiteral("انجام نشد. اتصال اینترنت را بررسی و دوباره تلاش کنید."),
                  QStringLiteral("Could not complete. Check your connection and try again.")};
}

namespace {

std::exception_ptr failureOf(const QVariant& error) {
  return error.canConvert<std::exception_ptr>() ? error.value<std::exception_ptr>()
                                                : std::exception_ptr();
}

}  // namespace

QString Feedback::safeMessage(const std::exception_ptr& error) const {
  const TextPair text = (error && failureText_) ? failureText_(error) : genericFailure();
  return zelmor::tr(locale_.language(), text);
}

QString Feedback::safeMessage(const QVariant& error) const {
  return safeMessage(failureOf(error));
}

void Feedback::showSafeError(const std::exception_ptr& error) {
  showMessage(safeMessage(error), false);
}

void Feedback::showSafeError(const QVariant& error) {
  showSafeError(failureOf(error));
}

void Feedback::showMessage(const QString& text, bool success) {
  message_ = text;
  success_ = success;
  ++serial_;
  emit shown();
}

}  // namespace zelmor
