#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariant>

#include <exception>

#include <qcoro/qcorotask.h>

#include "features/bot/presentation/bot_context.hpp"

namespace zelmor {

// The signed-in bot screen's linking: the user's active service accounts as check-box rows, each
// unlinked one pre-checked once, and "Add selected accounts" through BotImports. The page creates
// it with the feature's context; it lives as long as the page.
class BotLinkState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zelmor::BotContext* context READ context WRITE setContext NOTIFY changed)
  // One map per active account: "id", "title", "linked", "checked".
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
  Q_PROPERTY(int selectedCount READ selectedCount NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  explicit BotLinkState(QObject* parent = nullptr);

  BotContext* context() const { return context_; }
  void setContext(BotContext* context);
  QVariantList rows() const { return rows_; }
  int selectedCount() const { return static_cast<int>(selection_.size()); }
  bool loading() const;
  bool busy() const { return busy_; }

  Q_INVOKABLE void setChecked(const QString& id, bool checked);
  // Links the selection; `linked` when every account was added.
  Q_INVOKABLE void link();

 signals:
  void changed();
  // Only when a row really changed: the page's check boxes are rebuilt on this.
  void rowsChanged();
  void linked();
  // A link failed, as a whole or for some accounts (the first failure, for showSafeError); the
  // selection is then the failed ids.
  void failed(const QVariant& error);

 private:
  QCoro::Task<> runLink(QStringList ids);
  QSet<QString> linkedIds() const;
  QList<Account> activeAccounts() const;
  void refresh();
  void updateRows();

  QPointer<BotContext> context_;
  QSet<QString> selection_;
  QSet<QString> offered_;
  QVariantList rows_;
  bool busy_ = false;
};

}  // namespace zelmor
