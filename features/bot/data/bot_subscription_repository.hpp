#pragma once

#include <QDateTime>
#include <QList>

#include <cstdint>
#include <functional>
#include <memory>

#include "core/api/native_api.hpp"
#include "core/storage/secret_store.hpp"
#include "core/subscriptions/bot_subscription.hpp"
#include "core/subscriptions/subscription_http.hpp"
#include "core/subscriptions/subscription_repository.hpp"

namespace zelmor {

// The bot-linked subscriptions of one user, in the app's main secure-store namespace under
// "bot_subscriptions_v1" as {"owner", "items"}. Writes run one after another; `generation`
// invalidates imports under way (sign-out, new sign-in, pairing, leaving the bot screen).
class BotSubscriptionRepository {
 public:
  static constexpr const char* kStorageKey = "bot_subscriptions_v1";
  using IsCurrent = std::function<bool()>;

  // `guarded` is the guarded client; the repository's own SubscriptionRepository downloads
  // through it and never stores anything.
  BotSubscriptionRepository(std::shared_ptr<NativeApi> api, std::shared_ptr<SecretStore> store,
                            std::shared_ptr<SubscriptionHttp> guarded,
                            std::function<QDateTime()> utcNow);

  // The items stored for `owner`; a value of another owner is deleted and gives no items.
  QCoro::Task<QList<BotSubscription>> load(QString owner);
  QCoro::Task<> clear();
  void cancelPending() { ++generation_; }
  // Links one service account: fetches its subscription source, downloads and stores it.
  // Fails with StateError("SESSION_CHANGED") at any check once the call is no longer valid.
  QCoro::Task<BotSubscription> importAccount(QString owner, QString accountId, IsCurrent isCurrent);
  QCoro::Task<> remove(QString owner, QString accountId);

  std::uint64_t generation() const { return generation_; }
  QDateTime now() const { return utcNow_(); }

 private:
  // Runs `write` after every write queued before it; its failure reaches only its caller.
  QCoro::Task<> queued(std::function<QCoro::Task<>()> write);
  QCoro::Task<QJsonObject> readValue();
  QCoro::Task<> writeValue(QJsonObject value);
  QCoro::Task<> waitForWrites();

  std::shared_ptr<NativeApi> api_;
  std::shared_ptr<SecretStore> store_;
  SubscriptionRepository subscriptions_;
  std::function<QDateTime()> utcNow_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<Completion> lastWrite_;
};

}  // namespace zelmor
