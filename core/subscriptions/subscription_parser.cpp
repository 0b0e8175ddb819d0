#include "core/subscriptions/subscription_parser.hpp"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <openssl/evp.h>

#include "core/subscriptions/subscription_failure.hpp"

namespace zelmor {
namespace {

bool isStrippedFromLabel(char32_t c) {
  return c <= 0x1F || c == 0x7F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

qsizetype utf8Length(QStringView text) {
  // Eight units at a time with the compiler's vector types: the whole body passes through here.
  // A surrogate pair is four bytes, two per half; a lone surrogate is written as U+FFFD.
  using Units = std::uint16_t __attribute__((vector_size(16)));
  const char16_t* units = text.utf16();
  const qsizetype size = text.size();
  qsizetype extra = 0;
  qsizetype i = 0;
  while (i + 8 <= size) {
    // Each lane gains at most 2 per step: 4,096 steps stay far below its 16-bit limit.
    Units counts{};
    for (int step = 0; step < 4096 && i + 8 <= size; ++step, i += 8) {
      Units u;
      std::memcpy(&u, units + i, sizeof u);
      // A comparison gives an all-ones lane where true; subtracting it counts one.
      counts -= u >= 0x80;
      counts -= (u >= 0x800) & ((u & 0xF800) != 0xD800);
    }
    for (int lane = 0; lane < 8; ++lane) extra += counts[lane];
  }
  for (; i < size; ++i) {
    const unsigned u = units[i];
    extra += (u >= 0x80) + (u >= 0x800 && (u & 0xF800) != 0xD800);
  }
  return size + extra;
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

// The query of a profile link read once: keys decoded, values kept encoded until asked for, so
// long values (padding, public keys) are not decoded for nothing.
class ProfileQuery {
 public:
  // Null when a key repeats: a link that says two things about one setting is refused.
  static std::optional<ProfileQuery> read(const QString& encoded) {
    ProfileQuery query;
    if (encoded.isEmpty()) return query;
    for (const QStringView item : QStringView(encoded).split(u'&')) {
      const qsizetype equals = item.indexOf(u'=');
      const QString key = decode(equals < 0 ? item : item.left(equals));
      const QStringView value = equals < 0 ? QStringView() : item.mid(equals + 1);
      // A hash, not a scan of the earlier keys: a 64 KiB line can hold thousands of them.
      if (query.items_.contains(key)) return std::nullopt;
      query.items_.insert(key, value);
    }
    return query;
  }

  QString value(const QString& key, const QString& absent) const {
    const auto item = items_.constFind(key);
    return item == items_.cend() ? absent : decode(*item);
  }

 private:
  static QString decode(QStringView encoded) {
    return QUrl::fromPercentEncoding(encoded.toLatin1());
  }
  // Decoded keys to views into the encoded query, which outlives this object.
  QHash<QString, QStringView> items_;
};

std::optional<QString> disabledReason(const ProfileQuery& query) {
  std::optional<QString> reason;
  const QString security = query.value(QStringLiteral("security"), QStringLiteral("none"));
  if (security != u"tls" && security != u"reality") reason = QStringLiteral("unencrypted");
  for (const QString& key : {QStringLiteral("allowInsecure"), QStringLiteral("insecure")}) {
    const QString flag = query.value(key, QString());
    if (flag == u"1" || flag == u"true") reason = QStringLiteral("insecure_certificate");
  }
  static const QSet<QString> transports{QStringLiteral("tcp"),         QStringLiteral("raw"),
                                        QStringLiteral("ws"),          QStringLiteral("grpc"),
                                        QStringLiteral("httpupgrade"), QStringLiteral("xhttp")};
  if (!transports.contains(query.value(QStringLiteral("type"), QStringLiteral("tcp")))) {
    reason = QStringLiteral("unsupported_transport");
  }
  if (security == u"reality" && query.value(QStringLiteral("pbk"), QString()).isEmpty()) {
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
  QString name = cleanLabel(url.fragment(QUrl::FullyDecoded));
  // Links that differ only in their label are the same node.
  url.setFragment(QStringLiteral(""));
  const QString canonical = url.toString(QUrl::FullyEncoded);
  // The query as the canonical form writes it (between the first "?" and the emptied label's
  // "#"): taken from there rather than encoded once more.
  const qsizetype mark = canonical.indexOf(u'?');
  const QString encodedQuery =
      mark < 0 ? QString() : canonical.mid(mark + 1, canonical.size() - 1 - (mark + 1));
  const auto query = ProfileQuery::read(encodedQuery);
  if (!query) return std::nullopt;
  SubscriptionNode node;
  node.uri = line;
  node.host = url.host();
  node.port = port;
  node.disabledReason = disabledReason(*query);
  node.name = name.isEmpty() ? QStringLiteral("Server ") + stableId(line).left(6) : std::move(name);
  node.id = QStringLiteral("node_") + stableId(canonical);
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
  const qsizetype size = source.size();
  // Lines end at "\n", "\r" or "\r\n". The next of each is found with Qt's vectorised search
  // and kept until passed, so a body without one of them is scanned for it once.
  qsizetype feed = -1;
  qsizetype carriageReturn = -1;
  const auto nextOf = [&](char16_t c, qsizetype& cached, qsizetype from) {
    if (cached < from) {
      cached = source.indexOf(c, from);
      if (cached < 0) cached = size;
    }
    return cached;
  };
  for (qsizetype start = 0; start <= size;) {
    const qsizetype end =
        std::min(nextOf(u'\n', feed, start), nextOf(u'\r', carriageReturn, start));
    const QStringView line = source.sliced(start, end - start).trimmed();
    const bool crlf = end + 1 < size && source[end] == u'\r' && source[end + 1] == u'\n';
    start = end + (crlf ? 2 : 1);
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
