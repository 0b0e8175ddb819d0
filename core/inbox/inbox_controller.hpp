#pragma once

#include <QVariantList>

#include <memory>
#include <optional>

#include "core/accounts/user_scoped_holder.hpp"
#include "core/inbox/inbox_repository.hpp"

namespace zelmor {

// inboxProvider: the loaded pages of the signed-in user's notifications. An empty page, without
// a request, while nobody is signed in; reload() (build) loads the first page again.
class InboxController : public UserScopedHolder<InboxPage> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  // InboxItem::toVariant of each loaded item, in order; empty without a value.
  Q_PROPERTY(QVariantList items READ items NOTIFY stateChanged)
  // The page names a next one.
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY stateChanged)
  // Some loaded notification is unread; false while there is no value.
  Q_PROPERTY(bool unread READ unread NOTIFY stateChanged)
  // A next page is being loaded.
  Q_PROPERTY(bool loadingMore READ loadingMore NOTIFY loadingMoreChanged)

 public:
  InboxController(UserHolder* user, std::shared_ptr<InboxRepository> repository,
                  QObject* parent = nullptr);

  // build: the first page again.
  void reload() override;

  // The next page appended to the loaded ones; nothing without a next cursor. A failure
  // reaches the caller and leaves the state as it was.
  QCoro::Task<> more();
  // Marks the notification read, then loads the first page again. A failure reaches the caller
  // and nothing is reloaded.
  QCoro::Task<> markRead(QString id);

  // For screens: more() and markRead(), their failures reported through requestFailed().
  Q_INVOKABLE void loadMore();
  Q_INVOKABLE void open(const QString& id);

  QVariantList items() const;
  bool hasMore() const { return state().value && state().value->nextCursor.has_value(); }
  bool unread() const;
  bool loadingMore() const { return loadingMore_; }

 signals:
  void loadingMoreChanged();
  // A screen's request (loadMore, open) failed; `error` for showSafeError.
  void requestFailed(const QVariant& error);

 private:
  QCoro::Task<> report(QCoro::Task<> operation);
  void setLoadingMore(bool value);

  std::shared_ptr<InboxRepository> repository_;
  bool loadingMore_ = false;
};

}  // namespace zelmor
