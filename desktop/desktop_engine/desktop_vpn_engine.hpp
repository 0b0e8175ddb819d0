#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "core/async/one_shot.hpp"
#include "core/connection/vpn_engine.hpp"
#include "desktop/desktop_engine/bridge_reply.hpp"
#include "desktop/desktop_engine/desktop_host.hpp"

namespace zelmor {

// VpnEngine on the desktop. Runs no tunnel itself: the first start has the native host launch
// zelmor-desktop-bridge in serve mode, accepts the bridge's call-back on a loopback listener,
// checks its token, and from then on sends the bridge's control requests over that one
// connection. Polls the bridge every second, proves internet access through the tunnel every
// 30 seconds while connected, and publishes everything it learns as snapshots.
//
// The bridge keeps its and the engine's log lines until asked ("log"); this engine asks after
// every start and stop, when a poll shows a new phase and every `logPeriod` while the bridge
// runs, and writes them to the app's log (category zelmor.engine), so the cause of a failure
// inside the engine is in the app's log file.
//
// Everything runs on the app's event loop. `generation` makes a superseded start or poll end
// without publishing.
class DesktopVpnEngine final : public VpnEngine {
  Q_OBJECT

 public:
  struct Timing {
    std::chrono::milliseconds pollPeriod{1000};
    std::chrono::milliseconds checkInterval{30000};
    std::chrono::milliseconds replyTimeout{25000};
    std::chrono::milliseconds launchTimeout{120000};
    std::chrono::milliseconds connectBackTimeout{15000};
    std::chrono::milliseconds authenticationTimeout{3000};
    std::chrono::milliseconds logPeriod{10000};
  };
  struct Options {
    Timing timing;
    // The periodic internet check through the tunnel (verifyTunnelInternet).
    std::function<QCoro::Task<bool>()> verifier;
    std::function<std::chrono::system_clock::time_point()> utcNow = [] {
      return std::chrono::system_clock::now();
    };
  };

  static constexpr qsizetype kMaxLineLength = BridgeLimits::kMaxLineLength;
  static constexpr qsizetype kMaxPayloadLength = 65536;

  DesktopVpnEngine(DesktopHost* host, Options options, QObject* parent = nullptr);
  ~DesktopVpnEngine() override;

  QCoro::Task<> startWithPolicy(ConnectionProfile profile, bool autoReconnect) override;
  QCoro::Task<> stop() override;
  VpnSnapshot snapshot() const override { return lastSnapshot_; }
  bool tunnelReady() const override { return ready_ && bridgeSocket_; }

  // Ends the bridge connection (and with it the bridge and its tunnel) without publishing, and
  // closes the snapshot stream. Also run by the destructor.
  void dispose();

  // The bootstrap file of the launch in progress, if any (tests check that it goes away).
  const QString& bootstrapPath() const { return bootstrapPath_; }

 private:
  struct Launch;

  QCoro::Task<> open();
  QCoro::Task<> launch();
  QCoro::Task<QJsonObject> call(QString method, QJsonObject payload = {});
  void accept(const QJsonObject& data);
  QCoro::Task<> poll();
  // Fetches the bridge's waiting log lines and writes them to the app's log; runs on its own
  // (never awaited), one fetch at a time, and fails quietly when the bridge has gone.
  QCoro::Task<> fetchLog();
  void lost();
  void emitSnapshot(VpnSnapshot snapshot);

  void acceptConnection(QTcpSocket* socket, const std::shared_ptr<Launch>& launch);
  void readLines(QTcpSocket* socket, const std::shared_ptr<Launch>& launch);
  bool handleLine(QTcpSocket* socket, const QByteArray& line,
                  const std::shared_ptr<Launch>& launch);
  void connectionEnded(QTcpSocket* socket);
  void destroySocket(QTcpSocket* socket);
  bool expired(const ConnectionProfile& profile) const;

  DesktopHost* host_;
  Options options_;

  QPointer<QTcpSocket> bridgeSocket_;
  std::map<std::int64_t, std::shared_ptr<OneShot<QJsonObject>>> pendingReplies_;
  std::int64_t nextRequestId_ = 0;
  std::shared_ptr<OneShotSignal> launching_;
  std::shared_ptr<Launch> activeLaunch_;
  std::unique_ptr<QTimer> pollTimer_;
  std::uint64_t generation_ = 0;
  bool starting_ = false;
  bool polling_ = false;
  bool fetchingLog_ = false;
  std::chrono::steady_clock::time_point lastLogFetch_{};
  bool ready_ = false;
  bool autoReconnect_ = true;
  int verifyFailures_ = 0;
  std::chrono::steady_clock::time_point lastVerifiedAt_{};
  VpnSnapshot lastSnapshot_;
  bool closed_ = false;
  bool losing_ = false;
  QString bootstrapPath_;
  // Per accepted connection: bytes of the line not yet complete.
  std::map<QTcpSocket*, QByteArray> partialLines_;
  std::set<QTcpSocket*> authenticated_;
};

}  // namespace zelmor
