// The client's readers of what the bridge sends: control-session lines and replies, and the
// output of probe mode. The fuzz targets run the same functions; these pin their answers.

#include <gtest/gtest.h>

#include <QJsonArray>

#include <limits>

#include "core/errors/format_error.hpp"
#include "desktop/desktop_engine/bridge_reply.hpp"
#include "desktop/desktop_probe_gate/probe_output.hpp"

namespace zelmor {
namespace {

// The wrapper {"x":""} is 8 bytes. A payload of kMaxLineLength - 7 makes a line one byte over the
// limit, which is refused; kMaxLineLength - 8 below fits exactly and is accepted.
TEST(BridgeLines, OnlyOneJsonObjectOfStrictUtf8WithinTheLimitIsALine) {
  EXPECT_TRUE(readBridgeLine(R"({"id":1,"data":{}})"));
  const std::vector<std::pair<const char*, QByteArray>> refused = {
      {"array", "[1,2]"},
      {"text", "\"x\""},
      {"broken", "{\"id\":"},
      {"two objects", "{}{}"},
      {"bad utf-8", "{\"x\":\"\xc3\x28\"}"},
      {"empty", ""},
      {"one character too long",
       "{\"x\":\"" + QByteArray(BridgeLimits::kMaxLineLength - 7, 'a') + "\"}"},
  };
  for (const auto& [name, bytes] : refused) {
    EXPECT_FALSE(readBridgeLine(bytes)) << name;
  }
  EXPECT_TRUE(
      readBridgeLine("{\"x\":\"" + QByteArray(BridgeLimits::kMaxLineLength - 8, 'a') + "\"}"));
}

// A string error becomes errorCode and an object data becomes data. Missing both, a non-object
// data or a non-string error all become IPC_INVALID.
TEST(BridgeLines, AReplyIsItsErrorCodeOrItsDataObjectAndNeitherIsInvalid) {
  const BridgeReply failed = readBridgeReply(QJsonObject{{"id", 7}, {"error", "TUN_FAILED"}});
  EXPECT_EQ(failed.id, 7);
  EXPECT_EQ(failed.errorCode, QStringLiteral("TUN_FAILED"));
  const BridgeReply ok = readBridgeReply(QJsonObject{{"id", 8}, {"data", QJsonObject{{"a", 1}}}});
  EXPECT_FALSE(ok.errorCode);
  EXPECT_EQ(ok.data.value("a"), 1);
  for (const QJsonObject& line : {QJsonObject{{"id", 9}}, QJsonObject{{"id", 9}, {"data", 3}},
                                  QJsonObject{{"id", 9}, {"error", 5}}}) {
    EXPECT_EQ(readBridgeReply(line).errorCode, QStringLiteral("IPC_INVALID"));
  }
  // The id must be a JSON integer; a string or a fraction yields -1.
  EXPECT_EQ(readBridgeReply(QJsonObject{{"id", "7"}, {"data", QJsonObject{}}}).id, -1);
  EXPECT_EQ(readBridgeReply(QJsonObject{{"id", 7.5}, {"data", QJsonObject{}}}).id, -1);
}

// An unknown phase reads as the error phase, and ready is true only for a JSON true. A missing
// server id stays empty and a negative elapsed time becomes zero.
TEST(BridgeLines, ASnapshotNamesAKnownPhaseOrIsAnErrorAndNeverRunsBackwards) {
  const BridgeState state = readBridgeState(QJsonObject{
      {"phase", "connected"}, {"ready", true}, {"server_id", "n1"}, {"elapsed_ms", 1500}});
  EXPECT_TRUE(state.ready);
  EXPECT_EQ(state.snapshot.phase, VpnPhase::connected);
  EXPECT_EQ(state.snapshot.serverId, QStringLiteral("n1"));
  EXPECT_EQ(state.snapshot.elapsed, std::chrono::milliseconds(1500));
  const BridgeState odd =
      readBridgeState(QJsonObject{{"phase", "warping"}, {"ready", "yes"}, {"elapsed_ms", -5}});
  EXPECT_FALSE(odd.ready);
  EXPECT_EQ(odd.snapshot.phase, VpnPhase::error);
  EXPECT_FALSE(odd.snapshot.serverId);
  EXPECT_EQ(odd.snapshot.elapsed, std::chrono::milliseconds(0));
}

TEST(BridgeLines, ALogReplyKeepsItsLimitsAndCountsWhatWasLostWithoutOverflowing) {
  QJsonArray lines;
  for (int i = 0; i < BridgeLimits::kMaxLogLines + 5; ++i) {
    lines.append(QJsonObject{{"level", "info"},
                             {"component", QString(100, 'c')},
                             {"message", QString(5000, 'm') + "\n\tend"}});
  }
  // Lines beyond kMaxLogLines are discarded and counted. Component and message are cut to their
  // length limits.
  const BridgeLog log = readBridgeLog(QJsonObject{{"lines", lines}, {"dropped", 3}});
  ASSERT_EQ(static_cast<qsizetype>(log.lines.size()), BridgeLimits::kMaxLogLines);
  EXPECT_EQ(log.lines.front().component.size(), BridgeLimits::kMaxComponentLength);
  EXPECT_EQ(log.lines.front().message.size(), BridgeLimits::kMaxLogMessageLength);
  // The reported 3 plus the 5 discarded lines.
  EXPECT_EQ(log.dropped, 8);
  const qint64 huge = std::numeric_limits<qint64>::max() - 2;  // five more are beyond the limit
  // The sum would pass the qint64 maximum, so the count saturates there instead of wrapping.
  EXPECT_EQ(readBridgeLog(QJsonObject{{"lines", lines}, {"dropped", huge}}).dropped,
            std::numeric_limits<qint64>::max());
  // A negative reported count reads as zero.
  EXPECT_EQ(readBridgeLog(QJsonObject{{"dropped", -4}}).dropped, 0);
}

// Only the last non-blank line is parsed; trailing empty lines are skipped. Every array element
// yields one entry. Integral numbers are kept, including -1, the large 9007199254740992 and 4.0 as
// 4. Fractions, strings, null and the tested magnitudes 1e19 and 1e300 give nullopt. Input with no
// usable line, no delays array or invalid UTF-8 throws FormatError.
TEST(ProbeOutput, TheLastLineHoldsOneDelayPerPayloadAndOnlyWholeNumbersAreDelays) {
  const ProbeDelays delays = parseProbeOutput(
      "probing...\n{\"delays\":[120,-1,3.5,\"9\",null,1e300,-1e300,1e19,"
      "9007199254740992,4.0]}\n\n");
  const ProbeDelays expected = {
      120,          -1,           std::nullopt, std::nullopt,       std::nullopt,
      std::nullopt, std::nullopt, std::nullopt, 9007199254740992LL, 4};
  EXPECT_EQ(delays, expected);
  const std::vector<std::pair<const char*, QByteArray>> refused = {
      {"empty", ""},
      {"blank lines", "\n\n"},
      {"no delays", "{\"x\":[]}"},
      {"not an array", "{\"delays\":5}"},
      {"bad utf-8", "{\"delays\":[]}\xff"},
      {"array", "[1]"},
  };
  for (const auto& [name, bytes] : refused) {
    EXPECT_THROW(parseProbeOutput(bytes), FormatError) << name;
  }
}

}  // namespace
}  // namespace zelmor
