/*
 * Decides from an account's status word and optional expiry times whether it is usable at a moment
 * and how many days remain.
 */
#include "core/accounts/account.hpp"

namespace zelmor {

bool Account::isActiveAt(const QDateTime& t) const {
  if (status != u"active") return false;
  // An expiry equal to t already counts as reached.
  if (termExpiresAt && !(*termExpiresAt > t)) return false;
  if (cycleExpiresAt && !(*cycleExpiresAt > t)) return false;
  return true;
}

std::optional<qint64> Account::remainingDays(const QDateTime& now) const {
  std::optional<QDateTime> end = termExpiresAt;
  // The earlier expiry wins; either one alone is used when the other is absent.
  if (cycleExpiresAt && (!end || *cycleExpiresAt < *end)) end = cycleExpiresAt;
  if (!end) return std::nullopt;
  // Whole seconds, truncated toward zero, then whole days rounded up.
  const qint64 seconds = (end->toMSecsSinceEpoch() - now.toMSecsSinceEpoch()) / 1000;
  if (seconds <= 0) return 0;
  // Rounds up: 1 second gives 1 day, 86401 seconds give 2.
  return (seconds + 86'399) / 86'400;
}

}  // namespace zelmor
