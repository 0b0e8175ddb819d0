#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

#include "core/accounts/account.hpp"

namespace zelmor {

// The signed-in user's service accounts.
class AccountRepository {
 public:
  virtual ~AccountRepository() = default;
  // Every account, in the order received.
  virtual QCoro::Task<QList<Account>> list() = 0;
};

}  // namespace zelmor
