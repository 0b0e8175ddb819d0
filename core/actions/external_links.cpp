/*
 * Both openers ask the link policy first and call the launcher only when the policy accepts the
 * link.
 */
#include "core/actions/external_links.hpp"

#include "core/auth/auth_links.hpp"

namespace zelmor {

ExternalLinks::ExternalLinks(LinkPolicy policy, Launcher launcher, QObject* parent)
    : QObject(parent), policy_(std::move(policy)), launcher_(std::move(launcher)) {}

bool ExternalLinks::open(const QUrl& link) {
  return policy_.external(link) && launcher_(link);
}

bool ExternalLinks::openBotLink(const QUrl& link) {
  // A bot link passes either as a checkout intent or when isSignInBotLink accepts it for the
  // policy's bot username.
  const bool ours = policy_.botIntent(link) || isSignInBotLink(link, policy_.botUsername());
  return ours && launcher_(link);
}

}  // namespace zelmor
