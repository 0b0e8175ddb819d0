/*
 * Holds the bar's message as a pair of texts and picks the language on each read. Failures are
 * mapped through the injected failureText, or to the generic pair when there is no error or no
 * callback.
 */
#include "core/widgets/feedback.hpp"

#include <utility>

#include "core/async/async_state_holder.hpp"

namespace zelmor {

Feedback::Feedback(const LocaleController& locale, FailureText failureText, QObject* parent)
    : QObject(parent), locale_(locale), failureText_(std::move(failureText)) {
  // A language change re-emits messageChanged so the shown text is read again; the locale is held
  // by reference and must outlive this object.
  connect(&locale, &LocaleController::languageChanged, this, &Feedback::messageChanged);
}

QString Feedback::message() const {
  return zelmor::tr(locale_.language(), message_);
}

TextPair Feedback::genericFailure() {
  return TextPair{QStringLiteral("انجام نشد. اتصال اینترنت را بررسی و دوباره تلاش کنید."),
                  QStringLiteral("Could not complete. Check your connection and try again.")};
}

namespace {

// A variant without an exception pointer gives a null one, which leads to the generic message.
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
  show((error && failureText_) ? failureText_(error) : genericFailure(), false);
}

void Feedback::showSafeError(const QVariant& error) {
  showSafeError(failureOf(error));
}

void Feedback::showMessage(const QString& text, bool success) {
  show(TextPair{text, text}, success);
}

void Feedback::showTexts(const QString& persian, const QString& english, bool success) {
  show(TextPair{persian, english}, success);
}

// State is set before the signals so handlers read the new message; the serial bump shows a repeat
// of the same text as a change.
void Feedback::show(TextPair text, bool success) {
  message_ = std::move(text);
  success_ = success;
  ++serial_;
  emit messageChanged();
  emit shown();
}

}  // namespace zelmor
