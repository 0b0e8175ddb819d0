// Subscription input readers: addresses, labels, the usage header, profile lines and bodies.
#include <gtest/gtest.h>

#include <QStringList>

#include "core/subscriptions/subscription_failure.hpp"
#include "core/subscriptions/subscription_parser.hpp"
#include "tests/client/accounts/subscription_samples.hpp"

namespace zelmor {
namespace {

using test::profileLine;

// Returns the code of a SubscriptionFailure the action throws, or nothing when it returns
// normally. Any other exception leaves failureOf uncaught and fails the test.
std::optional<QString> failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const SubscriptionFailure& failure) {
    return failure.code();
  }
  return std::nullopt;
}

TEST(StableId, IsTheFirst24HexDigitsOfSha256) {
  // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
  EXPECT_EQ(stableId(u"abc"), QStringLiteral("ba7816bf8f01cfea414140de"));
}

TEST(CleanLabel, RemovesControlAndDirectionCharactersAndCountsCodePoints) {
  // The input removes a C0 control, DEL, and the direction characters U+202E and U+2067, then
  // trims the outer spaces.
  EXPECT_EQ(cleanLabel(u"  a\u0001b\u202Ec\u2067d\u007F  "), QStringLiteral("abcd"));
  const QString flags = QStringLiteral("🇩🇪🇫🇷🇮🇷");  // 6 code points, 12 UTF-16 units
  // The limit counts code points: 4 code points are two flags, eight UTF-16 units. The cut never
  // splits a flag's surrogate pairs.
  EXPECT_EQ(cleanLabel(flags, 4), QStringLiteral("🇩🇪🇫🇷"));
  // Without a limit, labels are cut to 100 characters.
  EXPECT_EQ(cleanLabel(QString(150, u'x')).size(), 100);
}

TEST(SubscriptionUrl, AcceptsOnlyPlainHttpsAddresses) {
  struct Case {
    QString text;
    bool accepted;
  };
  // Surrounding spaces and an explicit port are accepted. Refused are: another scheme, user info,
  // a fragment, an empty host, and port 0.
  const QList<Case> cases{
      {QStringLiteral("https://sub.example.com/s/abc?x=1"), true},
      {QStringLiteral("  https://sub.example.com:8443/s  "), true},
      {QStringLiteral("http://sub.example.com/s"), false},
      {QStringLiteral("https://user:pw@sub.example.com/s"), false},
      {QStringLiteral("https://sub.example.com/s#frag"), false},
      {QStringLiteral("https:///nohost"), false},
      {QStringLiteral("vless://x@y:1"), false},
      {QStringLiteral("https://sub.example.com:0/s"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!failureOf([&] { subscriptionUrl(c.text); }).has_value(), c.accepted)
        << c.text.toStdString();
  }
  // 8,193 characters fail even though the trimmed text is a valid address.
  const QString padded = QStringLiteral("https://sub.example.com/s") + QString(8193 - 25, u' ');
  ASSERT_EQ(padded.size(), 8193);
  EXPECT_EQ(failureOf([&] { subscriptionUrl(padded); }), QStringLiteral("invalid_url"));
  EXPECT_FALSE(failureOf([&] { subscriptionUrl(padded.chopped(1)); }));
}

TEST(UsageHeader, ReadsKnownKeysWithinRange) {
  // Parts are split on ';'. "download " keeps its trailing space and matches no key. `total` is
  // 2^53 - 1, which is accepted, and `expire` is 2^53, which is refused. `x=1`, "broken" and
  // "a=b=c" are skipped without failing the header.
  const UsageHeader header = parseUsageHeader(QStringLiteral(
      "upload=100; download = 200;total=9007199254740991; expire=9007199254740992; x=1; "
      "upload=150;broken;a=b=c"));
  EXPECT_EQ(header.upload, 150);             // a later part overwrites an earlier one
  EXPECT_EQ(header.download, std::nullopt);  // "download " is not the key "download"
  EXPECT_EQ(header.total, 9007199254740991);
  EXPECT_EQ(header.expire, std::nullopt);  // past 2^53 - 1
  EXPECT_EQ(parseUsageHeader(std::nullopt), UsageHeader{});
  // A negative number and "1e3" are dropped key by key, while `expire=0` is kept, so zero is in
  // range.
  EXPECT_EQ(parseUsageHeader(QStringLiteral("upload=-1;total=1e3;expire=0")).expire, 0);
  // With every value dropped, the result equals an empty header.
  EXPECT_EQ(parseUsageHeader(QStringLiteral("upload=-1;total=1e3")), UsageHeader{});
}

TEST(ParseNode, DecidesTheDisabledReasonInOrder) {
  struct Case {
    QString query;
    std::optional<QString> reason;
  };
  // Every case still parses to a node, and only the disabled reason differs. "TLS" in capitals
  // counts as unencrypted, so the value is matched as written. In the kcp case with allowInsecure,
  // the transport reason is reported ahead of the certificate reason. Both REALITY refusals lack a
  // usable pbk.
  const QList<Case> cases{
      {QStringLiteral("security=tls&type=ws"), std::nullopt},
      {QStringLiteral("security=reality&pbk=abc&type=grpc"), std::nullopt},
      {QStringLiteral("type=tcp"), QStringLiteral("unencrypted")},
      {QStringLiteral("security=TLS"), QStringLiteral("unencrypted")},
      {QStringLiteral("security=tls&allowInsecure=1"), QStringLiteral("insecure_certificate")},
      {QStringLiteral("security=tls&insecure=true"), QStringLiteral("insecure_certificate")},
      {QStringLiteral("security=tls&allowInsecure=1&type=kcp"),
       QStringLiteral("unsupported_transport")},
      {QStringLiteral("security=reality&type=kcp"), QStringLiteral("invalid_reality")},
      {QStringLiteral("security=reality&pbk="), QStringLiteral("invalid_reality")},
  };
  for (const Case& c : cases) {
    const auto node = parseNode(profileLine(1, c.query, QStringLiteral("label")));
    ASSERT_TRUE(node) << c.query.toStdString();
    EXPECT_EQ(node->disabledReason, c.reason) << c.query.toStdString();
  }
}

TEST(ParseNode, RefusesLinesThatAreNotVlessProfiles) {
  const QString uuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
  // The refused lines are: a non-vless scheme, a missing port, a user that is not a UUID, a
  // repeated `type` key, an empty host, and a query over 65,536 characters.
  const QStringList refused{
      QStringLiteral("vmess://") + uuid + QStringLiteral("@h.example:443"),
      QStringLiteral("vless://") + uuid + QStringLiteral("@h.example"),  // no port
      QStringLiteral("vless://not-a-uuid@h.example:443"),
      QStringLiteral("vless://") + uuid + QStringLiteral("@h.example:443?type=ws&type=tcp"),
      QStringLiteral("vless://") + uuid + QStringLiteral("@:443"),
      QStringLiteral("vless://") + uuid + QStringLiteral("@h.example:443?x=") +
          QString(65536, u'a'),
  };
  // The failure message prints only the first 80 characters, because the last line is over 65,000
  // characters long.
  for (const QString& line : refused) EXPECT_FALSE(parseNode(line)) << line.left(80).toStdString();
}

TEST(ParseNode, LabelsAndIds) {
  const auto labelled = parseNode(profileLine(7, QStringLiteral("security=tls"),
                                              QStringLiteral("%F0%9F%87%A9%F0%9F%87%AA%20Berlin")));
  ASSERT_TRUE(labelled);
  // The percent-encoded label decodes to a flag and " Berlin".
  EXPECT_EQ(labelled->name, QStringLiteral("🇩🇪 Berlin"));
  EXPECT_EQ(labelled->host, QStringLiteral("node7.example.net"));
  EXPECT_EQ(labelled->port, 443);
  EXPECT_TRUE(labelled->id.startsWith(u"node_"));
  // The id is "node_" followed by 24 hex digits, and relabelling leaves it unchanged, so the label
  // is not part of it.
  EXPECT_EQ(labelled->id.size(), 5 + 24);
  const auto relabelled =
      parseNode(profileLine(7, QStringLiteral("security=tls"), QStringLiteral("x")));
  EXPECT_EQ(relabelled->id, labelled->id);

  const QString bare = profileLine(7, QStringLiteral("security=tls"), QString());
  const auto unlabelled = parseNode(bare);
  ASSERT_TRUE(unlabelled);
  // Without a label, the name is "Server " plus the first six hex digits of the whole line's
  // stableId, and `uri` keeps the line as given.
  EXPECT_EQ(unlabelled->name, QStringLiteral("Server ") + stableId(bare).left(6));
  EXPECT_EQ(unlabelled->uri, bare);
}

TEST(ConnectionUri, DropsOnlyTheZelmorNodeKey) {
  const auto node = parseNode(profileLine(
      1, QStringLiteral("security=tls&zelmor_node=abc&sni=a.example"), QStringLiteral("n")));
  ASSERT_TRUE(node);
  // Only the zelmor_node pair is removed, and its neighbours are rejoined with a single '&'. A URI
  // without that key is returned unchanged, and toString shows no part of the URI.
  EXPECT_FALSE(node->connectionUri().contains(u"zelmor_node"));
  EXPECT_TRUE(node->connectionUri().contains(u"security=tls&sni=a.example"));
  const auto plain = parseNode(profileLine(1, QStringLiteral("security=tls"), QStringLiteral("n")));
  EXPECT_EQ(plain->connectionUri(), plain->uri);
  EXPECT_EQ(plain->toString(), QStringLiteral("SubscriptionNode([redacted])"));
}

TEST(ParseSubscription, ReadsPlainAndBase64Bodies) {
  // Of the extra lines, only "not a link" counts as unsupported; the comment and the blank line
  // are not counted.
  const QString plain = test::plainBody(3) + QStringLiteral("\n# comment\n\nnot a link\r\n");
  const ParsedSubscription fromPlain = parseSubscription(plain);
  EXPECT_EQ(fromPlain.nodes.size(), 3);
  EXPECT_EQ(fromPlain.unsupportedCount, 1);

  // Base64 with line breaks every 76 characters, as subscription servers send it.
  const ParsedSubscription fromBase64 = parseSubscription(test::base64Body(test::plainBody(3), 76));
  // CRLF breaks every 76 characters are ignored, and decoding gives the same nodes as the plain
  // text.
  EXPECT_EQ(fromBase64.nodes, parseSubscription(test::plainBody(3)).nodes);
  // URL-safe alphabet without padding.
  const QByteArray urlSafe = test::plainBody(2).toUtf8().toBase64(QByteArray::Base64UrlEncoding |
                                                                  QByteArray::OmitTrailingEquals);
  EXPECT_EQ(parseSubscription(QString::fromLatin1(urlSafe)).nodes.size(), 2);
}

TEST(ParseSubscription, RefusesWhatIsNotAProfileList) {
  struct Case {
    QString body;
    QString code;
  };
  // JSON, HTML, non-Base64 text and Base64 of non-UTF-8 bytes give invalid_content. A comment plus
  // a non-vless link gives no_supported_nodes. The last case is kSubscriptionBodyLimit/2 letters
  // of two UTF-8 bytes each, exactly the limit, plus one byte for 'x'. So the limit is measured in
  // UTF-8 bytes.
  const QList<Case> cases{
      {QStringLiteral("  [\"") + profileLine(1, {}, {}) + QStringLiteral("\"]"),
       QStringLiteral("invalid_content")},
      {QStringLiteral("<html><body>") + profileLine(1, {}, {}), QStringLiteral("invalid_content")},
      {QStringLiteral("{\"a\":1}"), QStringLiteral("invalid_content")},
      {QStringLiteral("not base64 at all!"), QStringLiteral("invalid_content")},
      {QString::fromLatin1(QByteArray("\xff\xfe\x00\x01", 4).toBase64()),
       QStringLiteral("invalid_content")},  // Base64 of bytes that are not UTF-8
      {QStringLiteral("# only a comment\nhttp://x\n"), QStringLiteral("no_supported_nodes")},
      {QString(kSubscriptionBodyLimit / 2, QChar(0x0627)) + u'x',
       QStringLiteral("too_large")},  // 2 bytes each in UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureOf([&] { parseSubscription(c.body); }), c.code)
        << c.body.left(40).toStdString();
  }
}

TEST(ParseSubscription, CountsProfileLinesAfterDroppingComments) {
  // 500 profile lines is the most accepted; 501 fails.
  EXPECT_EQ(parseSubscription(test::plainBody(500)).nodes.size(), 500);
  EXPECT_EQ(failureOf([] { parseSubscription(test::plainBody(501)); }),
            QStringLiteral("too_many_nodes"));
  // 501 lines, one a comment: 500 profile lines pass.
  QStringList lines = test::plainBody(500).split(u'\n');
  // The comment makes 501 lines in all, but only the 500 profile lines count.
  lines.insert(10, QStringLiteral("# group: Europe"));
  EXPECT_EQ(parseSubscription(lines.join(u'\n')).nodes.size(), 500);
}

TEST(ParseSubscription, DuplicatesDifferingOnlyInLabelMergeInPlace) {
  // Node 1 appears twice with different labels. The merged node keeps the first one's position and
  // takes the later label, and node 2 stays second.
  const QString body =
      profileLine(1, QStringLiteral("security=tls"), QStringLiteral("first")) + u'\n' +
      profileLine(2, QStringLiteral("security=tls"), QStringLiteral("two")) + u'\n' +
      profileLine(1, QStringLiteral("security=tls"), QStringLiteral("second"));
  const ParsedSubscription parsed = parseSubscription(body);
  ASSERT_EQ(parsed.nodes.size(), 2);
  EXPECT_EQ(parsed.nodes[0].name, QStringLiteral("second"));
  EXPECT_EQ(parsed.nodes[1].name, QStringLiteral("two"));
}

TEST(Base64, AcceptsEitherAlphabetButNotBoth) {
  // Unpadded, padded and URL-safe input each decode. "+_8A" mixes both alphabets, "a" is a single
  // character that cannot form a byte, and "a=b=" has padding in the middle; all three are
  // refused.
  EXPECT_EQ(decodeBase64Lenient("aGk"), QByteArray("hi"));
  EXPECT_EQ(decodeBase64Lenient("aGk="), QByteArray("hi"));
  EXPECT_EQ(decodeBase64Lenient("-_8"), QByteArray("\xfb\xff"));
  EXPECT_FALSE(decodeBase64Lenient("+_8A"));
  EXPECT_FALSE(decodeBase64Lenient("a"));
  EXPECT_FALSE(decodeBase64Lenient("a=b="));
}

}  // namespace
}  // namespace zelmor
