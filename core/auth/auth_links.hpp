#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <optional>

#include "core/auth/auth_records.hpp"

namespace zelmor {

// Telegram's public short-link host: the only host a bot link may point to.
inline constexpr char kTelegramHost[] = "t.me";

// Checks a sign-in callback link against the pending sign-in and gives its code. Throws
// FormatError "Invalid authentication callback" or "Invalid authorization code".
AuthorizationCode validateAuthCallback(const QUrl& link, const PendingAuth& pending,
                                       const QDateTime& now);

// A sign-in link to our bot: https://t.me/<bot>?start=app_login_<20-54 safe characters>.
bool isSignInBotLink(const QUrl& link, const QString& botUsername);

// A typed pairing code without white space and "-", in upper case, when it is twelve
// characters of the code alphabet (no I, O, 0 or 1); else nothing.
std::optional<QString> normalizePairCode(const QString& code);

// The values of `name` in the link's query, decoded.
QStringList queryValues(const QUrl& link, const QString& name);

// The query as decoded name/value pairs, in order; a name without "=" has an empty value.
QList<std::pair<QString, QString>> queryPairs(const QUrl& link);

}  // namespace zelmor
