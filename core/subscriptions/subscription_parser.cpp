#include "core/subscriptions/subscription_parser.hpp"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUrlQuery>

#include <new>

#include <openssl/evp.h>

#include "core/subscriptions/subscription_failure.hpp"

namespace zelmor {
namespace {

bool isStrippedFromLabel(char32_t c) {
  return c <= 0x1F || c == 0x7F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

qsizetype utf8Length(QStringView text) {
  qsizetype bytes = 0;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    // A surrogate pair is four bytes, two per half; a lone surrogate is written as U+FFFD.
    bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : QChar::isSurrogate(u) ? 2 : 3;
  }
  return bytes;
}

std::optional<qint64> usageValue(QStringView text) {
  static const QRegularExpression digits(QRegularExpression::anchoredPattern(u"[+-]?[0-9]{1,19}"));
  if (!digits.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 value = text.toLongLong(&ok);
  if (!ok || value < 0 || value > 9'007'199'254'740'991) return std::nullopt;
  return value;
}

bool isUuid(const QString& text) {
  static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
      u"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"));
  return pattern.match(text).hasMatch();
}

std::optional<QString> disabledReason(const QUrlQuery& query) {
  const auto value = [&](const QString& key, const QString& absent) {
    return query.hasQueryItem(key) ? query.queryItemValue(key, QUrl::FullyDecoded) : absent;
  };
  std::optional<QString> reason;
  const QString security = value(QStringLiteral("security"), QStringLiteral("none"));
  if (security != u"tls" && security != u"reality") reason = QStringLiteral("unencrypted");
  for (const QString& key : {QStringLiteral("allowInsecure"), QStringLiteral("insecure")}) {
    const QString flag = value(key, QString());
    if (flag == u"1" || flag == u"true") reason = QStringLiteral("insecure_certificate");
  }
  static const QSet<QString> transports{QStringLiteral("tcp"),         QStringLiteral("raw"),
                                        QStringLiteral("ws"),          QStringLiteral("grpc"),
                                        QStringLiteral("httpupgrade"), QStringLiteral("xhttp")};
  if (!transports.contains(value(QStringLiteral("type"), QStringLiteral("tcp")))) {
    reason = QStringLiteral("unsupported_transport");
  }
  if (security == u"reality" && value(QStringLiteral("pbk"), QString()).isEmpty()) {
    reason = QStringLiteral("invalid_reality");
  }
  return reason;
}

}  // namespace

QString stableId(QStringView text) {
  // OpenSSL's digest rather than Qt's: it uses the processor's SHA extensions, and a body at the
  // cap hashes 4 MiB of lines.
  const QByteArray bytes = text.toUtf8();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.constData(), std::size_t(bytes.size()), digest, &length, EVP_sha256(),
                 nullptr) != 1) {
    throw std::bad_alloc();
  }
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 12).toHex());
}

QString cleanLabel(QStringView text, qsizetype limit) {
  // Every character removed here lies in the basic plane, so UTF-16 units can be tested alone.
  QString kept;
  kept.reserve(text.size());
  for (const QChar c : text) {
    if (!isStrippedFromLabel(c.unicode())) kept.append(c);
  }
  kept = kept.trimmed();
  // Keep `limit` code points: a surrogate pair counts once, a lone surrogate once.
  qsizetype units = 0;
  for (qsizetype points = 0; units < kept.size() && points < limit; ++points) {
    const bool pair = kept[units].isHighSurrogate() && units + 1 < kept.size() &&
                      kept[units + 1].isLowSurrogate();
    units += pair ? 2 : 1;
  }
  kept.truncate(units);
  return kept;
}

QUrl subscriptionUrl(const QString& text) {
  if (text.size() > kSubscriptionUrlLimit) throw SubscriptionFailure(QStringLiteral("invalid_url"));
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  const int port = url.port(443);
  if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty() ||
      !url.userInfo().isEmpty() || url.hasFragment() || port < 1 || port > 65535) {
    throw SubscriptionFailure(QStringLiteral("invalid_url"));
  }
  return url;
}

UsageHeader parseUsageHeader(const std::optional<QString>& value) {
  UsageHeader header;
  if (!value) return header;
  for (const QStringView raw : QStringView(*value).split(u';')) {
    const QStringView part = raw.trimmed();
    const auto pieces = part.split(u'=');
    if (pieces.size() != 2) continue;
    const QStringView key = pieces[0];
    std::optional<qint64>* slot = key == u"upload"     ? &header.upload
                                  : key == u"download" ? &header.download
                                  : key == u"total"    ? &header.total
                                  : key == u"expire"   ? &header.expire
                                                       : nullptr;
    if (slot == nullptr) continue;
    if (const auto number = usageValue(pieces[1].trimmed())) *slot = number;
  }
  return header;
}

std::optional<SubscriptionNode> parseNode(const QString& line) {
  if (line.size() > kProfileLineLimit) return std::nullopt;
  QUrl url(line);
  if (!url.isValid() || url.scheme() != u"vless" || url.host().isEmpty()) return std::nullopt;
  const int port = url.port();
  if (port < 1 || port > 65535 || !isUuid(url.userInfo())) return std::nullopt;
  const QUrlQuery query(url);
  const auto items = query.queryItems(QUrl::FullyDecoded);
  QSet<QString> keys;
  for (const auto& item : items) {
    if (keys.contains(item.first)) return std::nullopt;
    keys.insert(item.first);
  }
  SubscriptionNode node;
  node.uri = line;
  node.host = url.host();
  node.port = port;
  node.disabledReason = disabledReason(query);
  node.name = cleanLabel(url.fragment(QUrl::FullyDecoded));
  if (node.name.isEmpty()) node.name = QStringLiteral("Server ") + stableId(line).left(6);
  // Links that differ only in their label are the same node.
  url.setFragment(QStringLiteral(""));
  node.id = QStringLiteral("node_") + stableId(url.toString(QUrl::FullyEncoded));
  return node;
}

ParsedSubscription parseSubscription(const QString& body) {
  if (utf8Length(body) > kSubscriptionBodyLimit) {
    throw SubscriptionFailure(QStringLiteral("too_large"));
  }
  const QStringView trimmed = QStringView(body).trimmed();
  if (trimmed.startsWith(u'<') || trimmed.startsWith(u'{') || trimmed.startsWith(u'[')) {
    throw SubscriptionFailure(QStringLiteral("invalid_content"));
  }
  QString text;
  QStringView source = body;
  if (!body.contains(QStringLiteral("://"))) {
    QByteArray compact;
    compact.reserve(body.size());
    for (const QChar c : body) {
      if (c.isSpace()) continue;
      if (c.unicode() > 0x7F) throw SubscriptionFailure(QStringLiteral("invalid_content"));
      compact.append(char(c.unicode()));
    }
    const auto bytes = decodeBase64Lenient(compact);
    std::optional<QString> decoded = bytes ? decodeUtf8Strict(*bytes) : std::nullopt;
    if (!decoded) throw SubscriptionFailure(QStringLiteral("invalid_content"));
    text = std::move(*decoded);
    source = text;
  }

  QList<QStringView> lines;
  qsizetype start = 0;
  const qsizetype size = source.size();
  for (qsizetype i = 0; i <= size; ++i) {
    if (i < size && source[i] != u'\n' && source[i] != u'\r') continue;
    const QStringView line = source.mid(start, i - start).trimmed();
    if (i + 1 < size && source[i] == u'\r' && source[i + 1] == u'\n') ++i;
    start = i + 1;
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    if (lines.size() == kSubscriptionNodeLimit) {
      throw SubscriptionFailure(QStringLiteral("too_many_nodes"));
    }
    lines.append(line);
  }

  ParsedSubscription parsed;
  QHash<QString, qsizetype> positions;
  for (const QStringView line : lines) {
    auto node = parseNode(line.toString());
    if (!node) {
      ++parsed.unsupportedCount;
      continue;
    }
    // A repeated node takes the later line's label but keeps the first one's place.
    if (const auto seen = positions.constFind(node->id); seen != positions.cend()) {
      parsed.nodes[*seen] = std::move(*node);
    } else {
      positions.insert(node->id, parsed.nodes.size());
      parsed.nodes.append(std::move(*node));
    }
  }
  if (parsed.nodes.isEmpty()) throw SubscriptionFailure(QStringLiteral("no_supported_nodes"));
  return parsed;
}

std::optional<QString> decodeUtf8Strict(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

std::optional<QByteArray> decodeBase64Lenient(QByteArrayView text) {
  while (text.endsWith('=')) text.chop(1);
  if (text.size() % 4 == 1) return std::nullopt;
  bool standard = false;
  bool urlSafe = false;
  for (const char c : text) {
    if (c == '+' || c == '/') {
      standard = true;
    } else if (c == '-' || c == '_') {
      urlSafe = true;
    } else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return std::nullopt;
    }
  }
  if (standard && urlSafe) return std::nullopt;
  QByteArray padded = text.toByteArray();
  padded.append((4 - padded.size() % 4) % 4, '=');
  const auto options = (urlSafe ? QByteArray::Base64UrlEncoding : QByteArray::Base64Encoding) |
                       QByteArray::AbortOnBase64DecodingErrors;
  auto result = QByteArray::fromBase64Encoding(padded, options);
  if (!result) return std::nullopt;
  return std::move(result.decoded);
}

}  // namespace zelmor
