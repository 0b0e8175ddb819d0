#pragma once

#include <QMetaType>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace zelmor {

// Where a connection stands. The order is part of the contract.
enum class VpnPhase {
  disconnected,
  preparing,
  connecting,
  connected,
  // The tunnel is up but the last periodic internet check failed.
  reconnecting,
  // Reserved for a stop in progress; the desktop engine never reports it.
  disconnecting,
  error,
};

// The phase named exactly by `text` ("connected"); any other text, also in another letter case,
// is `error`, so a bridge that reports something unknown is never taken for connected.
VpnPhase vpnPhaseFromText(const QString& text);
QString vpnPhaseText(VpnPhase phase);

// What the engine last reported, as one immutable value.
struct VpnSnapshot {
  VpnPhase phase = VpnPhase::disconnected;
  std::optional<QString> errorCode;
  std::optional<QString> serverId;
  std::chrono::milliseconds elapsed{0};
  std::uint64_t receivedBytes = 0;
  std::uint64_t sentBytes = 0;

  static VpnSnapshot idle() { return {}; }
  static VpnSnapshot failed(std::optional<QString> code) {
    VpnSnapshot s;
    s.phase = VpnPhase::error;
    s.errorCode = std::move(code);
    return s;
  }
  static VpnSnapshot inPhase(VpnPhase phase, std::optional<QString> serverId) {
    VpnSnapshot s;
    s.phase = phase;
    s.serverId = std::move(serverId);
    return s;
  }

  bool operator==(const VpnSnapshot&) const = default;
};

}  // namespace zelmor

Q_DECLARE_METATYPE(zelmor::VpnSnapshot)
