/*
 * Converts phases to and from their text through one table, so both directions always agree.
 */
#include "core/connection/vpn_snapshot.hpp"

#include <array>
#include <utility>

namespace zelmor {

namespace {

// Both conversions read only this table.
constexpr std::array<std::pair<VpnPhase, const char*>, 7> kPhaseTexts{{
    {VpnPhase::disconnected, "disconnected"},
    {VpnPhase::preparing, "preparing"},
    {VpnPhase::connecting, "connecting"},
    {VpnPhase::connected, "connected"},
    {VpnPhase::reconnecting, "reconnecting"},
    {VpnPhase::disconnecting, "disconnecting"},
    {VpnPhase::error, "error"},
}};

}  // namespace

VpnPhase vpnPhaseFromText(const QString& text) {
  for (const auto& [phase, name] : kPhaseTexts) {
    // Exact, case-sensitive comparison; for example "Connected" matches nothing and yields error.
    if (text == QLatin1String(name)) return phase;
  }
  return VpnPhase::error;
}

QString vpnPhaseText(VpnPhase phase) {
  for (const auto& [candidate, name] : kPhaseTexts) {
    if (candidate == phase) return QString::fromLatin1(name);
  }
  // Reached only for a phase value missing from the table.
  return QStringLiteral("error");
}

}  // namespace zelmor
