/*
 * Parses and checks the links of the sign-in flow: the callback that returns from the bot, the bot
 * link the service hands out, and a typed pairing code. queryPairs decodes a query once into
 * ordered pairs and queryValues filters them by name. Each pattern test goes through matches.
 * validateAuthCallback throws FormatError on any mismatch, while the other two checks answer by
 * their return value.
 */
#include "core/auth/auth_links.hpp"

#include <QRegularExpression>
#include <QUrlQuery>

#include "core/errors/format_error.hpp"

namespace zelmor {

namespace {

// Anchoring makes the pattern cover all of text, so "ab" fails against [a-z] instead of matching
// its first letter.
bool matches(const QString& text, QStringView pattern) {
  const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern.toString()));
  return expression.match(text).hasMatch();
}

}  // namespace

QList<std::pair<QString, QString>> queryPairs(const QUrl& link) {
  QList<std::pair<QString, QString>> pairs;
  if (!link.hasQuery()) return pairs;
  const QUrlQuery query(link);
  for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
    pairs.append({name, value});
  }
  return pairs;
}

QStringList queryValues(const QUrl& link, const QString& name) {
  QStringList values;
  for (const auto& [key, value] : queryPairs(link)) {
    if (key == name) values.append(value);
  }
  return values;
}

AuthorizationCode validateAuthCallback(const QUrl& link, const PendingAuth& pending,
                                       const QDateTime& now) {
  const auto refuse = [] { throw FormatError("Invalid authentication callback"); };
  // An expiry equal to now already refuses.
  if (!(now < pending.expiresAt)) refuse();
  const QUrl& redirect = pending.redirect;
  if (redirect.scheme() != u"https" || !redirect.userInfo().isEmpty() ||
      redirect.host().isEmpty() || redirect.hasQuery() || redirect.hasFragment()) {
    refuse();
  }
  // port(443) gives 443 when no port is set, so an explicit :443 passes and any other port fails
  // on either side.
  if (!link.isValid() || link.scheme() != u"https" || link.host() != redirect.host() ||
      link.path(QUrl::FullyEncoded) != redirect.path(QUrl::FullyEncoded) ||
      !link.userInfo().isEmpty() || link.hasFragment() || link.port(443) != 443 ||
      redirect.port(443) != 443) {
    refuse();
  }
  const auto pairs = queryPairs(link);
  // Three pairs and one non-empty value for each of the three names leave no room for an extra or
  // repeated parameter, in any order.
  if (pairs.size() != 3) refuse();
  for (const QString& name :
       {QStringLiteral("request_id"), QStringLiteral("state"), QStringLiteral("code")}) {
    const QStringList values = queryValues(link, name);
    if (values.size() != 1 || values.front().isEmpty()) refuse();
  }
  if (queryValues(link, QStringLiteral("request_id")).front() != pending.requestId ||
      queryValues(link, QStringLiteral("state")).front() != pending.state) {
    refuse();
  }
  const QString code = queryValues(link, QStringLiteral("code")).front();
  if (!matches(code, u"[A-Za-z0-9_-]{43,128}")) throw FormatError("Invalid authorization code");
  return AuthorizationCode{code};
}

bool isSignInBotLink(const QUrl& link, const QString& botUsername) {
  // The encoded path must be exactly "/" plus the username, so a trailing slash or a further
  // segment fails.
  if (!link.isValid() || link.scheme() != u"https" || link.host() != QLatin1String(kTelegramHost) ||
      link.port(443) != 443 || !link.userInfo().isEmpty() || link.hasFragment() ||
      botUsername.isEmpty() || link.path(QUrl::FullyEncoded) != u'/' + botUsername) {
    return false;
  }
  const auto pairs = queryPairs(link);
  return pairs.size() == 1 && pairs.front().first == u"start" &&
         matches(pairs.front().second, u"app_login_[A-Za-z0-9_-]{20,54}");
}

std::optional<QString> normalizePairCode(const QString& code) {
  QString normalized;
  normalized.reserve(code.size());
  for (QChar c : code) {
    // Example: "ab2c-d3ef gh4k" becomes "AB2CD3EFGH4K", twelve characters that pass.
    if (c.isSpace() || c == u'-') continue;
    normalized.append(c.toUpper());
  }
  if (!matches(normalized, u"[A-HJ-NP-Z2-9]{12}")) return std::nullopt;
  return normalized;
}

}  // namespace zelmor
