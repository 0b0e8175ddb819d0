#include "core/commerce/commerce_repository.hpp"

#include "core/device/random_secret.hpp"
#include "core/errors/format_error.hpp"

namespace zelmor {

CommerceRepository::CommerceRepository(std::shared_ptr<NativeApi> api, LinkPolicy policy,
                                       Clock utcNow, KeyMaker newKey)
    : api_(std::move(api)),
      policy_(std::move(policy)),
      utcNow_(std::move(utcNow)),
      newKey_(newKey ? std::move(newKey) : KeyMaker(&randomSecret)) {}

QCoro::Task<QList<Product>> CommerceRepository::products() {
  ApiQuery query{{QStringLiteral("limit"), QStringLiteral("50")}};
  const QJsonObject response = co_await api_->get(QStringLiteral("products"), true, query);
  co_return parseProducts(response);
}

QCoro::Task<QUrl> CommerceRepository::createIntent(std::optional<QString> accountId,
                                                   std::optional<QString> productId) {
  if (accountId.has_value() == productId.has_value()) throw FormatError("Invalid action");
  QJsonObject body;
  if (productId) {
    body.insert(QStringLiteral("type"), QStringLiteral("OPEN_PURCHASE"));
    body.insert(QStringLiteral("product_id"), *productId);
  } else {
    body.insert(QStringLiteral("type"), QStringLiteral("OPEN_RENEW"));
    body.insert(QStringLiteral("account_id"), *accountId);
  }
  // A fresh key per call: a retry of the same checkout by the user is a new intent, while the
  // transport's own retries of this request reuse the key.
  const QJsonObject response =
      co_await api_->post(QStringLiteral("actions"), std::move(body), true, newKey_());
  co_return checkoutLink(response, policy_, utcNow_());
}

}  // namespace zelmor
