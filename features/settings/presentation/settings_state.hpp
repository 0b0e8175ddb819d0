#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "core/auth/auth_controller.hpp"
#include "core/widgets/feedback.hpp"

namespace zelmor {

// The settings page's one operation that takes a while: signing out. The page creates it and
// hands it the app's holders; it lives as long as the page.
class SettingsState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zelmor::AuthController* auth READ auth WRITE setAuth NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::Feedback* feedback READ feedback WRITE setFeedback NOTIFY inputsChanged)
  Q_PROPERTY(bool signingOut READ signingOut NOTIFY signingOutChanged)

 public:
  explicit SettingsState(QObject* parent = nullptr);

  AuthController* auth() const { return auth_; }
  void setAuth(AuthController* auth);
  Feedback* feedback() const { return feedback_; }
  void setFeedback(Feedback* feedback);
  bool signingOut() const { return signingOut_; }

  // "Sign out": removes the bot-linked subscriptions, disconnects, ends the session at the
  // service and clears it here (the session is cleared even when the service cannot be told).
  // A failure shows the generic failure message. A press while signing out does nothing.
  Q_INVOKABLE void signOut();

 signals:
  void inputsChanged();
  void signingOutChanged();

 private:
  QCoro::Task<> runSignOut();
  void setSigningOut(bool value);

  QPointer<AuthController> auth_;
  QPointer<Feedback> feedback_;
  bool signingOut_ = false;
};

}  // namespace zelmor
