#pragma once

#include <QtQml/qqmlregistration.h>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/actions/external_links.hpp"
#include "core/actions/pending_pair_code.hpp"
#include "core/auth/auth_controller.hpp"

namespace zelmor {

// The bot screen's sign-in side: opens the bot's sign-in link, and redeems a one-time
// connection code that was typed or arrived by link. The page creates it and hands it the app's
// holders; it lives as long as the page.
class BotPageState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zelmor::AuthController* auth READ auth WRITE setAuth NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::ExternalLinks* links READ links WRITE setLinks NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::PendingPairCode* pendingCode READ pendingCode WRITE setPendingCode NOTIFY
                 inputsChanged)
  Q_PROPERTY(bool apiConfigured READ apiConfigured WRITE setApiConfigured NOTIFY inputsChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool codeCardShown READ codeCardShown NOTIFY changed)
  Q_PROPERTY(bool botOpened READ botOpened NOTIFY changed)
  // The coded failure of the last action ("LAUNCH_FAILED", "PAIR_FAILED"), empty when none.
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
  // The sign-in state is still being worked out or completed.
  Q_PROPERTY(bool userLoading READ userLoading NOTIFY changed)

 public:
  explicit BotPageState(QObject* parent = nullptr);

  AuthController* auth() const { return auth_; }
  void setAuth(AuthController* auth);
  ExternalLinks* links() const { return links_; }
  void setLinks(ExternalLinks* links);
  PendingPairCode* pendingCode() const { return pendingCode_; }
  void setPendingCode(PendingPairCode* pending);
  bool apiConfigured() const { return apiConfigured_; }
  void setApiConfigured(bool configured);

  bool busy() const { return busy_; }
  bool codeCardShown() const { return codeCardShown_; }
  bool botOpened() const { return botOpened_; }
  const QString& error() const { return error_; }
  const QString& code() const { return code_; }
  void setCode(const QString& code);
  bool userLoading() const { return auth_ && auth_->loading(); }

  // "Continue in HalZelmor": does nothing while busy.
  Q_INVOKABLE void openBot();
  Q_INVOKABLE void toggleCodeCard();
  // Whether a pairing would run now; the page asks for confirmation only then.
  Q_INVOKABLE bool canPair() const;
  // Redeems the code field (after the user confirmed). Does nothing while busy or when the
  // field holds only white space.
  Q_INVOKABLE void pair();

 signals:
  void inputsChanged();
  void changed();
  // The code was redeemed and a user is signed in.
  void paired();

 private:
  QCoro::Task<> runOpenBot();
  QCoro::Task<> runPair(QString code);
  void receivePendingCode();
  void setBusy(bool busy);
  void setError(const QString& error);

  QPointer<AuthController> auth_;
  QPointer<ExternalLinks> links_;
  QPointer<PendingPairCode> pendingCode_;
  QMetaObject::Connection authConnection_;
  QMetaObject::Connection pendingConnection_;
  bool apiConfigured_ = false;
  bool busy_ = false;
  bool codeCardShown_ = false;
  bool botOpened_ = false;
  QString error_;
  QString code_;
};

}  // namespace zelmor
