#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include <optional>

#include "core/connection/vpn_engine.hpp"

namespace zelmor {

// vpnStateProvider: the engine's snapshots as a state holder. Its value is the latest snapshot
// (none until the first arrives; the engine hands one over at once).
class VpnState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  Q_PROPERTY(QString phase READ phaseText NOTIFY changed)
  Q_PROPERTY(QString errorCode READ errorCode NOTIFY changed)
  Q_PROPERTY(QString serverId READ serverId NOTIFY changed)
  Q_PROPERTY(qint64 elapsedMs READ elapsedMs NOTIFY changed)

 public:
  explicit VpnState(VpnEngine* engine, QObject* parent = nullptr);

  const std::optional<VpnSnapshot>& value() const { return value_; }

  QString phaseText() const;
  QString errorCode() const;
  QString serverId() const;
  qint64 elapsedMs() const;

 signals:
  void changed();

 private:
  std::optional<VpnSnapshot> value_;
};

// vpnStatusProvider: the three values of the latest snapshot that the screens act on; phase
// disconnected with no code and no server while there is none. Signals only when one of the
// three changes, not on every elapsed-time tick.
class VpnStatus : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  Q_PROPERTY(QString phase READ phaseText NOTIFY changed)
  Q_PROPERTY(QString errorCode READ errorCodeText NOTIFY changed)
  Q_PROPERTY(QString serverId READ serverIdText NOTIFY changed)

 public:
  struct Value {
    std::optional<QString> errorCode;
    VpnPhase phase = VpnPhase::disconnected;
    std::optional<QString> serverId;
    bool operator==(const Value&) const = default;
  };

  explicit VpnStatus(VpnState* state, QObject* parent = nullptr);

  const Value& value() const { return value_; }
  QString phaseText() const { return vpnPhaseText(value_.phase); }
  QString errorCodeText() const { return value_.errorCode.value_or(QString()); }
  QString serverIdText() const { return value_.serverId.value_or(QString()); }

 signals:
  void changed();

 private:
  void update();

  QPointer<VpnState> state_;
  Value value_;
};

}  // namespace zelmor
