/*
 * Classifies a link handed to the app against the sign-in callback address, rewriting the
 * custom-scheme callback into its https form first.
 */
#include "core/actions/deep_link.hpp"

#include <QRegularExpression>

#include "core/auth/auth_links.hpp"

namespace zelmor {

namespace {

bool sameOrigin(const QUrl& a, const QUrl& b) {
  // Both ports default to 443, so an explicit :443 matches an address with no port.
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port(443) == b.port(443);
}

}  // namespace

DeepLink classifyDeepLink(const QUrl& incoming, const QUrl& callback) {
  QUrl link = incoming;
  if (link.scheme() == u"zelmor" && link.host() == u"auth" && link.path() == u"/callback" &&
      link.userInfo().isEmpty() && link.port() == -1) {
    QUrl https = callback;
    https.setQuery(link.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (link.hasFragment()) https.setFragment(link.fragment(QUrl::FullyEncoded), QUrl::StrictMode);
    link = https;
  }
  if (!link.isValid() || link.scheme() != u"https" || !sameOrigin(link, callback) ||
      link.path(QUrl::FullyEncoded) != callback.path(QUrl::FullyEncoded)) {
    return IgnoredLink{};
  }
  const auto pairs = queryPairs(link);
  const bool hasPairCode = std::any_of(pairs.begin(), pairs.end(),
                                       [](const auto& p) { return p.first == u"pair_code"; });
  if (!hasPairCode) return SignInCallbackLink{link};

  static const QRegularExpression code(
      QRegularExpression::anchoredPattern(u"[A-HJ-NP-Z2-9-]{12,14}"));
  // Example: ?pair_code=ABCD-EFGH-JK passes with 12 allowed characters. A second parameter, a
  // fragment, or any I, O, 0 or 1 makes the link ignored.
  if (link.hasFragment() || pairs.size() != 1 || !code.match(pairs.front().second).hasMatch()) {
    return IgnoredLink{};
  }
  return PairCodeLink{pairs.front().second};
}

}  // namespace zelmor
