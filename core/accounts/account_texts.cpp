/*
 * Turns an account's fields into the Persian and English texts and the QVariantMap that screens
 * show. Mode and status names come from fixed tables with an Unknown fallback, and accountHeadline
 * combines them through shownStatusWord, so an account whose expiry has passed reads as expired
 * even while its stored status is still "active". The date and amount helpers give "—" for absent
 * values, and usageFraction gives none where a bar has no meaning.
 */
#include "core/accounts/account_texts.hpp"

#include <algorithm>
#include <cmath>

namespace zelmor {

TextPair modeName(BillingMode mode) {
  // No default case, so each enumerator is listed; unknown breaks out to the shared fallback
  // below.
  switch (mode) {
    case BillingMode::quota:
      return {QStringLiteral("حجمی"), QStringLiteral("Quota")};
    case BillingMode::live:
      return {QStringLiteral("مصرف آزاد"), QStringLiteral("Pay as you go")};
    case BillingMode::unlimited:
      return {QStringLiteral("نامحدود"), QStringLiteral("Unlimited")};
    case BillingMode::trial:
      return {QStringLiteral("آزمایشی"), QStringLiteral("Trial")};
    case BillingMode::unknown:
      break;
  }
  return {QStringLiteral("نامشخص"), QStringLiteral("Unknown")};
}

// Only four words are translated; any other status, "unknown" included, shows as Unknown.
TextPair accountStatus(const QString& status) {
  if (status == u"active") return {QStringLiteral("فعال"), QStringLiteral("Active")};
  if (status == u"expired") return {QStringLiteral("منقضی"), QStringLiteral("Expired")};
  if (status == u"suspended") return {QStringLiteral("متوقف"), QStringLiteral("Suspended")};
  if (status == u"disabled") return {QStringLiteral("غیرفعال"), QStringLiteral("Disabled")};
  return {QStringLiteral("نامشخص"), QStringLiteral("Unknown")};
}

QString shownStatusWord(const Account& account, const QDateTime& now) {
  // Only an "active" status is overridden; a "suspended" account past its expiry stays suspended.
  if (account.status == u"active" && !account.isActiveAt(now)) return QStringLiteral("expired");
  return account.status;
}

QVariantMap accountHeadline(const Account& account, const QDateTime& now) {
  const TextPair mode = modeName(account.billingMode);
  const TextPair status = accountStatus(shownStatusWord(account, now));
  // The keys are fixed for QML; a missing username becomes an empty string.
  return {
      {"id", account.id},
      {"title", account.title},
      {"username", account.username.value_or(QString())},
      {"modeKey", billingModeKey(account.billingMode)},
      {"modeFa", mode.persian},
      {"modeEn", mode.english},
      {"statusFa", status.persian},
      {"statusEn", status.english},
  };
}

QString accountDate(const std::optional<QDateTime>& time) {
  if (!time) return QStringLiteral("—");
  // The instant is moved to local time before the date is taken, so a UTC time near midnight can
  // show as the neighbouring day.
  return time->toLocalTime().date().toString(QStringLiteral("yyyy/MM/dd"));
}

QString amount(std::optional<double> value, const Account& account) {
  if (!value) return QStringLiteral("—");
  const double v = *value;
  // Whole values print without decimals, others with one: 12.0 gives "12 GB", 12.34 gives "12.3
  // GB".
  const QString number =
      v == std::floor(v) ? QString::number(v, 'f', 0) : QString::number(v, 'f', 1);
  // The unit always comes from account.usage, whichever figure was passed.
  return number +
         (account.usage.unit == UsageUnit::gib ? QStringLiteral(" GiB") : QStringLiteral(" GB"));
}

std::optional<double> usageFraction(const Account& account) {
  if (account.billingMode == BillingMode::unlimited || account.billingMode == BillingMode::live) {
    return std::nullopt;
  }
  const auto& usage = account.usage;
  // A total of zero, a negative one or NaN gives none, so there is no division by zero; used 12 of
  // total 10 clamps to 1.
  if (!usage.total || !(*usage.total > 0) || !usage.used) return std::nullopt;
  return std::clamp(*usage.used / *usage.total, 0.0, 1.0);
}

TextPair usageExplanation(const Account& account) {
  // Quota, trial and unknown accounts share the default text.
  switch (account.billingMode) {
    case BillingMode::live:
      return {QStringLiteral("هزینه این سرویس بر اساس میزان مصرف محاسبه میشود."),
              QStringLiteral("This service is billed according to usage.")};
    case BillingMode::unlimited:
      return {QStringLiteral("سرویس نامحدود؛ شرایط مصرف منصفانه طبق تعرفه هالزلمور است."),
              QStringLiteral("Unlimited service; fair-use conditions follow your HalZelmor plan.")};
    default:
      return {QStringLiteral(
                  "مصرف از سرویس اشتراک دریافت میشود و ممکن است با ترافیک دستگاه متفاوت باشد."),
              QStringLiteral("Usage comes from your provider and may differ from device traffic.")};
  }
}

QString billingModeKey(BillingMode mode) {
  switch (mode) {
    case BillingMode::unlimited:
      return QStringLiteral("unlimited");
    case BillingMode::quota:
      return QStringLiteral("quota");
    case BillingMode::live:
      return QStringLiteral("live");
    case BillingMode::trial:
      return QStringLiteral("trial");
    case BillingMode::unknown:
      break;
  }
  return QStringLiteral("unknown");
}

}  // namespace zelmor
