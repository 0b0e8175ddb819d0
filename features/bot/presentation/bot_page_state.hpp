#pragma once

#include <QtQml/qqmlregistration.h>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <QSet>
#include <QStringList>
#include <QVariantList>

#include "core/accounts/account.hpp"
#include "core/accounts/account_list.hpp"
#include "core/actions/external_links.hpp"
#include "core/actions/pending_pair_code.hpp"
#include "core/auth/auth_controller.hpp"
#include "core/localization/copy.hpp"
#include "features/bot/domain/bot_imports.hpp"

namespace zelmor {

// The text under an account offered for linking: mode, user name, days left, usage, whether it
// is linked already and whether its usage needs a refresh, joined by " · ".
TextPair offeredAccountSubtitle(const Account& account, bool linked, const QDateTime& now);

// The one Persian line a partly failed link shows in either language: how many accounts were
// added, how many failed, and the first failure's text.
QString linkSummary(int succeeded, int failed, const QString& firstFailure);

// The bot screen's state: signed out, it opens the bot's sign-in link and redeems a one-time
// connection code that was typed or arrived by link; signed in, it offers the user's active
// service accounts with check boxes and links the chosen ones. The page creates it and hands it
// the app's holders; it lives as long as the page.
class BotPageState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zelmor::AuthController* auth READ auth WRITE setAuth NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::ExternalLinks* links READ links WRITE setLinks NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::PendingPairCode* pendingCode READ pendingCode WRITE setPendingCode NOTIFY
                 inputsChanged)
  Q_PROPERTY(bool apiConfigured READ apiConfigured WRITE setApiConfigured NOTIFY inputsChanged)
  // botAccountsProvider (a list of Account), linkedAccountIdsProvider and botImportsProvider.
  Q_PROPERTY(
      zelmor::AsyncStateHolder* accounts READ accounts WRITE setAccounts NOTIFY inputsChanged)
  Q_PROPERTY(
      zelmor::LinkedAccountIds* linkedIds READ linkedIds WRITE setLinkedIds NOTIFY inputsChanged)
  Q_PROPERTY(zelmor::BotImports* imports READ imports WRITE setImports NOTIFY inputsChanged)
  // One map per active service account, in the service's order: id, title, subtitleFa,
  // subtitleEn, checked, linked.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
  Q_PROPERTY(int selectionCount READ selectionCount NOTIFY rowsChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool codeCardShown READ codeCardShown NOTIFY changed)
  Q_PROPERTY(bool botOpened READ botOpened NOTIFY changed)
  // The coded failure of the last action ("LAUNCH_FAILED", "PAIR_FAILED", "LINK_FAILED"),
  // empty when none; for "LINK_FAILED" the text to show is `linkSummary`.
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString linkSummary READ linkSummaryText NOTIFY changed)
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
  // The sign-in state is still being worked out or completed.
  Q_PROPERTY(bool userLoading READ userLoading NOTIFY changed)

 public:
  explicit BotPageState(QObject* parent = nullptr);
  // A screen closed while it links stops the imports, so nothing more is written.
  ~BotPageState() override;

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
  AsyncStateHolder* accounts() const { return accounts_; }
  void setAccounts(AsyncStateHolder* accounts);
  LinkedAccountIds* linkedIds() const { return linkedIds_; }
  void setLinkedIds(LinkedAccountIds* linked);
  BotImports* imports() const { return imports_; }
  void setImports(BotImports* imports);
  const QVariantList& rows() const { return rows_; }
  int selectionCount() const { return int(selection_.size()); }
  const QString& linkSummaryText() const { return linkSummary_; }
  // The ids chosen for linking, in the service's order.
  QStringList selection() const;

  // "Continue in HalZelmor": does nothing while busy.
  Q_INVOKABLE void openBot();
  Q_INVOKABLE void toggleCodeCard();
  // Whether a pairing would run now; the page asks for confirmation only then.
  Q_INVOKABLE bool canPair() const;
  // Redeems the code field (after the user confirmed). Does nothing while busy or when the
  // field holds only white space.
  Q_INVOKABLE void pair();
  // Checks or unchecks an offered account; linked accounts and a busy screen ignore it.
  Q_INVOKABLE void setChecked(const QString& id, bool checked);
  // Links the chosen accounts.
  Q_INVOKABLE void link();

 signals:
  void inputsChanged();
  void changed();
  // The code was redeemed and a user is signed in.
  void paired();
  // Every chosen account was linked: show the accounts.
  void linked();
  // The link could not start or was cut short (another import, another user).
  void linkFailed(const QVariant& error);
  void rowsChanged();

 private:
  QCoro::Task<> runOpenBot();
  QCoro::Task<> runPair(QString code);
  QCoro::Task<> runLink(QStringList ids);
  void rewireLists();
  void recomputeRows();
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

  QPointer<AsyncStateHolder> accounts_;
  QPointer<LinkedAccountIds> linkedIds_;
  QPointer<BotImports> imports_;
  QList<QMetaObject::Connection> listWires_;
  QVariantList rows_;
  QSet<QString> selection_;
  QSet<QString> offered_;
  std::optional<QString> builtFor_;
  QStringList activeOrder_;
  QSet<QString> linkedNow_;
  QString linkSummary_;
  bool cancelOnClose_ = false;
};

}  // namespace zelmor
