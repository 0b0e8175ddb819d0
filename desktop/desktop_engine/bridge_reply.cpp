/*
 * Turns what the bridge sends into JSON objects, and then into replies, state snapshots and log
 * batches. readBridgeLine filters raw bytes by size, UTF-8 validity and JSON shape.
 * readBridgeReply splits an object into an id plus an error code or a data object. The other two
 * readers clamp negative numbers to zero and cut strings to fixed lengths.
 */
#include "desktop/desktop_engine/bridge_reply.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>
#include <chrono>
#include <limits>

namespace zelmor {

std::optional<QJsonObject> readBridgeLine(const QByteArray& bytes) {
  // A UTF-8 character takes at most 4 bytes: longer input cannot be a line within the limit.
  if (bytes.size() > BridgeLimits::kMaxLineLength * 4) return std::nullopt;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(bytes);
  // The limit counts UTF-16 code units after decoding, so a character outside the Basic
  // Multilingual Plane counts twice.
  if (decoder.hasError() || text.size() > BridgeLimits::kMaxLineLength) return std::nullopt;
  QJsonParseError parseError{};
  // The JSON is parsed from the original bytes; the decoded text serves only to check encoding and
  // length.
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  return document.object();
}

BridgeReply readBridgeReply(const QJsonObject& line) {
  BridgeReply reply;
  // toInteger gives -1 for an id that is missing, fractional or not a number.
  reply.id = line.value(QStringLiteral("id")).toInteger(-1);
  const QJsonValue error = line.value(QStringLiteral("error"));
  const QJsonValue data = line.value(QStringLiteral("data"));
  // A text error wins even when a data object is also present.
  if (error.isString()) {
    reply.errorCode = error.toString();
  } else if (data.isObject()) {
    reply.data = data.toObject();
  } else {
    reply.errorCode = QStringLiteral("IPC_INVALID");
  }
  return reply;
}

BridgeState readBridgeState(const QJsonObject& data) {
  BridgeState state;
  state.ready = data.value(QStringLiteral("ready")).toBool(false);
  state.snapshot.phase = vpnPhaseFromText(data.value(QStringLiteral("phase")).toString());
  const QString serverId = data.value(QStringLiteral("server_id")).toString();
  // An empty or missing server_id leaves the snapshot's serverId unset.
  if (!serverId.isEmpty()) state.snapshot.serverId = serverId;
  state.snapshot.elapsed = std::chrono::milliseconds(
      std::max<qint64>(0, data.value(QStringLiteral("elapsed_ms")).toInteger(0)));
  return state;
}

BridgeLog readBridgeLog(const QJsonObject& data) {
  BridgeLog log;
  const QJsonArray lines = data.value(QStringLiteral("lines")).toArray();
  // With 1500 lines received, 1024 are kept and 476 count toward dropped.
  const qsizetype kept = std::min(lines.size(), BridgeLimits::kMaxLogLines);
  log.lines.reserve(static_cast<std::size_t>(kept));
  for (qsizetype i = 0; i < kept; ++i) {
    const QJsonObject line = lines.at(i).toObject();
    // Level is cut to 16 characters; component and message are cut to their limits before
    // simplified collapses whitespace, so they may end up shorter.
    log.lines.push_back({line.value(QStringLiteral("level")).toString().left(16),
                         line.value(QStringLiteral("component"))
                             .toString()
                             .left(BridgeLimits::kMaxComponentLength)
                             .simplified(),
                         line.value(QStringLiteral("message"))
                             .toString()
                             .left(BridgeLimits::kMaxLogMessageLength)
                             .simplified()});
  }
  // Both counts come from the bridge; their sum saturates instead of wrapping.
  const qint64 reported = std::max<qint64>(0, data.value(QStringLiteral("dropped")).toInteger(0));
  const qint64 beyond = lines.size() - kept;
  // For example, a reported 10 with 476 lines beyond the limit gives 486.
  log.dropped = reported > std::numeric_limits<qint64>::max() - beyond
                    ? std::numeric_limits<qint64>::max()
                    : reported + beyond;
  return log;
}

}  // namespace zelmor
