#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QUrl>

#include "core/actions/link_policy.hpp"

namespace zelmor {

// The link of the service's checkout answer ("url", "expires_at") when it leads to our bot
// (LinkPolicy::botIntent) and has not expired at `now`; else FormatError "Unsafe action"
// ("Invalid response" without a link text).
QUrl checkoutLink(const QJsonObject& response, const LinkPolicy& policy, const QDateTime& now);

}  // namespace zelmor
