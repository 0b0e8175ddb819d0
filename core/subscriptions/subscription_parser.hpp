#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

#include "core/subscriptions/subscription_node.hpp"

// The pure readers of subscription input: addresses, bodies, profile lines and the usage header.
// Qt Core only, so the fuzz build can take them without the rest of the client.
namespace zelmor {

inline constexpr qsizetype kSubscriptionBodyLimit = 4'194'304;
inline constexpr qsizetype kSubscriptionNodeLimit = 500;
inline constexpr qsizetype kSubscriptionUrlLimit = 8'192;
inline constexpr qsizetype kProfileLineLimit = 65'536;

// The first 24 lower-case hexadecimal digits of the SHA-256 of the text's UTF-8 bytes.
QString stableId(QStringView text);

// Without control and direction-override characters, trimmed, at most `limit` code points.
QString cleanLabel(QStringView text, qsizetype limit = 100);

// An acceptable subscription address (https, a host, no user information or fragment, a valid
// port, at most 8,192 characters untrimmed); else SubscriptionFailure("invalid_url").
QUrl subscriptionUrl(const QString& text);

// The figures of a "subscription-userinfo" header; absent keys stay none.
struct UsageHeader {
  std::optional<qint64> upload;
  std::optional<qint64> download;
  std::optional<qint64> total;
  std::optional<qint64> expire;
  friend bool operator==(const UsageHeader&, const UsageHeader&) = default;
};
UsageHeader parseUsageHeader(const std::optional<QString>& value);

// One profile line as a node, or none when it is not a readable vless link.
std::optional<SubscriptionNode> parseNode(const QString& line);

struct ParsedSubscription {
  QList<SubscriptionNode> nodes;
  qsizetype unsupportedCount = 0;
};
// A plain or Base64 list of profile lines. Raises SubscriptionFailure ("too_large",
// "invalid_content", "too_many_nodes", "no_supported_nodes").
ParsedSubscription parseSubscription(const QString& body);

// Strict UTF-8: none when the bytes are not valid UTF-8.
std::optional<QString> decodeUtf8Strict(const QByteArray& bytes);
// Standard or URL-safe Base64 with optional padding; none on any other character.
std::optional<QByteArray> decodeBase64Lenient(QByteArrayView text);

}  // namespace zelmor
