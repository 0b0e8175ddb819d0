#pragma once

#include <QDateTime>
#include <QList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "core/actions/link_policy.hpp"
#include "core/api/native_api.hpp"
#include "core/commerce/checkout_link.hpp"
#include "core/commerce/product.hpp"

namespace zelmor {

// The catalogue and checkout links. Payment happens in the service's bot; the app only asks for
// a link that leads there and checks that it really does.
class CommerceRepository {
 public:
  using Clock = std::function<QDateTime()>;
  using KeyMaker = std::function<QString()>;

  // `newKey` makes the idempotency key of each checkout request (randomSecret by default).
  CommerceRepository(std::shared_ptr<NativeApi> api, LinkPolicy policy, Clock utcNow,
                     KeyMaker newKey = {});

  // GET "products" (50 at most): every entry read with Product::fromJson; one bad entry fails
  // the whole list.
  QCoro::Task<QList<Product>> products();

  // The bot link that completes a purchase (a product) or a renewal (an account). Exactly one
  // of the two, else FormatError "Invalid action" without a request. A link that is not one to
  // our bot, or whose expiry is missing or past, fails with "Unsafe action".
  QCoro::Task<QUrl> createIntent(std::optional<QString> accountId,
                                 std::optional<QString> productId);

 private:
  std::shared_ptr<NativeApi> api_;
  LinkPolicy policy_;
  Clock utcNow_;
  KeyMaker newKey_;
};

}  // namespace zelmor
