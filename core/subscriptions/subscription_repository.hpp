#pragma once

#include <QDateTime>
#include <QList>

#include <functional>
#include <memory>
#include <optional>

#include "core/storage/secret_store.hpp"
#include "core/subscriptions/local_subscription.hpp"
#include "core/subscriptions/subscription_http.hpp"

namespace zelmor {

// Imports subscriptions (from an address or pasted profiles) and keeps a list of them in a
// secure store. Two exist: the local subscriptions' own (namespace "localSubscriptions", the
// ordinary client) and the bot-linked subscriptions' (the app's main namespace, the guarded
// client), which only imports.
class SubscriptionRepository {
 public:
  static constexpr const char* kStorageKey = "local_subscriptions_v1";
  static constexpr const char* kDefaultName = "اشتراک من";

  SubscriptionRepository(std::shared_ptr<SecretStore> store, std::shared_ptr<SubscriptionHttp> http,
                         std::function<QDateTime()> utcNow);

  // The stored list; empty when nothing is stored; SubscriptionFailure("storage_invalid") when
  // the stored value cannot be read.
  QCoro::Task<QList<LocalSubscription>> load();
  // Replaces the stored value with `list`.
  QCoro::Task<> save(QList<LocalSubscription> list);
  // Reads `input` (an address or "vless://" profiles) into a new subscription; stores nothing.
  QCoro::Task<LocalSubscription> importSubscription(
      QString input, std::optional<QString> name = std::nullopt,
      std::optional<LocalSubscription> previous = std::nullopt);

  QDateTime now() const { return utcNow_(); }

 private:
  std::shared_ptr<SecretStore> store_;
  std::shared_ptr<SubscriptionHttp> http_;
  std::function<QDateTime()> utcNow_;
};

// The announced title: the header as it stands, or for "base64:" the rest decoded as Base64
// and UTF-8 (none when either fails).
std::optional<QString> announcedTitle(const std::optional<QByteArray>& header);

}  // namespace zelmor
