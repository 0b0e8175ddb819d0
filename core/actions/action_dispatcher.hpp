#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <cstdint>
#include <functional>

#include <qcoro/qcorotask.h>

#include "core/actions/app_action.hpp"
#include "core/actions/dispatch_action.hpp"

namespace zelmor {

class ExternalLinks;
class Navigation;

// Carries out in-app actions for screens (QML: App.actions) and holds the one link
// confirmation that may be open: the window shows the dialog while `confirming` and answers
// through `answer`. A confirmation asked for while another is open answers the older one no.
// Screens start an action with run() and report a failure from finished() with showSafeError.
class ActionDispatcher : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  Q_PROPERTY(bool confirming READ confirming NOTIFY confirmationChanged)
  // The host of the link waiting for an answer; the dialog shows nothing else of the link.
  Q_PROPERTY(QString confirmHost READ confirmHost NOTIFY confirmationChanged)

 public:
  using Renewal = std::function<QCoro::Task<>(QString accountId)>;

  ActionDispatcher(Navigation* router, ExternalLinks* links, std::function<QDateTime()> now,
                   QObject* parent = nullptr);

  // The checkout that "OPEN_RENEW" starts (launchCheckout with the account and no product).
  void setRenewal(Renewal renewal) { renewal_ = std::move(renewal); }

  // Carries out `action`; fails as dispatchAction does.
  QCoro::Task<> perform(AppAction action);

  // For screens: carries out an `appAction` value (as AppAction::parse gave it); its end is
  // reported through finished().
  Q_INVOKABLE void run(const QVariant& action);

  bool confirming() const { return confirming_; }
  const QString& confirmHost() const { return confirmHost_; }
  // The dialog's answer: "Continue" is yes, "Cancel" and closing are no.
  Q_INVOKABLE void answer(bool yes);

  // Asks for confirmation to open a link on `host`.
  QCoro::Task<bool> confirm(QString host);

 signals:
  void confirmationChanged();
  void confirmationSettled();
  // `error` is empty on success (also when the user declined the link), else the failure
  // (a std::exception_ptr) for showSafeError.
  void finished(const QVariant& error);

 private:
  QCoro::Task<> runTask(AppAction action);
  ActionContext context();

  QPointer<Navigation> router_;
  QPointer<ExternalLinks> links_;
  std::function<QDateTime()> now_;
  Renewal renewal_;
  bool confirming_ = false;
  QString confirmHost_;
  std::uint64_t confirmSerial_ = 0;
  std::uint64_t settledSerial_ = 0;
  bool settledAnswer_ = false;
};

}  // namespace zelmor
