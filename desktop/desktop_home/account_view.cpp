#include "desktop/desktop_home/account_view.hpp"

#include "core/accounts/account_texts.hpp"

namespace zelmor {

QVariantMap accountView(const Account& account, const QDateTime& now) {
  const TextPair mode = modeName(account.billingMode);
  const TextPair status = accountStatus(shownStatusWord(account, now));
  const bool metered =
      account.billingMode != BillingMode::unlimited && account.billingMode != BillingMode::live;
  const bool ring = metered && account.usage.total.value_or(0) > 0;
  const std::optional<qint64> days = account.remainingDays(now);
  return {
      {"id", account.id},
      {"title", account.title},
      {"username", account.username.value_or(QString())},
      {"modeKey", billingModeKey(account.billingMode)},
      {"modeFa", mode.persian},
      {"modeEn", mode.english},
      {"statusFa", status.persian},
      {"statusEn", status.english},
      {"ring", ring},
      {"fraction", usageFraction(account).value_or(0.0)},
      {"usedText", amount(account.usage.used, account)},
      {"totalText", amount(account.usage.total, account)},
      {"remainingDays", days ? QVariant(*days) : QVariant(-1)},
      {"date", accountDate(account.termExpiresAt ? account.termExpiresAt : account.cycleExpiresAt)},
      {"canConnect", account.canConnect},
      {"active", account.isActiveAt(now)},
      {"isLocalSubscription", account.isLocalSubscription},
  };
}

}  // namespace zelmor
