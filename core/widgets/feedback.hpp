#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>

#include "core/localization/copy.hpp"
#include "core/settings/locale_controller.hpp"

namespace zelmor {

// The transient message bar at the bottom of the window. Screens report through it; the window
// shows `message` while `serial` changes mark a new message (the same text twice shows twice).
// A message keeps both of its languages, so one on screen follows a change of language.
class Feedback : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by the app graph")
  Q_PROPERTY(QString message READ message NOTIFY messageChanged)
  Q_PROPERTY(bool success READ success NOTIFY shown)
  Q_PROPERTY(int serial READ serial NOTIFY shown)

 public:
  // Turns any failure into a text pair; never gives raw exception text.
  using FailureText = std::function<TextPair(const std::exception_ptr&)>;

  Feedback(const LocaleController& locale, FailureText failureText, QObject* parent = nullptr);

  static TextPair genericFailure();

  QString message() const;
  bool success() const { return success_; }
  int serial() const { return serial_; }

  // The failure's message in the interface language; the generic message without one. For
  // failures a screen shows in place (an error panel) rather than in the bar.
  QString safeMessage(const std::exception_ptr& error) const;
  Q_INVOKABLE QString safeMessage(const QVariant& error) const;
  // Shows the failure's message in the interface language; the generic message without one.
  void showSafeError(const std::exception_ptr& error = nullptr);
  // `error` as QML holds it: a holder's `error` property, or nothing.
  Q_INVOKABLE void showSafeError(const QVariant& error);
  // A text that is the same in both languages.
  Q_INVOKABLE void showMessage(const QString& text, bool success = true);
  Q_INVOKABLE void showTexts(const QString& persian, const QString& english, bool success = true);
  void show(TextPair text, bool success);

  void setFailureText(FailureText failureText) { failureText_ = std::move(failureText); }

 signals:
  void shown();
  // A new message, or the language of the one shown changed.
  void messageChanged();

 private:
  const LocaleController& locale_;
  FailureText failureText_;
  TextPair message_;
  bool success_ = true;
  int serial_ = 0;
};

}  // namespace zelmor
