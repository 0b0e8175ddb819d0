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
  // Named arguments: GCC 12 destroys temporaries inside a co_await expression twice.
  QString path = QStringLiteral("products");
  const QJsonObject response = co_await api_->get(std::move(path), true, std::move(query));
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
  QString path = QStringLiteral("actions");
  std::optional<QString> key = newKey_();
  const QJsonObject response =
      co_await api_->post(std::move(path), std::move(body), true, std::move(key));
  co_return checkoutLink(response, policy_, utcNow_());
}

}  // namespace zelmor
