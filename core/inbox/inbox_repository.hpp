#pragma once

#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>

#include "core/api/native_api.hpp"
#include "core/inbox/inbox_item.hpp"

namespace zelmor {

// The signed-in user's notifications on the service, 30 a page, every call authenticated.
class InboxRepository {
 public:
  static constexpr int kPageSize = 30;

  InboxRepository(std::shared_ptr<NativeApi> api, InboxActionReader actions,
                  std::function<QDateTime()> utcNow);

  // One page: the first, or the one `cursor` names.
  QCoro::Task<InboxPage> list(std::optional<QString> cursor = std::nullopt);
  // Marks one notification read; FormatError "Invalid identifier" for an unsafe id.
  QCoro::Task<> read(QString id);

 private:
  std::shared_ptr<NativeApi> api_;
  InboxActionReader actions_;
  std::function<QDateTime()> utcNow_;
};

}  // namespace zelmor
