#pragma once

#include <QtQml/qqmlregistration.h>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "core/actions/external_links.hpp"
#include "core/auth/auth_controller.hpp"
#include "core/navigation/navigation.hpp"
#include "core/widgets/feedback.hpp"

namespace zelmor {

// The login screen's state: starts a sign-in through the bot, remembers that the bot link was
// opened, and takes the screen home as soon as a user is signed in. The page creates it and
// hands it the app's holders; it lives as long as the page, so "the screen is still shown"
// is "this object still exists".
class LoginState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zelmor::AuthController* auth READ auth WRITE setAuth NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::ExternalLinks* links READ links WRITE setLinks NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::Navigation* router READ router WRITE setRouter NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::Feedback* feedback READ feedback WRITE setFeedback NOTIFY inputsChanged)
  Q_PROPERTY(bool starting READ starting NOTIFY changed)
  Q_PROPERTY(bool launched READ launched NOTIFY changed)
  // A sign-in request is being opened or a sign-in is being completed: spinner, no button.
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // The last sign-in did not complete.
  Q_PROPERTY(bool failed READ failed NOTIFY changed)

 public:
  explicit LoginState(QObject* parent = nullptr);

  AuthController* auth() const { return auth_; }
  void setAuth(AuthController* auth);
  ExternalLinks* links() const { return links_; }
  void setLinks(ExternalLinks* links);
  Navigation* router() const { return router_; }
  void setRouter(Navigation* router);
  Feedback* feedback() const { return feedback_; }
  void setFeedback(Feedback* feedback);

  bool starting() const { return starting_; }
  bool launched() const { return launched_; }
  bool busy() const;
  bool failed() const;

  // "Continue in Telegram". A press while busy does nothing (the button is disabled then, and
  // a press that slips through must not create a second request). Every failure ends in a
  // message.
  Q_INVOKABLE void start();

 signals:
  void inputsChanged();
  void changed();

 private:
  QCoro::Task<> run();
  void onAuthChanged();
  void setStarting(bool starting);

  QPointer<AuthController> auth_;
  QPointer<ExternalLinks> links_;
  QPointer<Navigation> router_;
  QPointer<Feedback> feedback_;
  QMetaObject::Connection authConnection_;
  bool starting_ = false;
  bool launched_ = false;
  bool leftForHome_ = false;
};

}  // namespace zelmor
