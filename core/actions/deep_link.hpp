#pragma once

#include <QString>
#include <QUrl>
#include <variant>

namespace zelmor {

// What a link handed over by the operating system turned out to be.
struct IgnoredLink {};
struct SignInCallbackLink {
  QUrl link;  // in its https form
};
struct PairCodeLink {
  QString code;
};
using DeepLink = std::variant<IgnoredLink, SignInCallbackLink, PairCodeLink>;

// Checks a link against the sign-in callback address: the custom-scheme form
// ("zelmor://auth/callback?...") is turned into the https address first; only links to the
// callback's origin and path count, and a pairing link only with exactly one well-formed code.
DeepLink classifyDeepLink(const QUrl& link, const QUrl& callback);

}  // namespace zelmor
