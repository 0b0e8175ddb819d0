/*
 * Tests profile admission: the checks a share link passes before the engine sees it, the checks on
 * the outbound the engine returns, and the members taken out of an accepted outbound. It also
 * covers the narrow case where an unencrypted link is allowed and the parsing of the legacy
 * fragment setting. Each case builds a fresh fake engine, so its call log shows whether admission
 * reached conversion, and the error code shows which stage refused.
 */
#include "profile_admission.hpp"

#include <gtest/gtest.h>

#include "fake_engine.hpp"

namespace zelmor::bridge {
namespace {

using testing::FakeEngine;

const std::string kAdmittedUser = "5c8ed3a4-2f0e-4d0b-9b0e-3a9d2c1b7e11";
// A TLS link on port 443 that every stage admits; the cases change one part of it at a time.
const std::string kAdmittedLink =
    "vless://" + kAdmittedUser + "@example.test:443?type=tcp&security=tls#Berlin";

// Keeps the same user and host as the admitted link, so only the query and port under test differ.
std::string linkWithQuery(std::string_view query, std::string_view port = "443") {
  return "vless://" + kAdmittedUser + "@example.test:" + std::string(port) + "?" +
         std::string(query) + "#node";
}

// Parses a link the test expects to be valid; a failure is reported and yields an empty ShareLink,
// so the remaining cases still run.
ShareLink parsed(const std::string& text) {
  auto link = parseProfileLink(text);
  EXPECT_TRUE(link.ok()) << text;
  return link.ok() ? *link : ShareLink{};
}

// A link of exactly `size` bytes, padded in its fragment.
std::string linkOfSize(std::size_t size) {
  // The padding lands in the fragment after the name, so only the length differs from the admitted
  // link; callers pass sizes above the base link's length.
  std::string link = kAdmittedLink;
  link.append(size - link.size(), 'a');
  return link;
}

struct AdmissionCase {
  std::string name;
  std::string link;
  std::optional<std::string> code;  // none: admitted
  // Whether the converter was reached; every refusal in these cases happens before it.
  bool engineCalled;
};

TEST(Outbound, ChecksTheLinkBeforeAndAroundTheEngine) {
  // 65536 bytes pass and 65537 are unsupported, and the scheme must be lower-case vless. Control
  // characters, broken escapes, a space in the host, a non-digit port or a semicolon make a link
  // invalid. An insecure flag key, escaped or in another case, is refused when any one of its
  // values is truthy; false, zero, empty values and look-alike keys pass.
  const AdmissionCase cases[] = {
      {"plain tls link", kAdmittedLink, std::nullopt, true},
      {"exactly the size limit", linkOfSize(65536), std::nullopt, true},
      {"one byte over the limit", linkOfSize(65537), "PROFILE_UNSUPPORTED", false},
      {"upper-case scheme", "VLESS://" + kAdmittedUser + "@example.test:443?security=tls",
       "PROFILE_UNSUPPORTED", false},
      {"other scheme", "vmess://" + kAdmittedUser + "@example.test:443", "PROFILE_UNSUPPORTED",
       false},
      {"empty", "", "PROFILE_UNSUPPORTED", false},
      {"line feed", kAdmittedLink + "\n", "PROFILE_INVALID", false},
      {"carriage return inside", "vless://" + kAdmittedUser + "@example.test:443?a=b\r",
       "PROFILE_INVALID", false},
      {"broken escape", linkWithQuery("path=%zz"), "PROFILE_INVALID", false},
      {"space in host", "vless://" + kAdmittedUser + "@exa mple.test:443", "PROFILE_INVALID",
       false},
      {"letters in port", "vless://" + kAdmittedUser + "@example.test:44x3", "PROFILE_INVALID",
       false},
      {"semicolon in query", linkWithQuery("security=tls;allowInsecure=1"), "PROFILE_INVALID",
       false},
      {"allow_Insecure=1", linkWithQuery("allow_Insecure=1"), "INSECURE_PROFILE", false},
      {"skip_cert_verify=yes", linkWithQuery("skip_cert_verify=yes"), "INSECURE_PROFILE", false},
      {"insecure=TRUE", linkWithQuery("insecure=TRUE"), "INSECURE_PROFILE", false},
      {"escaped flag key", linkWithQuery("allow%5Finsecure=1"), "INSECURE_PROFILE", false},
      {"one bad value among harmless ones", linkWithQuery("allowInsecure=0&AllowInsecure=on"),
       "INSECURE_PROFILE", false},
      {"allowInsecure=0", linkWithQuery("allowInsecure=0"), std::nullopt, true},
      {"insecure=False", linkWithQuery("insecure=False"), std::nullopt, true},
      {"empty flag values", linkWithQuery("skipCertVerify=&insecure"), std::nullopt, true},
      {"look-alike key", linkWithQuery("insecureness=1"), std::nullopt, true},
  };
  for (const auto& c : cases) {
    FakeEngine engine;
    testing::convertToTls(engine);
    const auto result = outbound(c.link, engine.converter());
    EXPECT_EQ(result.ok(), !c.code) << c.name;
    // The code is compared only when both sides agree on a failure; a disagreement is already
    // reported on the line above.
    if (c.code && !result.ok()) {
      EXPECT_EQ(result.error(), *c.code) << c.name;
    }
    // A refused link must leave the engine's call log empty, and an admitted one must reach it.
    EXPECT_EQ(!engine.calls().empty(), c.engineCalled) << c.name;
  }
}

struct ConversionCase {
  std::string name;
  Json data;
  std::optional<std::string> code;
};

// Wraps one outbound in the shape of the engine's data reply.
Json oneOutbound(const Json& outbound) {
  return Json{{"outbounds", Json::array({outbound})}};
}
Json withStream(const Json& stream) {
  return oneOutbound(FakeEngine::vlessOutbound(stream));
}
// Returns TLS stream settings with one extra member set.
Json tlsStreamWith(std::string_view key, const Json& value) {
  Json stream = FakeEngine::tlsStream();
  stream[std::string(key)] = value;
  return stream;
}

TEST(Outbound, RefusesConversionsThatAreNotOneEncryptedVlessOutbound) {
  Json vmess = FakeEngine::vlessOutbound(FakeEngine::tlsStream());
  vmess["protocol"] = "vmess";
  Json noProtocol = FakeEngine::vlessOutbound(FakeEngine::tlsStream());
  noProtocol.erase("protocol");
  Json noStream = FakeEngine::vlessOutbound(FakeEngine::tlsStream());
  noStream.erase("streamSettings");
  Json insecureTls = FakeEngine::tlsStream();
  // allowInsecure is tested both as a boolean and as text; the cases below expect a refusal either
  // way.
  insecureTls["tlsSettings"]["allowInsecure"] = true;
  Json insecureText = FakeEngine::tlsStream();
  insecureText["tlsSettings"]["allowInsecure"] = "true";
  Json certFile = FakeEngine::tlsStream();
  certFile["tlsSettings"]["pinned"] = Json::array({Json{{"certFile", "/etc/x.pem"}}});
  Json keyLog = FakeEngine::tlsStream();
  keyLog["tlsSettings"]["keyLogFile"] = "/tmp/keys";
  Json pinned = FakeEngine::tlsStream();
  pinned["tlsSettings"]["pinnedPeerCertificateChainSha256"] = Json::array({"abc"});
  Json profile = FakeEngine::tlsStream();
  profile["xhttpSettings"] = Json{{"profile", "chrome"}};

  // The reply must be an object holding a list of exactly one object, or the result is
  // PROFILE_INVALID. That outbound must use protocol vless, or the result is PROFILE_UNSUPPORTED.
  // Its stream security must be tls or reality in lower case, or the result is
  // ENCRYPTION_REQUIRED. Insecure TLS, file members at any depth, key logs, pinned chains or an
  // engine sockopt give INSECURE_PROFILE.
  const ConversionCase cases[] = {
      {"tls", withStream(FakeEngine::tlsStream()), std::nullopt},
      {"reality", withStream(Json{{"network", "tcp"}, {"security", "reality"}}), std::nullopt},
      {"two outbounds",
       Json{{"outbounds", Json::array({FakeEngine::vlessOutbound(FakeEngine::tlsStream()),
                                       FakeEngine::vlessOutbound(FakeEngine::tlsStream())})}},
       "PROFILE_INVALID"},
      {"no outbound", Json{{"outbounds", Json::array()}}, "PROFILE_INVALID"},
      {"outbounds not a list", Json{{"outbounds", Json::object()}}, "PROFILE_INVALID"},
      {"outbound not an object", Json{{"outbounds", Json::array({"vless"})}}, "PROFILE_INVALID"},
      {"data not an object", Json::array(), "PROFILE_INVALID"},
      {"other protocol", oneOutbound(vmess), "PROFILE_UNSUPPORTED"},
      {"no protocol", oneOutbound(noProtocol), "PROFILE_UNSUPPORTED"},
      {"no stream settings", oneOutbound(noStream), "ENCRYPTION_REQUIRED"},
      {"security none", withStream(Json{{"network", "tcp"}, {"security", "none"}}),
       "ENCRYPTION_REQUIRED"},
      {"security missing", withStream(Json{{"network", "tcp"}}), "ENCRYPTION_REQUIRED"},
      {"security not text", withStream(Json{{"security", 1}}), "ENCRYPTION_REQUIRED"},
      {"security in other case", withStream(Json{{"security", "TLS"}}), "ENCRYPTION_REQUIRED"},
      {"tls allowInsecure true", withStream(insecureTls), "INSECURE_PROFILE"},
      {"tls allowInsecure as text", withStream(insecureText), "INSECURE_PROFILE"},
      {"certFile deep inside", withStream(certFile), "INSECURE_PROFILE"},
      {"keyLogFile", withStream(keyLog), "INSECURE_PROFILE"},
      {"pinned certificate chain", withStream(pinned), "INSECURE_PROFILE"},
      {"sockopt from the engine", withStream(tlsStreamWith("sockopt", Json{{"mark", 1}})),
       "INSECURE_PROFILE"},
      {"a member named profile", withStream(profile), std::nullopt},
  };
  for (const auto& c : cases) {
    FakeEngine engine;
    // c is captured by reference; the cases array outlives the engine, which is rebuilt for each
    // case.
    engine.on("convertShareLink", [&c](const Json&) { return FakeEngine::success(c.data); });
    const auto result = outbound(kAdmittedLink, engine.converter());
    EXPECT_EQ(result.ok(), !c.code) << c.name;
    if (c.code && !result.ok()) {
      EXPECT_EQ(result.error(), *c.code) << c.name;
    }
  }
}

TEST(Outbound, ReportsAFailedConversion) {
  FakeEngine engine;
  engine.on("convertShareLink", [](const Json&) { return FakeEngine::failure("bad link"); });
  const auto result = outbound(kAdmittedLink, engine.converter());
  ASSERT_FALSE(result.ok());
  // The engine's own message does not leak out; any failed conversion surfaces as the generic core
  // code.
  EXPECT_EQ(result.error(), "CORE_OPERATION_FAILED");
  // Exactly one call is made, so a failed conversion is not retried.
  ASSERT_EQ(engine.calls().size(), 1u);
  // The engine is handed the link as admission parsed it.
  EXPECT_EQ(engine.calls()[0].payload, (Json{{"host", "example.test"},
                                             {"port", "443"},
                                             {"query", {{"type", "tcp"}, {"security", "tls"}}}}));
}

// Members that pick the source address, chain to another outbound, set socket options or carry
// certificates are removed. The engine's tag is replaced by proxy, and settings pass through
// unchanged.
TEST(Outbound, StripsWhatCouldRedirectTheConnectionAndTagsIt) {
  Json converted = FakeEngine::vlessOutbound(FakeEngine::tlsStream());
  converted["sendThrough"] = "10.0.0.1";
  converted["proxySettings"] = Json{{"tag", "other"}};
  converted["tag"] = "engine-tag";
  converted["streamSettings"]["tlsSettings"]["certificates"] = Json::array({Json{{"a", 1}}});
  FakeEngine engine;
  engine.on("convertShareLink",
            [&](const Json&) { return FakeEngine::success(oneOutbound(converted)); });
  const auto result = outbound(kAdmittedLink, engine.converter());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->at("tag"), "proxy");
  EXPECT_FALSE(result->contains("sendThrough"));
  EXPECT_FALSE(result->contains("proxySettings"));
  EXPECT_FALSE(result->at("streamSettings").contains("sockopt"));
  EXPECT_FALSE(result->at("streamSettings").at("tlsSettings").contains("certificates"));
  EXPECT_EQ(result->at("settings"), converted.at("settings"));
}

TEST(Outbound, AdmitsPlainXhttpOnlyOnPortEightyWithNoneStatedOnce) {
  struct Case {
    std::string name;
    std::string link;
    bool admitted;
  };
  // An unencrypted link passes only on port 80, with one type value xhttp, a stated security of
  // none, and at most one encryption value, which must be none. Keys and values compare without
  // case, so type and Type count as two type values.
  const Case cases[] = {
      {"port 80, encryption none", linkWithQuery("type=xhttp&security=none&encryption=none", "80"),
       true},
      {"port 80, no encryption", linkWithQuery("type=xhttp&security=none", "80"), true},
      {"values in any case", linkWithQuery("TYPE=XHTTP&Security=None&encryption=NONE", "80"), true},
      {"port 8080", linkWithQuery("type=xhttp&security=none", "8080"), false},
      {"no port", "vless://" + kAdmittedUser + "@example.test?type=xhttp&security=none", false},
      {"two type values", linkWithQuery("type=xhttp&type=xhttp&security=none", "80"), false},
      {"type pooled across case", linkWithQuery("type=xhttp&Type=xhttp&security=none", "80"),
       false},
      {"other encryption", linkWithQuery("type=xhttp&security=none&encryption=aes", "80"), false},
      {"two encryption values",
       linkWithQuery("type=xhttp&security=none&encryption=none&encryption=none", "80"), false},
      {"no security parameter", linkWithQuery("type=xhttp", "80"), false},
  };
  for (const auto& c : cases) {
    FakeEngine engine;
    engine.on("convertShareLink", [](const Json&) {
      return FakeEngine::success(withStream(Json{{"network", "xhttp"}, {"security", "none"}}));
    });
    const auto result = outbound(c.link, engine.converter());
    EXPECT_EQ(result.ok(), c.admitted) << c.name;
    // Every refusal here is ENCRYPTION_REQUIRED, because the links are otherwise well formed and
    // only the plaintext rule rejects them.
    if (!c.admitted && !result.ok()) {
      EXPECT_EQ(result.error(), "ENCRYPTION_REQUIRED") << c.name;
    }
  }
}

TEST(Outbound, PlainLinkIsRefusedWhenTheEngineSaysAnotherNetwork) {
  FakeEngine engine;
  engine.on("convertShareLink", [](const Json&) {
    return FakeEngine::success(withStream(Json{{"network", "ws"}, {"security", "none"}}));
  });
  // The link says xhttp but the converted outbound says ws, and the plaintext allowance is
  // refused.
  const auto result = outbound(linkWithQuery("type=xhttp&security=none", "80"), engine.converter());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "ENCRYPTION_REQUIRED");
}

TEST(SafeSettings, FindsUnsafeMembersAtAnyDepth) {
  struct Case {
    std::string name;
    Json value;
    bool safe;
  };
  // Key names are checked regardless of case, and values never are. Any key containing file,
  // certificate, keylog, sockopt, sendthrough or proxysettings is unsafe, and allowInsecure is
  // unsafe unless it is false or null, so even 0 fails. Objects nested inside lists are searched
  // too.
  const Case cases[] = {
      {"scalars", Json::array({1, "x", nullptr, true}), true},
      {"allowInsecure false", Json{{"allowInsecure", false}}, true},
      {"allowInsecure null", Json{{"AllowInsecure", nullptr}}, true},
      {"allowInsecure true", Json{{"allowInsecure", true}}, false},
      {"allowInsecure zero", Json{{"ALLOWINSECURE", 0}}, false},
      {"starts with file", Json{{"fileName", 1}}, false},
      {"ends with file", Json{{"keyfile", 1}}, false},
      {"ends with profile", Json{{"userprofile", 1}}, true},
      {"File inside", Json{{"myFileX", 1}}, false},
      {"_file inside", Json{{"key_file_path", 1}}, false},
      {"-file inside", Json{{"key-files", 1}}, false},
      {"certificate", Json{{"serverCertificates", Json::array()}}, false},
      {"keylog", Json{{"KeyLogPath", "x"}}, false},
      {"sockopt", Json{{"SockOpt", Json::object()}}, false},
      {"sendThrough", Json{{"sendthrough", "1.2.3.4"}}, false},
      {"proxySettings", Json{{"proxySettings", Json::object()}}, false},
      {"nested in a list", Json{{"a", Json::array({Json{{"b", Json{{"certFile", ""}}}}})}}, false},
      {"values are not keys", Json{{"path", "/certFile"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(safeSettings(c.value), c.safe) << c.name;
}

TEST(LegacyFragment, AcceptsOnlyWellFormedSettings) {
  struct Case {
    std::string query;
    std::optional<std::string> code;  // none: accepted (or absent)
    std::optional<Json> setting;
  };
  // fragment reads length,interval,packets. Length runs 1 to 2048 and interval 0 to 500, and
  // packets is lower-case tlshello or a range a-b with 1 ≤ a ≤ b ≤ 64, with no signs or leading
  // zeros. There must be exactly three parts and one fragment key, counting keys that differ only
  // in case. An escaped comma reads as a comma, and no fragment key gives no setting.
  const Case cases[] = {
      {"security=tls", std::nullopt, std::nullopt},
      {"fragment=100,10,tlshello", std::nullopt,
       Json{{"length", "100"}, {"interval", "10"}, {"packets", "tlshello"}}},
      {"fragment=1,0,1-64", std::nullopt,
       Json{{"length", "1"}, {"interval", "0"}, {"packets", "1-64"}}},
      {"FRAGMENT=2048,500,3-3", std::nullopt,
       Json{{"length", "2048"}, {"interval", "500"}, {"packets", "3-3"}}},
      {"fragment=100%2C10%2Ctlshello", std::nullopt,
       Json{{"length", "100"}, {"interval", "10"}, {"packets", "tlshello"}}},
      {"fragment=0,10,tlshello", "PROFILE_INVALID", std::nullopt},
      {"fragment=2049,10,tlshello", "PROFILE_INVALID", std::nullopt},
      {"fragment=100,501,tlshello", "PROFILE_INVALID", std::nullopt},
      {"fragment=100,10,3-2", "PROFILE_INVALID", std::nullopt},
      {"fragment=100,10,1-65", "PROFILE_INVALID", std::nullopt},
      {"fragment=100,10,0-5", "PROFILE_INVALID", std::nullopt},
      {"fragment=100,10,01-5", "PROFILE_INVALID", std::nullopt},
      {"fragment=100,10,TLSHELLO", "PROFILE_INVALID", std::nullopt},
      {"fragment=+100,10,tlshello", "PROFILE_INVALID", std::nullopt},
      {"fragment=100,-1,tlshello", "PROFILE_INVALID", std::nullopt},
      {"fragment=100,10", "PROFILE_INVALID", std::nullopt},
      {"fragment=100,10,tlshello,1", "PROFILE_INVALID", std::nullopt},
      {"fragment=", "PROFILE_INVALID", std::nullopt},
      {"fragment=100,10,tlshello&Fragment=100,10,tlshello", "PROFILE_INVALID", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = legacyFragment(parsed(linkWithQuery(c.query)));
    EXPECT_EQ(result.ok(), !c.code) << c.query;
    if (c.code && !result.ok()) {
      EXPECT_EQ(result.error(), *c.code) << c.query;
    }
    if (result.ok()) {
      EXPECT_EQ(*result, c.setting) << c.query;
    }
  }
  // A link with an undecodable escape never reaches legacyFragment, because parsing already
  // refuses it.
  const auto unparsed = parseProfileLink("vless://host:1?a=%zz");
  ASSERT_FALSE(unparsed.ok());
  EXPECT_EQ(unparsed.error(), "PROFILE_INVALID");
}

TEST(InsecureFlagKey, FoldsUnderscoresAndCase) {
  // Underscores anywhere are dropped and case is folded before the key is compared. Hyphens are
  // kept, so allow-insecure does not match, and partial or longer names fail.
  for (const char* key : {"allowInsecure", "allow_insecure", "ALLOW__INSECURE", "insecure",
                          "_Insecure_", "skip_cert_verify", "SkipCertVerify"}) {
    EXPECT_TRUE(isInsecureFlagKey(key)) << key;
  }
  for (const char* key : {"allow-insecure", "insecure1", "skipcert", "", "security"}) {
    EXPECT_FALSE(isInsecureFlagKey(key)) << key;
  }
}

}  // namespace
}  // namespace zelmor::bridge
