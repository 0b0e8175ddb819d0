#include "core/actions/pending_pair_code.hpp"

#include <utility>

namespace zelmor {

void PendingPairCode::set(const QString& code) {
  code_ = code;
  // Every arrival counts, also the same code twice: the screen shows it again.
  emit changed();
}

std::optional<QString> PendingPairCode::take() {
  auto taken = std::exchange(code_, std::nullopt);
  if (taken) emit changed();
  return taken;
}

void PendingPairCode::clearIf(const QString& code) {
  if (code_ != code) return;
  code_.reset();
  emit changed();
}

}  // namespace zelmor
