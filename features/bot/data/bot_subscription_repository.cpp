/*
 * Keeps one user's bot-linked subscriptions as a single JSON object {"owner", "items"} under
 * kStorageKey in the secret store, and links accounts by fetching their subscription source,
 * downloading it through the inner SubscriptionRepository and storing the result. Every write
 * (clear, the store step of importAccount, remove) goes through queued, which chains each write
 * behind the previous one through lastWrite_, so read-modify-write steps never interleave; load
 * waits for those writes before it reads. importAccount captures generation_ at its start and
 * checks it, with the caller's isCurrent, between its awaited steps, so a clear or cancelPending
 * makes it end with SESSION_CHANGED before it writes.
 */
#include "features/bot/data/bot_subscription_repository.hpp"

#include <QJsonArray>
#include <QJsonDocument>

#include "core/api/json_fields.hpp"
#include "core/errors/state_error.hpp"
#include "core/subscriptions/subscription_failure.hpp"
#include "features/bot/data/subscription_source.hpp"

namespace zelmor {
namespace {

// Stored as UTC ISO text with milliseconds; no time becomes a JSON null rather than a missing key.
QJsonValue nullable(const std::optional<QDateTime>& time) {
  return time ? QJsonValue(time->toUTC().toString(Qt::ISODateWithMs))
              : QJsonValue(QJsonValue::Null);
}

// An item's account id sits at item.account.id; anything that is not a string gives an empty id,
// so such items match only an empty accountId in the filters of importAccount and remove.
QString itemAccountId(const QJsonValue& item) {
  const QJsonValue id = item.toObject().value(u"account").toObject().value(u"id");
  return id.isString() ? id.toString() : QString();
}

}  // namespace

// store is copied into store_ before it is moved into subscriptions_, and utcNow is copied before
// it is moved into utcNow_; both depend on members being initialized in declaration order (store_,
// subscriptions_, utcNow_).
BotSubscriptionRepository::BotSubscriptionRepository(std::shared_ptr<NativeApi> api,
                                                     std::shared_ptr<SecretStore> store,
                                                     std::shared_ptr<SubscriptionHttp> guarded,
                                                     std::function<QDateTime()> utcNow)
    : api_(std::move(api)),
      store_(store),
      subscriptions_(std::move(store), std::move(guarded), utcNow),
      utcNow_(std::move(utcNow)) {}

QCoro::Task<> BotSubscriptionRepository::queued(std::function<QCoro::Task<>()> write) {
  // Swapping in a fresh Completion before waiting makes the next caller queue behind this write at
  // once; e.g. writes A then B: B gets A's Completion as previous and waits on it, while
  // lastWrite_ now holds B's.
  auto previous = std::exchange(lastWrite_, std::make_shared<Completion>());
  auto mine = lastWrite_;
  if (previous) co_await previous->wait();
  try {
    co_await write();
  } catch (...) {
    // Finished on failure too, or every later write would wait forever; the error is rethrown to
    // this caller only.
    mine->finish();
    throw;
  }
  mine->finish();
}

QCoro::Task<> BotSubscriptionRepository::waitForWrites() {
  // The last queued write finishes only after it has waited for the one before it, so waiting on
  // it covers every earlier write.
  if (auto last = lastWrite_) co_await last->wait();
}

// Called only from inside queued writes, so it neither waits for writes nor checks the owner; a
// missing value gives an empty object, while unparsable or non-object text fails with
// storage_invalid.
QCoro::Task<QJsonObject> BotSubscriptionRepository::readValue() {
  QString key = QString::fromLatin1(kStorageKey);
  const auto stored = co_await store_->read(std::move(key));
  if (!stored) co_return QJsonObject{};
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    throw SubscriptionFailure(QStringLiteral("storage_invalid"));
  }
  co_return document.object();
}

QCoro::Task<QList<BotSubscription>> BotSubscriptionRepository::load(QString owner) {
  // Waiting first keeps a load from reading the value halfway through a queued read-modify-write.
  co_await waitForWrites();
  QString key = QString::fromLatin1(kStorageKey);
  const auto stored = co_await store_->read(std::move(key));
  if (!stored) co_return QList<BotSubscription>{};
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    throw SubscriptionFailure(QStringLiteral("storage_invalid"));
  }
  const QJsonObject value = document.object();
  // Also taken when the text parses but is not an object; the clear goes through the queue, and
  // the caller gets an empty list.
  if (!document.isObject() || value.value(u"owner") != QJsonValue(owner)) {
    // Another user's links (or no readable owner) are not kept for this one.
    co_await clear();
    co_return QList<BotSubscription>{};
  }
  QList<BotSubscription> items;
  for (const QJsonObject& object : objectList(value.value(u"items"))) {
    auto item = BotSubscription::fromJson(object);
    // One unreadable item fails the whole load rather than being dropped.
    if (!item) throw SubscriptionFailure(QStringLiteral("storage_invalid"));
    items.append(std::move(*item));
  }
  co_return items;
}

QCoro::Task<> BotSubscriptionRepository::clear() {
  // Bumped before queueing, so an import under way fails its next check and cannot write back what
  // is being cleared.
  ++generation_;
  // Named rather than built inside co_await, where GCC 12 mishandles such temporaries.
  std::function<QCoro::Task<>()> erase = [store = store_] {
    return store->remove(QString::fromLatin1(kStorageKey));
  };
  co_await queued(std::move(erase));
}

QCoro::Task<BotSubscription> BotSubscriptionRepository::importAccount(QString owner,
                                                                      QString accountId,
                                                                      IsCurrent isCurrent) {
  const std::uint64_t generation = generation_;
  const auto check = [this, generation, &isCurrent] {
    if (generation != generation_ || !isCurrent()) throw StateError("SESSION_CHANGED");
  };

  // Checked before the source fetch, after it, inside the queued write before reading and again
  // before writing, and once more before returning.
  check();
  QString path =
      QStringLiteral("accounts/") + pathId(accountId) + QStringLiteral("/subscription-source");
  const QJsonObject response = co_await api_->get(std::move(path));
  const SubscriptionSource source = SubscriptionSource::parse(response, accountId, utcNow_());

  check();
  const QJsonValue title = source.accountObject.value(u"title");
  QString address = source.url.toString(QUrl::FullyEncoded);
  std::optional<QString> name;
  if (title.isString()) name = title.toString();
  const LocalSubscription downloaded =
      co_await subscriptions_.importSubscription(std::move(address), std::move(name));
  const bool usable =
      std::any_of(downloaded.nodes.begin(), downloaded.nodes.end(),
                  [](const SubscriptionNode& node) { return !node.disabledReason; });
  // A download whose every node has a disabledReason is refused, since nothing in it could
  // connect.
  if (!usable) throw SubscriptionFailure(QStringLiteral("no_supported_nodes"));

  // The downloaded subscription is re-keyed under the service account id, given the source's
  // expiry and stripped of traffic figures; re-parsing the edited form fails with storage_invalid
  // if it no longer reads back.
  QJsonObject form = downloaded.toJson();
  form.insert(QStringLiteral("id"), accountId);
  form.insert(QStringLiteral("expires_at"), nullable(source.expiresAt));
  form.insert(QStringLiteral("upload"), QJsonValue::Null);
  form.insert(QStringLiteral("download"), QJsonValue::Null);
  form.insert(QStringLiteral("total"), QJsonValue::Null);
  auto subscription = LocalSubscription::fromJson(form);
  if (!subscription) throw SubscriptionFailure(QStringLiteral("storage_invalid"));
  const BotSubscription linked{source.accountObject, std::move(*subscription)};

  std::function<QCoro::Task<>()> store = [this, check, owner, accountId,
                                          linked]() -> QCoro::Task<> {
    check();
    const QJsonObject value = co_await readValue();
    QJsonArray items;
    // Items of another owner are dropped, not merged. An earlier copy of the same account is
    // replaced, and the new item goes to the end.
    if (value.value(u"owner") == QJsonValue(owner)) {
      for (const QJsonValue& item : value.value(u"items").toArray()) {
        if (itemAccountId(item) != accountId) items.append(item);
      }
    }
    items.append(linked.toJson());
    // A clear or cancelPending during the read stops the write here.
    check();
    const QJsonObject next{{QStringLiteral("owner"), owner}, {QStringLiteral("items"), items}};
    co_await writeValue(next);
  };
  co_await queued(std::move(store));
  // Even after a successful write, a change meanwhile makes the caller get SESSION_CHANGED instead
  // of the item.
  check();
  co_return linked;
}

QCoro::Task<> BotSubscriptionRepository::remove(QString owner, QString accountId) {
  std::function<QCoro::Task<>()> write = [this, owner, accountId]() -> QCoro::Task<> {
    const QJsonObject value = co_await readValue();
    // Another owner's value is left untouched.
    if (value.value(u"owner") != QJsonValue(owner)) co_return;
    QJsonArray items;
    for (const QJsonValue& item : value.value(u"items").toArray()) {
      if (itemAccountId(item) != accountId) items.append(item);
    }
    const QJsonObject next{{QStringLiteral("owner"), owner}, {QStringLiteral("items"), items}};
    co_await writeValue(next);
  };
  co_await queued(std::move(write));
}

QCoro::Task<> BotSubscriptionRepository::writeValue(QJsonObject value) {
  QString key = QString::fromLatin1(kStorageKey);
  QString text = QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact));
  co_await store_->write(std::move(key), std::move(text));
}

}  // namespace zelmor
