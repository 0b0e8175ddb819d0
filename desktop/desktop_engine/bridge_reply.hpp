#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

#include "core/connection/vpn_snapshot.hpp"

namespace zelmor {

// Readers of what the bridge sends over the control connection, apart from the socket that
// carries it. Qt Core only, so they can be fuzzed on their own.
struct BridgeLimits {
  static constexpr qsizetype kMaxLineLength = 131072;
  // What one fetched log reply may bring into the app's log; the bridge sends at most 512.
  static constexpr qsizetype kMaxLogLines = 1024;
  static constexpr qsizetype kMaxLogMessageLength = 2048;
  static constexpr qsizetype kMaxComponentLength = 64;
};

// One line without its line feed: strict UTF-8, at most kMaxLineLength characters, one JSON
// object. None for anything else (the connection is then dropped).
std::optional<QJsonObject> readBridgeLine(const QByteArray& bytes);

// A line after authentication is a reply. `id` is -1 when the line has none that is a whole
// number. A text "error" is the failure's code; otherwise "data" must be an object, and a reply
// with neither is "IPC_INVALID" (a success must not read as a snapshot with every field missing).
struct BridgeReply {
  qint64 id = -1;
  std::optional<QString> errorCode;
  QJsonObject data;
};
BridgeReply readBridgeReply(const QJsonObject& line);

// The data of a "start" or "snapshot" reply: the bridge's readiness and the snapshot it shows
// (phase `error` for a phase name this app does not know, elapsed never negative).
struct BridgeState {
  bool ready = false;
  VpnSnapshot snapshot;
};
BridgeState readBridgeState(const QJsonObject& data);

// The data of a "log" reply: at most kMaxLogLines lines, each trimmed to its limits, and how
// many lines were lost on the way (the bridge's count plus the lines beyond the limit; never
// negative, never overflowing).
struct BridgeLogLine {
  QString level;
  QString component;
  QString message;
};
struct BridgeLog {
  std::vector<BridgeLogLine> lines;
  qint64 dropped = 0;
};
BridgeLog readBridgeLog(const QJsonObject& data);

}  // namespace zelmor
