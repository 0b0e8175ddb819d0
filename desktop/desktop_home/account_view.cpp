/*
 * Turns one account into the QVariantMap that QML draws, adding usage, dates and state to the
 * headline map.
 */
#include "desktop/desktop_home/account_view.hpp"

#include "core/accounts/account_texts.hpp"

namespace zelmor {

QVariantMap accountView(const Account& account, const QDateTime& now) {
  const bool metered =
      account.billingMode != BillingMode::unlimited && account.billingMode != BillingMode::live;
  // A ring applies only to metered modes with a positive total; a missing total counts as 0, so it
  // gets no ring.
  const bool ring = metered && account.usage.total.value_or(0) > 0;
  const std::optional<qint64> days = account.remainingDays(now);
  QVariantMap view = accountHeadline(account, now);
  // These keys overwrite any of the same name in the headline map; the term's expiry is used over
  // the cycle's.
  view.insert(QVariantMap{
      {"ring", ring},
      {"fraction", usageFraction(account).value_or(0.0)},
      {"usedText", amount(account.usage.used, account)},
      {"totalText", amount(account.usage.total, account)},
      {"remainingDays", days ? QVariant(*days) : QVariant(-1)},
      {"date", accountDate(account.termExpiresAt ? account.termExpiresAt : account.cycleExpiresAt)},
      {"canConnect", account.canConnect},
      {"active", account.isActiveAt(now)},
      {"isLocalSubscription", account.isLocalSubscription},
  });
  return view;
}

}  // namespace zelmor
