/*
 * Accepts the link only when it parses strictly, passes botIntent and expires after now; an expiry
 * equal to now counts as expired.
 */
#include "core/commerce/checkout_link.hpp"

#include "core/api/json_fields.hpp"
#include "core/errors/format_error.hpp"

namespace zelmor {

QUrl checkoutLink(const QJsonObject& response, const LinkPolicy& policy, const QDateTime& now) {
  const QString text = stringField(response, u"url");
  const std::optional<QDateTime> expiresAt = optionalDate(response.value(u"expires_at"));
  const QUrl link(text, QUrl::StrictMode);
  if (!link.isValid() || !policy.botIntent(link) || !expiresAt || *expiresAt <= now) {
    throw FormatError("Unsafe action");
  }
  return link;
}

}  // namespace zelmor
