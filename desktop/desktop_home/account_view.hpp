#pragma once

#include <QDateTime>
#include <QVariantMap>

#include "core/accounts/account.hpp"

namespace zelmor {

// An account as the home and the accounts screen draw it, for QML: both languages of every
// text, so that a language change needs no new map.
//   id, title, username, modeKey ("unlimited", "quota", "live", "trial", "unknown"),
//   modeFa/modeEn, statusFa/statusEn, ring (a usage ring or bar applies), fraction, usedText,
//   totalText, remainingDays (-1 for none), date, canConnect, active.
QVariantMap accountView(const Account& account, const QDateTime& now);

}  // namespace zelmor
