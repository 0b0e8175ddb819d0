#pragma once

#include <QObject>

#include <functional>

#include <qcoro/qcorotask.h>

#include "core/connection/connection_profile.hpp"
#include "core/connection/vpn_snapshot.hpp"

namespace zelmor {

// The app's one interface to whatever runs the tunnel. The connection controller and the
// screens see only this. Failures of start and stop are EngineError (a code), ProfileExpired
// or TimeoutError.
class VpnEngine : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Completes once the tunnel runner answered the start (phase connected) or fails; snapshots
  // pass through preparing and connecting meanwhile, and become error on failure.
  virtual QCoro::Task<> startWithPolicy(ConnectionProfile profile, bool autoReconnect) = 0;
  // Stops any connection; afterwards the snapshot is the idle one.
  virtual QCoro::Task<> stop() = 0;
  // The latest snapshot, without asking anyone.
  virtual VpnSnapshot snapshot() const = 0;
  // True only while the tunnel reports ready and its runner is reachable.
  virtual bool tunnelReady() const = 0;

  // Hands `listener` the latest snapshot at once, then every later one in order, for as long as
  // `context` lives (or until the returned connection is broken).
  QMetaObject::Connection observeState(QObject* context,
                                       std::function<void(const VpnSnapshot&)> listener) {
    listener(snapshot());
    return connect(this, &VpnEngine::snapshotPublished, context, std::move(listener));
  }

 signals:
  void snapshotPublished(const zelmor::VpnSnapshot& snapshot);
};

}  // namespace zelmor
