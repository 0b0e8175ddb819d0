/*
 * Pins down the VPN contract types: exact text-to-phase parsing, redacted printing of a connection
 * profile on every output path, and how VpnState and VpnStatus follow snapshots published by an
 * engine. A hand-driven engine stores each snapshot and then emits it. The tests read the state
 * straight after publish, with no event processing in between.
 */
#include <gtest/gtest.h>

#include <QDebug>

#include <sstream>

#include "core/connection/vpn_state.hpp"

namespace zelmor::test {
namespace {

// Matching is exact and case-sensitive, so a capital letter, a trailing space or an empty text all
// map to error, the same value as the real "error" phase.
TEST(VpnPhase, TextsMatchExactlyAndAnythingElseIsAnError) {
  const std::vector<std::pair<const char*, VpnPhase>> cases{
      {"disconnected", VpnPhase::disconnected},
      {"preparing", VpnPhase::preparing},
      {"connecting", VpnPhase::connecting},
      {"connected", VpnPhase::connected},
      {"reconnecting", VpnPhase::reconnecting},
      {"disconnecting", VpnPhase::disconnecting},
      {"error", VpnPhase::error},
      {"Connected", VpnPhase::error},
      {"", VpnPhase::error},
      {"connected ", VpnPhase::error},
  };
  for (const auto& [text, phase] : cases) {
    EXPECT_EQ(vpnPhaseFromText(QString::fromLatin1(text)), phase) << text;
  }
}

// Covers all three print paths: std::ostream, QDebug and toString. The text is trimmed because
// QDebug may add spacing, and the user part of the link must appear in none of them.
TEST(ConnectionProfile, PrintsRedactedEverywhere) {
  ConnectionProfile profile;
  profile.serverId = QStringLiteral("srv");
  profile.payload = QStringLiteral("vless://secret-uuid@host:443?security=tls#name");
  std::ostringstream stream;
  stream << profile;
  QString debug;
  QDebug(&debug) << profile;
  for (const QString& text : {QString::fromStdString(stream.str()), debug, profile.toString()}) {
    EXPECT_EQ(text.trimmed(), QStringLiteral("ConnectionProfile([redacted])"));
    EXPECT_FALSE(text.contains(QStringLiteral("secret-uuid")));
  }
  EXPECT_STREQ(ProfileExpired().what(), "Profile expired");
}

// An engine whose snapshots the test sets by hand.
class HandSetEngine : public VpnEngine {
 public:
  QCoro::Task<> startWithPolicy(ConnectionProfile, bool) override { co_return; }
  QCoro::Task<> stop() override { co_return; }
  VpnSnapshot snapshot() const override { return current; }
  bool tunnelReady() const override { return false; }
  // The snapshot is stored before the emit, so a slot that calls snapshot() sees the new value.
  void publish(VpnSnapshot s) {
    current = std::move(s);
    emit snapshotPublished(current);
  }
  VpnSnapshot current;
};

TEST(VpnState, ANewSubscriberGetsTheLatestSnapshotAtOnce) {
  HandSetEngine engine;
  // Published before VpnState exists: the state must take it up when it is built.
  engine.publish(VpnSnapshot::inPhase(VpnPhase::connected, QStringLiteral("a")));
  VpnState state(&engine);
  ASSERT_TRUE(state.value().has_value());
  EXPECT_EQ(state.value()->phase, VpnPhase::connected);
  EXPECT_EQ(state.serverId(), QStringLiteral("a"));
  engine.publish(VpnSnapshot::failed(QStringLiteral("TUNNEL_UNREACHABLE")));
  // A failed snapshot reads as the phase text "error" and carries its code.
  EXPECT_EQ(state.phaseText(), QStringLiteral("error"));
  EXPECT_EQ(state.errorCode(), QStringLiteral("TUNNEL_UNREACHABLE"));
}

TEST(VpnStatus, ChangesOnlyWhenPhaseCodeOrServerChange) {
  HandSetEngine engine;
  VpnState state(&engine);
  VpnStatus status(&state);
  int changes = 0;
  QObject::connect(&status, &VpnStatus::changed, [&] { ++changes; });
  auto connected = VpnSnapshot::inPhase(VpnPhase::connected, QStringLiteral("a"));
  engine.publish(connected);
  EXPECT_EQ(changes, 1);
  // Only elapsed changes here, and that does not count as a status change.
  for (int second = 1; second <= 3; ++second) {
    connected.elapsed = std::chrono::seconds(second);
    engine.publish(connected);
  }
  EXPECT_EQ(changes, 1);
  // A new server id alone is enough for a change.
  engine.publish(VpnSnapshot::inPhase(VpnPhase::connected, QStringLiteral("b")));
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(status.serverIdText(), QStringLiteral("b"));
}

}  // namespace
}  // namespace zelmor::test
