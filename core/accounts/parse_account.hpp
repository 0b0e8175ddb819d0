#pragma once

#include <QJsonObject>

#include "core/accounts/account.hpp"

namespace zelmor {

// One service account object as an Account. The fields are read in a fixed order, so an object
// that lacks both a usage unit and an id fails with "Unknown usage unit". Raises FormatError
// ("Invalid response", "Unknown usage unit").
Account parseAccount(const QJsonObject& object, bool isBotSubscription = false);

}  // namespace zelmor
