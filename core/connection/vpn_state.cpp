/*
 * Keeps the engine's latest snapshot for the screens and reduces it to the three fields that drive
 * status changes.
 */
#include "core/connection/vpn_state.hpp"

namespace zelmor {

VpnState::VpnState(VpnEngine* engine, QObject* parent) : QObject(parent) {
  // observeState calls the listener at once, so value_ is set before the constructor returns.
  engine->observeState(this, [this](const VpnSnapshot& snapshot) {
    value_ = snapshot;
    emit changed();
  });
}

QString VpnState::phaseText() const {
  // Before any snapshot arrives, the phase reads as disconnected.
  return vpnPhaseText(value_ ? value_->phase : VpnPhase::disconnected);
}
QString VpnState::errorCode() const {
  return value_ ? value_->errorCode.value_or(QString()) : QString();
}
QString VpnState::serverId() const {
  return value_ ? value_->serverId.value_or(QString()) : QString();
}
qint64 VpnState::elapsedMs() const {
  return value_ ? value_->elapsed.count() : 0;
}

VpnStatus::VpnStatus(VpnState* state, QObject* parent) : QObject(parent), state_(state) {
  connect(state, &VpnState::changed, this, &VpnStatus::update);
  update();
}

// Compares only the three fields, so a snapshot that differs only in elapsed time or byte counts
// emits nothing.
void VpnStatus::update() {
  Value next;
  // state_ is a QPointer: once the state is gone, the value falls back to the default.
  if (state_ && state_->value()) {
    const auto& snapshot = *state_->value();
    next = Value{snapshot.errorCode, snapshot.phase, snapshot.serverId};
  }
  if (next == value_) return;
  value_ = std::move(next);
  emit changed();
}

}  // namespace zelmor
