#pragma once

#include <QDateTime>
#include <QVariantMap>
#include <optional>

#include "core/accounts/account.hpp"
#include "core/localization/copy.hpp"

namespace zelmor {

// The texts in which every screen shows an account.
TextPair modeName(BillingMode mode);
// The mode as screens and filters key it: "unlimited", "quota", "live", "trial" or "unknown".
QString billingModeKey(BillingMode mode);
TextPair accountStatus(const QString& status);
// The status word shown: "expired" for an account that says "active" but is not active at `now`.
QString shownStatusWord(const Account& account, const QDateTime& now);
// The fields every account view for QML starts with: id, title, username, the mode's key and
// names and the shown status, each text in both languages.
QVariantMap accountHeadline(const Account& account, const QDateTime& now);
// "—" for none; else the local date as "yyyy/MM/dd".
QString accountDate(const std::optional<QDateTime>& time);
// "—" for none; else the amount (whole, or with one decimal) and " GiB" or " GB".
QString amount(std::optional<double> value, const Account& account);
// used / total within [0, 1]; none for unlimited and live accounts or without figures.
std::optional<double> usageFraction(const Account& account);
TextPair usageExplanation(const Account& account);

}  // namespace zelmor
