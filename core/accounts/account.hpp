#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace zelmor {

// How an account is billed; the order is the service's.
enum class BillingMode { quota, live, unlimited, trial, unknown };

enum class UsageUnit { gb, gib };

// Usage figures of an account, all in `unit`.
struct AccountUsage {
  std::optional<double> used;
  std::optional<double> total;
  std::optional<double> remaining;
  UsageUnit unit = UsageUnit::gb;
  std::optional<QDateTime> asOf;
  // The figures may be out of date and should be refreshed before use.
  bool stale = true;

  friend bool operator==(const AccountUsage&, const AccountUsage&) = default;
};

// What the user connects with: a service account, a local subscription ("local_" ids) or a
// bot-linked subscription. Immutable by use: every change builds a new record.
struct Account {
  QString id;
  QString title;
  std::optional<QString> username;
  std::optional<double> monthlyFairUsage;
  std::optional<double> termFairUsage;
  BillingMode billingMode = BillingMode::unknown;
  // "active", "expired", "suspended", "disabled", "unknown" or any other word the service sends.
  QString status;
  AccountUsage usage;
  std::optional<QDateTime> cycleExpiresAt;
  std::optional<QDateTime> termExpiresAt;
  bool canConnect = false;
  bool canRenew = false;
  bool canRefresh = false;
  bool hasReservation = false;
  std::optional<QString> reservationStatus;
  bool isLocalSubscription = false;
  bool isBotSubscription = false;

  // Status "active" exactly and neither expiry reached at `t`.
  bool isActiveAt(const QDateTime& t) const;
  // Whole days (rounded up) until the earlier expiry, 0 once it has passed, none without one.
  std::optional<qint64> remainingDays(const QDateTime& now) const;
  bool usesSubscription() const { return isLocalSubscription || isBotSubscription; }

  friend bool operator==(const Account&, const Account&) = default;
};

}  // namespace zelmor
