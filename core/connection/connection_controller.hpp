#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/accounts/account.hpp"
#include "core/accounts/server.hpp"
#include "core/async/async_state_holder.hpp"
#include "core/remote_config/remote_config.hpp"
#include "core/subscriptions/local_subscription.hpp"
#include "core/connection/desktop_probe_gate.hpp"
#include "core/connection/measured_latency.hpp"
#include "core/connection/vpn_engine.hpp"

namespace zelmor {

// connectionAttemptProvider: which candidate is being tried, as "2 / 5", or none.
class ConnectionAttempt : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  Q_PROPERTY(QString text READ text NOTIFY changed)

 public:
  using QObject::QObject;
  const std::optional<QString>& value() const { return value_; }
  QString text() const { return value_.value_or(QString()); }
  void set(int position, int count);
  void clear();

 signals:
  void changed();

 private:
  std::optional<QString> value_;
};

// connectionProvider: the state behind the connect control. `connect` picks the account and
// the servers, starts each candidate through the engine, waits for the tunnel and proves
// internet access through it before it reports success; in smart mode it ranks servers by
// fresh latencies, tries up to ten and remembers failures so failing servers sink.
// `disconnect` stops the engine and makes a running connect end quietly.
//
// State: idle, busy (`loading`) or failed with the last operation's error. `attemptSerial`
// guards every step: an operation that is no longer the latest ends without touching it.
class ConnectionController : public AsyncStateHolder {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")

 public:
  struct Timing {
    std::chrono::milliseconds readinessLimit{15000};
    std::chrono::milliseconds readinessPoll{200};
    std::chrono::milliseconds verifyRetryDelay{400};
    std::chrono::milliseconds nextCandidateDelay{350};
  };

  // The rest of the app as the controller sees it; the graph wires the real holders, tests
  // fake any of them.
  struct Dependencies {
    VpnEngine* engine = nullptr;
    DesktopProbeGate* probeGate = nullptr;
    std::function<QCoro::Task<bool>()> verifier;
    // The selected account of the merged list, if any.
    std::function<std::optional<Account>()> selectedAccount;
    // Refreshes a bot-linked account's import, then gives the account parsed again from its
    // subscription (none when it is gone).
    std::function<QCoro::Task<std::optional<Account>>(Account)> refreshBotAccount;
    // The remote configuration: reloaded from the service, or the current one.
    std::function<QCoro::Task<std::optional<RemoteConfig>>(bool reload)> remoteConfig;
    // The local subscriptions, or the bot-linked ones.
    std::function<QCoro::Task<QList<LocalSubscription>>(bool local)> subscriptions;
    // The servers of the selected account, once loaded.
    std::function<QCoro::Task<std::vector<Server>>()> accountServers;
    std::function<std::optional<Server>()> selectedServer;
    std::function<void(const QString&)> selectServer;
    // Latency probing of the selected account's servers.
    std::function<bool()> latencyRefreshRunning;
    std::function<Measurements()> measurements;
    std::function<QCoro::Task<>(std::vector<Server>, int reachableTarget)> refreshLatencies;
    std::function<bool()> autoReconnect;
    std::function<bool()> signedIn;
    std::function<std::chrono::system_clock::time_point()> utcNow = [] {
      return std::chrono::system_clock::now();
    };
    Timing timing;
  };

  static constexpr int kMaxCandidates = 10;
  static constexpr qint64 kAppVersionCode = 20;

  ConnectionController(Dependencies dependencies, ConnectionAttempt* attempt,
                       QObject* parent = nullptr);

  // For screens; the outcome is the state.
  Q_INVOKABLE void connectVpn(bool smart) { connect(smart); }
  Q_INVOKABLE void disconnectVpn() { disconnect(); }

  QCoro::Task<> connect(bool smart);
  QCoro::Task<> disconnect();

  bool loading() const override { return busy_; }
  bool hasValue() const override { return !busy_ && !error_; }
  std::exception_ptr error() const override { return error_; }

  const QHash<QString, int>& failureCounts() const { return failureCounts_; }

 private:
  struct Ending {};  // a newer operation took over: end without touching the state

  QCoro::Task<> connectBody(bool smart, std::uint64_t serial, std::function<void()>& release);
  QCoro::Task<> attempt(const Server& server, const Account& account,
                        const std::optional<LocalSubscription>& subscription, std::uint64_t serial,
                        bool local);
  bool current(std::uint64_t serial, const QString& accountId, bool local) const;
  void requireCurrent(std::uint64_t serial, const QString& accountId, bool local) const;
  std::vector<Server> rank(std::vector<Server> pool) const;
  static std::vector<Server> interleaveByTransport(const std::vector<Server>& ranked,
                                                   const std::optional<LocalSubscription>& sub);
  void setState(bool busy, std::exception_ptr error);

  Dependencies deps_;
  QPointer<ConnectionAttempt> attempt_;
  std::uint64_t attemptSerial_ = 0;
  QHash<QString, int> failureCounts_;
  bool busy_ = false;
  std::exception_ptr error_;
};

}  // namespace zelmor
