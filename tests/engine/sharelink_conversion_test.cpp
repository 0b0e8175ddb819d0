#include "sharelink/share_link_conversion.hpp"

#include "config/config_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zelmor::engine::sharelink {
namespace {

using nlohmann::json;

// Used as the user id of every link built by `link`, and as the text that refusal messages must
// never contain.
const std::string kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
// Passed as the pbk parameter and expected back unchanged as realitySettings.publicKey.
const std::string kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

std::string link(const std::string& authority, const std::string& query) {
  return "vless://" + kUuid + "@" + authority + (query.empty() ? "" : "?" + query);
}

// One accepted link. The lambda at the end of the instantiation turns `name` into the test name,
// so names must be unique and usable as gtest names.
struct GoodCase {
  std::string name;
  std::string link;
  // Values expected in the outbound, by JSON pointer; a null value means "absent".
  std::vector<std::pair<std::string, json>> expected;
};

class ShareLinkConverts : public testing::TestWithParam<GoodCase> {};

TEST_P(ShareLinkConverts, IntoOneOutboundThatLoads) {
  const auto& c = GetParam();
  const json result = convert_share_link(c.link);

  // One key at the top level: the converted object carries only "outbounds".
  ASSERT_EQ(result.size(), 1u);
  ASSERT_TRUE(result["outbounds"].is_array());
  ASSERT_EQ(result["outbounds"].size(), 1u);
  const json& outbound = result["outbounds"][0];
  EXPECT_EQ(outbound["protocol"], "vless");
  // The converter leaves the tag out; the bridge adds it below before the configuration is loaded.
  EXPECT_FALSE(outbound.contains("tag"));
  for (const auto& [pointer, value] : c.expected) {
    const json::json_pointer where(pointer);
    // A null expectation means the field is absent, so a field whose value is JSON null cannot be
    // checked with this table.
    if (value.is_null()) {
      EXPECT_FALSE(outbound.contains(where)) << pointer;
    } else {
      // Asserting presence first stops the case before `outbound[where]` reads a member that is
      // not there.
      ASSERT_TRUE(outbound.contains(where)) << pointer;
      EXPECT_EQ(outbound[where], value) << pointer;
    }
  }

  // The bridge tags the outbound and places it in a whole configuration; that must load.
  json config = {{"outbounds", result["outbounds"]}};
  // parse_config gets the dumped text, so the check covers what a configuration file would
  // actually hold.
  config["outbounds"][0]["tag"] = "proxy";
  EXPECT_NO_THROW(config::parse_config(config.dump()));
}

// Each link exercises one normalisation. type=tcp, or no type at all, becomes network "raw".
// Percent escapes in values are decoded, so %2Fws%3Fed%3D2048 becomes "/ws?ed=2048". alpn is split
// on commas into an array. Fingerprint values and upper-case type and security values are lowered.
// IPv6 brackets are removed. A missing path becomes "/" and a path without a leading slash gets
// one. grpc mode multi sets multiMode while gun leaves it out. The xhttp extra object is merged
// into xhttpSettings. True-valued insecure flags under several spellings set allowInsecure, and
// false-valued ones leave it out. The label and the fragment parameter are dropped.
INSTANTIATE_TEST_SUITE_P(
    Links, ShareLinkConverts,
    testing::Values(
        GoodCase{"RealityVision",
                 link("edge.example.com:443",
                      "type=tcp&security=reality&sni=www.example.com&pbk=" + kKey +
                          "&sid=0123abcd&spx=%2F&fp=chrome&flow=xtls-rprx-vision&encryption=none") +
                     "#My%20Server",
                 {{"/settings/address", "edge.example.com"},
                  {"/settings/port", 443},
                  {"/settings/id", kUuid},
                  {"/settings/encryption", "none"},
                  {"/settings/flow", "xtls-rprx-vision"},
                  {"/streamSettings/network", "raw"},
                  {"/streamSettings/security", "reality"},
                  {"/streamSettings/realitySettings/serverName", "www.example.com"},
                  {"/streamSettings/realitySettings/publicKey", kKey},
                  {"/streamSettings/realitySettings/shortId", "0123abcd"},
                  {"/streamSettings/realitySettings/spiderX", "/"},
                  {"/streamSettings/realitySettings/fingerprint", "chrome"},
                  {"/streamSettings/tlsSettings", nullptr},
                  {"/streamSettings/sockopt", nullptr}}},
        GoodCase{"WebSocketTls",
                 link("cdn.example.com:443",
                      "type=ws&security=tls&sni=cdn.example.com&host=ws.example.com"
                      "&path=%2Fws%3Fed%3D2048&alpn=h2%2Chttp%2F1.1&fp=Firefox"),
                 {{"/streamSettings/network", "ws"},
                  {"/streamSettings/wsSettings/path", "/ws?ed=2048"},
                  {"/streamSettings/wsSettings/host", "ws.example.com"},
                  {"/streamSettings/tlsSettings/serverName", "cdn.example.com"},
                  {"/streamSettings/tlsSettings/alpn", json::array({"h2", "http/1.1"})},
                  {"/streamSettings/tlsSettings/fingerprint", "firefox"},
                  {"/streamSettings/tlsSettings/allowInsecure", nullptr},
                  {"/settings/flow", ""}}},
        GoodCase{"Ipv6HostAndDefaults",
                 link("[2001:db8::1]:8443", "security=tls"),
                 {{"/settings/address", "2001:db8::1"},
                  {"/settings/port", 8443},
                  {"/streamSettings/network", "raw"},
                  {"/streamSettings/tlsSettings", json::object()}}},
        GoodCase{"TrailingSlashAndUpperCaseValues",
                 "vless://" + kUuid + "@example.com:443/?type=WS&security=TLS",
                 {{"/streamSettings/network", "ws"},
                  {"/streamSettings/security", "tls"},
                  {"/streamSettings/wsSettings/path", "/"}}},
        GoodCase{
            "GrpcMulti",
            link("example.com:443",
                 "type=grpc&serviceName=my%2Fsvc&mode=multi&security=tls&authority=g.example.com"),
            {{"/streamSettings/grpcSettings/serviceName", "my/svc"},
             {"/streamSettings/grpcSettings/multiMode", true},
             {"/streamSettings/grpcSettings/authority", "g.example.com"}}},
        GoodCase{"GrpcGun",
                 link("example.com:443", "type=grpc&serviceName=tun&mode=gun&security=tls"),
                 {{"/streamSettings/grpcSettings/serviceName", "tun"},
                  {"/streamSettings/grpcSettings/multiMode", nullptr}}},
        GoodCase{
            "HttpUpgradePathWithoutSlash",
            link("example.com:443", "type=httpupgrade&path=up&host=h.example.com&security=tls"),
            {{"/streamSettings/httpupgradeSettings/path", "/up"},
             {"/streamSettings/httpupgradeSettings/host", "h.example.com"}}},
        GoodCase{"PlainXhttpWithExtra",
                 link("192.0.2.7:80",
                      "type=xhttp&security=none&path=%2Fx&mode=stream-one&extra=%7B%22xPaddingBytes"
                      "%22%3A%22100-1000%22%2C%22noGRPCHeader%22%3Atrue%7D"),
                 {{"/settings/address", "192.0.2.7"},
                  {"/streamSettings/security", "none"},
                  {"/streamSettings/xhttpSettings/path", "/x"},
                  {"/streamSettings/xhttpSettings/mode", "stream-one"},
                  {"/streamSettings/xhttpSettings/xPaddingBytes", "100-1000"},
                  {"/streamSettings/xhttpSettings/noGRPCHeader", true}}},
        GoodCase{"XhttpDefaultMode",
                 link("example.com:443", "type=xhttp&security=tls"),
                 {{"/streamSettings/xhttpSettings/mode", "auto"},
                  {"/streamSettings/xhttpSettings/path", "/"}}},
        GoodCase{"InsecureFlagCarried",
                 link("example.com:443", "security=tls&allow_Insecure=1"),
                 {{"/streamSettings/tlsSettings/allowInsecure", true}}},
        GoodCase{"SkipCertVerifyCarried",
                 link("example.com:443", "security=tls&skip-cert-verify=yes"),
                 {{"/streamSettings/tlsSettings/allowInsecure", true}}},
        GoodCase{"HarmlessInsecureFlags",
                 link("example.com:443",
                      "security=tls&allowInsecure=0&insecure=False&skip_cert_verify="),
                 {{"/streamSettings/tlsSettings/allowInsecure", nullptr}}},
        GoodCase{"ShortIdAndEncodedHost",
                 "vless://zelmor-user@ex%61mple.com:443?security=tls&headerType=none&type=raw",
                 {{"/settings/id", "zelmor-user"},
                  {"/settings/address", "example.com"},
                  {"/streamSettings/network", "raw"}}},
        GoodCase{"FragmentAndLabelLeftOut",
                 link("example.com:443", "security=tls&fragment=100,10,tlshello") + "#label",
                 {{"/streamSettings/sockopt", nullptr}, {"/settings/fragment", nullptr}}}),
    [](const testing::TestParamInfo<GoodCase>& info) { return info.param.name; });

// Unique strings let the whole dumped text be searched, so a copy under any field name, not just a
// known one, would be caught.
TEST(ShareLinkConversion, WritesNothingFromTheLabelOrFragment) {
  const auto text =
      convert_share_link(link("example.com:443", "security=tls&fragment=100,10,tlshello") +
                         "#UniqueLabelText")
          .dump();
  EXPECT_EQ(text.find("UniqueLabelText"), std::string::npos);
  EXPECT_EQ(text.find("tlshello"), std::string::npos);
}

struct BadCase {
  std::string name;
  std::string link;
  // A substring the error text must contain, not the whole message.
  std::string expected_error;
};

class ShareLinkRefuses : public testing::TestWithParam<BadCase> {};

TEST_P(ShareLinkRefuses, WithAClearText) {
  const auto& c = GetParam();
  try {
    // Any exception other than LinkError escapes the try and fails the test through gtest.
    convert_share_link(c.link);
    ADD_FAILURE() << "accepted";
  } catch (const LinkError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find(c.expected_error), std::string::npos) << text;
    // Every case built with `link` holds kUuid, so this catches a message that quotes the link or
    // its user part.
    EXPECT_EQ(text.find(kUuid), std::string::npos) << "error quotes the user id: " << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, ShareLinkRefuses,
    testing::Values(
        BadCase{"UpperCaseScheme", "VLESS://" + kUuid + "@example.com:443", "vless://"},
        BadCase{"OtherScheme", "vmess://" + kUuid + "@example.com:443", "vless://"},
        BadCase{"TooLong", link("example.com:443", "security=tls&x=" + std::string(65536, 'a')),
                "longer than 65536"},
        BadCase{"NoPort", link("example.com", "security=tls"), "no port"},
        BadCase{"EmptyPort", link("example.com:", "security=tls"), "port"},
        BadCase{"PortZero", link("example.com:0", ""), "port must be a number in 1..65535"},
        BadCase{"PortTooHigh", link("example.com:65536", ""), "port must be a number"},
        BadCase{"PortNotNumber", link("example.com:44a", ""), "port must be a number"},
        BadCase{"NoId", "vless://@example.com:443", "no user id"},
        BadCase{"NoAt", "vless://example.com:443", "no user id"},
        BadCase{"IdTooLong", "vless://not-a-uuid-and-longer-than-thirty-characters@example.com:443",
                "settings.id"},
        BadCase{"Ipv6WithoutBrackets", link("2001:db8::1:443", ""), "without brackets"},
        BadCase{"UnclosedBracket", link("[2001:db8::1:443", ""), "unclosed"},
        BadCase{"BracketsAroundName", link("[example.com]:443", ""), "brackets"},
        BadCase{"NoHost", link(":443", ""), "no host"},
        BadCase{"HostWithBadCharacters", link("exa!mple.com:443", "security=tls"),
                "settings.address"},
        BadCase{"PathAfterPort", link("example.com:443/abc", ""), "path after the port"},
        BadCase{"BadPercentEscape", link("example.com:443", "type=ws&path=%zz"), "percent escape"},
        BadCase{"TruncatedPercentEscape", link("example.com:443", "type=ws&path=%2"),
                "percent escape"},
        BadCase{"EncodedLineBreak", link("example.com:443", "type=ws&path=%2F%0d%0aX"), "control"},
        BadCase{"EncodedNonAscii", link("example.com:443", "type=ws&host=%C3%A9"), "non-ASCII"},
        BadCase{"RawSpace", link("example.com:443", "type=ws&path=/a b"), "white space"},
        BadCase{"RawLineBreakInLabel", link("example.com:443", "") + "#a\nb", "line break"},
        BadCase{"TypeH2", link("example.com:443", "type=h2&security=tls"), "not supported"},
        BadCase{"TypeKcp", link("example.com:443", "type=kcp"), "not supported"},
        BadCase{"TypeRepeated", link("example.com:443", "type=ws&type=grpc"), "more than once"},
        BadCase{"SecurityXtls", link("example.com:443", "security=xtls"), "security must be"},
        BadCase{"EncryptionNotNone", link("example.com:443", "encryption=aes-128-gcm"),
                "encryption"},
        BadCase{"RealityWithoutKey",
                link("example.com:443", "security=reality&sni=www.example.com"), "\"pbk\""},
        BadCase{"RealityWithoutSni", link("example.com:443", "security=reality&pbk=" + kKey),
                "\"sni\""},
        BadCase{"RealityBadKey",
                link("example.com:443", "security=reality&sni=www.example.com&pbk=abc"),
                "publicKey"},
        BadCase{"RealityBadShortId",
                link("example.com:443", "security=reality&sni=a.example&pbk=" + kKey + "&sid=xyz"),
                "shortId"},
        BadCase{"UnknownFingerprint", link("example.com:443", "security=tls&fp=netscape"),
                "fingerprint"},
        BadCase{"EmptyAlpnEntry", link("example.com:443", "security=tls&alpn=h2,,http/1.1"),
                "alpn"},
        BadCase{"HeaderTypeHttp", link("example.com:443", "type=tcp&headerType=http"),
                "headerType"},
        BadCase{"GrpcBadMode", link("example.com:443", "type=grpc&mode=stream"), "mode"},
        BadCase{"XhttpBadMode", link("example.com:443", "type=xhttp&mode=stream"), "mode"},
        BadCase{"XhttpExtraUnknownKey",
                link("example.com:443", "type=xhttp&extra=%7B%22downloadSettings%22%3A%7B%7D%7D"),
                "unsupported setting \"downloadSettings\""},
        BadCase{"XhttpExtraNotJson", link("example.com:443", "type=xhttp&extra=%7B"),
                "not valid JSON"},
        BadCase{"XhttpExtraNotObject", link("example.com:443", "type=xhttp&extra=%5B%5D"),
                "must be a JSON object"},
        BadCase{"XhttpExtraBadValue",
                link("example.com:443", "type=xhttp&extra=%7B%22xPaddingBytes%22%3A%22-5%22%7D"),
                "xPaddingBytes"},
        BadCase{"VisionOverWebSocket",
                link("example.com:443", "type=ws&security=tls&flow=xtls-rprx-vision"), "flow"},
        BadCase{"VisionWithoutTls", link("example.com:443", "flow=xtls-rprx-vision"), "flow"},
        BadCase{"UnknownFlow", link("example.com:443", "security=tls&flow=xtls-rprx-origin"),
                "flow"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST(ShareLinkConversion, AcceptsALinkOfExactlyTheLimit) {
  std::string text = link("example.com:443", "security=tls&x=");
  // Pads the query value with 'a' until the whole link is exactly kMaxLinkSize long, so nothing
  // but the length is at issue.
  text += std::string(kMaxLinkSize - text.size(), 'a');
  ASSERT_EQ(text.size(), kMaxLinkSize);
  EXPECT_NO_THROW(convert_share_link(text));
}

// Every prefix and every single-byte change of a full link either converts or fails with
// LinkError: no other exception, no crash.
TEST(ShareLinkConversion, DamagedLinksFailCleanly) {
  // The link touches every part the converter reads: a bracketed IPv6 host, a reality block with
  // key and short id, xhttp with path, mode and an empty extra object, and a label. Cuts and
  // changes therefore land in each of them.
  const std::string full =
      link("[2001:db8::1]:443", "type=xhttp&security=reality&sni=a.example&pbk=" + kKey +
                                    "&sid=ab&spx=%2F&fp=chrome&path=%2Fx&mode=auto&extra=%7B%7D") +
      "#label";
  // LinkError is the accepted failure. Any other std::exception is recorded along with the text
  // that caused it, and anything not derived from std::exception escapes and fails the test.
  auto check = [](const std::string& text) {
    try {
      convert_share_link(text);
    } catch (const LinkError&) {
    } catch (const std::exception& error) {
      ADD_FAILURE() << "unexpected " << error.what() << " for " << text;
    }
  };
  // `cut` runs up to and including full.size(), so both the empty string and the whole link are
  // tried.
  for (std::size_t cut = 0; cut <= full.size(); ++cut) check(full.substr(0, cut));
  // The explicit length 13 keeps the embedded NUL and the two bytes after it, which a plain
  // C-string constructor would cut off at the NUL. The set mixes link delimiters, NUL, DEL and a
  // byte above 0x7f, plus three ordinary characters.
  const std::string replacements = std::string("%[]:@?&=#/\0\x7f\xff", 13) + "aZ9";
  for (std::size_t at = 0; at < full.size(); ++at) {
    for (char replacement : replacements) {
      // A fresh copy for each replacement, so each damaged link differs from `full` in one byte at
      // most.
      std::string damaged = full;
      damaged[at] = replacement;
      check(damaged);
    }
  }
}

}  // namespace
}  // namespace zelmor::engine::sharelink
