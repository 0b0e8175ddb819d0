/*
 * Judges web links from their parsed parts alone; both external and botIntent start from isHttps.
 */
#include "core/actions/link_policy.hpp"

#include <QRegularExpression>

#include "core/auth/auth_links.hpp"

namespace zelmor {

bool LinkPolicy::isHttps(const QUrl& uri) {
  return uri.isValid() && uri.scheme() == u"https" && !uri.host().isEmpty() &&
         uri.port(443) == 443 && uri.userInfo().isEmpty() && !uri.hasFragment();
}

bool LinkPolicy::external(const QUrl& uri) const {
  return isHttps(uri) && allowedHosts_.contains(uri.host());
}

bool LinkPolicy::botIntent(const QUrl& uri) const {
  if (!isHttps(uri) || uri.host() != QLatin1String(kTelegramHost) || botUsername_.isEmpty() ||
      uri.path(QUrl::FullyEncoded) != u'/' + botUsername_) {
    return false;
  }
  static const QRegularExpression start(
      QRegularExpression::anchoredPattern(u"app_[A-Za-z0-9_-]{20,60}"));
  // Exactly one query pair is allowed, so ?start=app_X&ref=y fails even when the start value
  // matches.
  const auto pairs = queryPairs(uri);
  return pairs.size() == 1 && pairs.front().first == u"start" &&
         start.match(pairs.front().second).hasMatch();
}

}  // namespace zelmor
