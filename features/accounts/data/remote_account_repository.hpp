#pragma once

#include <memory>

#include "core/api/native_api.hpp"
#include "features/accounts/data/account_repository.hpp"

namespace zelmor {

// AccountRepository over the service API: GET "accounts" page by page (50 a page, at most 100
// pages), every call authenticated. Raises ApiFailure for transport failures and FormatError
// ("Invalid response", "Unknown usage unit", "Pagination loop", "Too many account pages").
class RemoteAccountRepository final : public AccountRepository {
 public:
  static constexpr int kPageLimit = 100;

  explicit RemoteAccountRepository(std::shared_ptr<NativeApi> api) : api_(std::move(api)) {}

  QCoro::Task<QList<Account>> list() override;

 private:
  std::shared_ptr<NativeApi> api_;
};

}  // namespace zelmor
