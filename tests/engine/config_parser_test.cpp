/*
 * Tests the configuration parser: it builds JSON configurations shaped like the ones the bridge
 * writes, serializes them, and checks either the typed result of parse_config or the ConfigError
 * it throws. bridge_config starts from proxy_outbound and adds fragment, interface binding, tun
 * inbound, DNS, routing and domestic-routing parts as Additions selects. The typed-value tests and
 * the refusal cases reach members by array index, so they depend on the order in which
 * bridge_config appends outbounds and rules. Other tests feed raw text, damage every leaf value,
 * swap transports, and call the Cidr, PortList and vless_user_id helpers directly.
 */
#include "config/config_parser.hpp"

#include "config/vless_id.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zelmor::engine::config {
namespace {

using nlohmann::json;

// A canonical UUID. ReadsTypedValues expects its parsed first byte to be 0xb8 and its last to be
// 0x11, which ties the byte order of settings.uuid to the order of the text.
constexpr const char* kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
// 32 bytes 00..1f in unpadded URL-safe Base64.
constexpr const char* kPublicKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// Builds the VLESS outbound tagged "proxy" with REALITY security. kUuid and kPublicKey are spliced
// in by closing one raw string literal and opening the next around each one. bridge_config always
// puts this outbound at outbounds[0], so every /outbounds/0 pointer in the refusal cases targets
// it. Its vision flow on network "raw" is the pairing that VisionOverWebSocket breaks.
json proxy_outbound() {
  return json::parse(R"({
    "tag": "proxy", "protocol": "vless",
    "settings": {"address": "edge.example.com", "port": 443, "id": ")" +
                     std::string(kUuid) + R"(", "encryption": "none", "flow": "xtls-rprx-vision"},
    "streamSettings": {"network": "raw", "security": "reality",
      "realitySettings": {"serverName": "www.example.com", "publicKey": ")" +
                     std::string(kPublicKey) + R"(",
        "shortId": "0123abcd", "spiderX": "/", "fingerprint": "chrome"}}
  })");
}

// Selects the optional parts bridge_config adds. Calls brace-initialize it by position as {tunnel,
// fragment, domestic}, so reordering these fields silently changes every test configuration.
struct Additions {
  bool tunnel = true;
  bool fragment = false;
  bool domestic = false;
};

// The configurations the bridge writes, in tunnel and probe mode, with and without a fragment
// setting and domestic routing.
json bridge_config(Additions add) {
  // Every variant starts with logging off and only the proxy outbound. `outbounds` is a reference
  // into config, so later pushes through it change the returned document.
  json config = {{"log", {{"loglevel", "none"}}}, {"outbounds", json::array({proxy_outbound()})}};
  auto& outbounds = config["outbounds"];
  // With fragment, the proxy dials through a freedom outbound tagged "fragment-dialer", which
  // becomes outbounds[1]. The fragment refusal cases and ReadsTypedValues reach it at that index.
  if (add.fragment) {
    outbounds[0]["streamSettings"]["sockopt"] = {{"dialerProxy", "fragment-dialer"}};
    outbounds.push_back(json::parse(R"({"tag": "fragment-dialer", "protocol": "freedom",
        "settings": {"fragment": {"length": "100", "interval": "10", "packets": "tlshello"}}})"));
  }
  // Probe mode binds the proxy, and the dialer when present, to a named interface. It then returns
  // before any inbound, DNS or routing block is added. This is why LoadsEveryBridgeConfiguration
  // expects interface_name exactly when tunnel is false and expects no inbounds.
  if (!add.tunnel) {
    outbounds[0]["streamSettings"]["sockopt"]["interface"] = "Ethernet 2";
    if (add.fragment) outbounds[1]["streamSettings"] = {{"sockopt", {{"interface", "Ethernet 2"}}}};
    return config;
  }
  // dns-out lands at index 2 when fragment is on and at index 1 otherwise. DuplicateOutboundTag
  // edits /outbounds/2/tag and so relies on the fragment layout.
  outbounds.push_back({{"tag", "dns-out"}, {"protocol", "dns"}});
  // The single tun inbound. Its tag "tun-in" is what the second routing rule names as its
  // inboundTag. InboundNotTun shows that only protocol "tun" is accepted here.
  config["inbounds"] = json::parse(R"([{"tag": "tun-in", "protocol": "tun", "port": 0,
      "settings": {"mtu": 1280, "desc": "Zelmor",
        "gateway": ["172.28.199.1/30", "fdfe:dcba:9876::1/126"], "dns": ["1.1.1.1", "8.8.8.8"],
        "autoSystemRoutingTable": ["0.0.0.0/0", "::/0"], "autoOutboundsInterface": "auto"}}])");
  // The first routing rule names this tag "secure-dns" as its inboundTag. DnsTagIsInboundTag shows
  // that the tag must not repeat an inbound tag.
  config["dns"] = json::parse(R"({"tag": "secure-dns", "queryStrategy": "UseIPv4",
      "enableParallelQuery": true,
      "servers": ["https://1.1.1.1/dns-query", "https://8.8.8.8/dns-query"]})");
  // Two base rules: rules[0] sends the DNS tag to the proxy, and rules[1] sends port 53 from
  // tun-in to dns-out. Domestic routing appends rules[2] and rules[3], which gives the count of 2
  // or 4 checked in LoadsEveryBridgeConfiguration.
  config["routing"] = json::parse(R"({"domainStrategy": "AsIs", "rules": [
      {"type": "field", "inboundTag": ["secure-dns"], "outboundTag": "proxy"},
      {"type": "field", "inboundTag": ["tun-in"], "network": "udp,tcp", "port": "53",
       "outboundTag": "dns-out"}]})");
  // Domestic routing turns on route-only sniffing on the tun inbound and adds iran-direct as the
  // last outbound. It also switches to IPIfNonMatch with the hybrid matcher, which
  // ReadsTypedValues reads back as ip_if_non_match and hybrid_domain_matcher.
  if (add.domestic) {
    config["inbounds"][0]["sniffing"] = json::parse(
        R"({"enabled": true, "destOverride": ["http", "tls", "quic"], "routeOnly": true})");
    outbounds.push_back({{"tag", "iran-direct"}, {"protocol", "freedom"}});
    config["routing"]["domainStrategy"] = "IPIfNonMatch";
    config["routing"]["domainMatcher"] = "hybrid";
    // The ext: pattern names a file and a list inside it. ReadsTypedValues expects kind external,
    // value "all" and file "iran.dat". DomainFileWithPath shows that the file part may not contain
    // a directory.
    config["routing"]["rules"].push_back(
        {{"type", "field"}, {"domain", {"ext:iran.dat:all"}}, {"outboundTag", "iran-direct"}});
    config["routing"]["rules"].push_back({{"type", "field"},
                                          {"ip", {"2.57.3.0/24", "5.22.0.0/17", "2a01:5ec0::/29"}},
                                          {"outboundTag", "iran-direct"}});
    // Parsed into assets_dir. DomainListWithoutAssets shows that removing env while the ext: rule
    // remains is refused.
    config["env"] = {{"ZELMOR_ENGINE_ASSETS", "/home/u/.cache/Zelmor/routing/abc"}};
  }
  return config;
}

// Returns the ConfigError message, or an empty string when parsing succeeds. Any other exception
// type propagates and fails the calling test. Callers search the result for a substring, so an
// accepted configuration yields npos and their EXPECT_NE fails.
std::string error_of(const json& config) {
  try {
    parse_config(config.dump());
  } catch (const ConfigError& error) {
    return error.what();
  }
  return "";
}

// Walks five of the eight flag combinations and checks that each optional part shows up in the
// parsed structure exactly when its flag is set.
TEST(ConfigParser, LoadsEveryBridgeConfiguration) {
  for (bool tunnel : {true, false}) {
    for (bool fragment : {true, false}) {
      for (bool domestic : {true, false}) {
        if (!tunnel && domestic) continue;  // domestic routing exists only in tunnel mode
        SCOPED_TRACE(testing::Message() << "tunnel=" << tunnel << " fragment=" << fragment
                                        << " domestic=" << domestic);
        const auto config = parse_config(bridge_config({tunnel, fragment, domestic}).dump());
        EXPECT_EQ(config.log_level, LogLevel::none);
        ASSERT_NE(config.find_outbound("proxy"), nullptr);
        // std::get throws if protocol holds another alternative, so a wrongly typed outbound fails
        // the test instead of reading the wrong member.
        const auto& proxy = std::get<VlessOutbound>(config.find_outbound("proxy")->protocol);
        EXPECT_EQ(proxy.stream.sockopt.dialer_proxy.has_value(), fragment);
        EXPECT_EQ(proxy.stream.sockopt.interface_name.has_value(), !tunnel);
        // Inbounds, DNS and routing exist only in tunnel mode, because probe mode returns early in
        // bridge_config.
        EXPECT_EQ(config.inbounds.size(), tunnel ? 1u : 0u);
        EXPECT_EQ(config.dns.has_value(), tunnel);
        EXPECT_EQ(config.routing.has_value(), tunnel);
        EXPECT_EQ(config.assets_dir.has_value(), domestic);
        if (tunnel) {
          EXPECT_EQ(config.routing->rules.size(), domestic ? 4u : 2u);
        }
      }
    }
  }
}

// Parses the fullest configuration, with tunnel, fragment and domestic routing all on, and checks
// that text values become typed ones.
TEST(ConfigParser, ReadsTypedValues) {
  const auto config = parse_config(bridge_config({true, true, true}).dump());

  const auto& proxy = std::get<VlessOutbound>(config.outbounds[0].protocol);
  EXPECT_EQ(proxy.settings.address, "edge.example.com");
  EXPECT_EQ(proxy.settings.port, 443);
  EXPECT_EQ(proxy.settings.flow, Flow::xtls_rprx_vision);
  EXPECT_EQ(proxy.settings.uuid[0], 0xb8);
  EXPECT_EQ(proxy.settings.uuid[15], 0x11);
  const auto& reality = std::get<RealitySettings>(proxy.stream.security);
  // The loop runs over however many bytes public_key holds and compares each one with its own
  // index.
  for (std::size_t i = 0; i < reality.public_key.size(); ++i) EXPECT_EQ(reality.public_key[i], i);
  // shortId "0123abcd" is four bytes, so it fills the eight-byte array from the front and the rest
  // stays zero. LongShortId shows that eighteen hex digits (nine bytes) are refused, and
  // OddShortId shows that an odd digit count is refused.
  const std::array<std::uint8_t, 8> short_id = {0x01, 0x23, 0xab, 0xcd, 0, 0, 0, 0};
  EXPECT_EQ(reality.short_id, short_id);

  // Off when absent; read when given.
  EXPECT_FALSE(proxy.mux.enabled);
  // Mux is only read on the VLESS outbound. MuxOnFreedom shows that the same member on the freedom
  // outbound is an unknown key.
  json with_mux = bridge_config({true, true, true});
  with_mux["outbounds"][0]["mux"] = {{"enabled", true}, {"concurrency", 16}};
  const auto muxed = parse_config(with_mux.dump());
  const auto& mux = std::get<VlessOutbound>(muxed.outbounds[0].protocol).mux;
  EXPECT_TRUE(mux.enabled);
  EXPECT_EQ(mux.concurrency, 16);

  // outbounds[1] is the fragment dialer because fragment is on. Single numbers such as "100" and
  // "10" become ranges whose two ends are equal.
  const auto& fragment = std::get<FreedomOutbound>(config.outbounds[1].protocol).fragment;
  ASSERT_TRUE(fragment.has_value());
  EXPECT_EQ(fragment->length, (IntRange{100, 100}));
  EXPECT_EQ(fragment->interval, (IntRange{10, 10}));
  EXPECT_EQ(fragment->packets, FragmentPackets::tls_hello);

  // gateway[0] round-trips through to_string unchanged, keeping the host part .1 under a /30
  // prefix instead of masking it to .0.
  const auto& tun = config.inbounds[0];
  EXPECT_EQ(tun.settings.mtu, 1280);
  ASSERT_EQ(tun.settings.gateway.size(), 2u);
  EXPECT_EQ(tun.settings.gateway[0].to_string(), "172.28.199.1/30");
  EXPECT_EQ(tun.settings.gateway[1].prefix, 126);
  ASSERT_TRUE(tun.sniffing.has_value());
  EXPECT_TRUE(tun.sniffing->route_only);
  EXPECT_EQ(tun.sniffing->dest_override.size(), 3u);

  // An https URL with no explicit port gets endpoint port 443, and its path is kept separately as
  // "/dns-query".
  ASSERT_EQ(config.dns->servers.size(), 2u);
  EXPECT_EQ(config.dns->servers[0].kind, DnsServer::Kind::https);
  EXPECT_EQ(config.dns->servers[0].endpoint.port, 443);
  EXPECT_EQ(config.dns->servers[0].path, "/dns-query");
  EXPECT_EQ(config.dns->query_strategy, QueryStrategy::use_ipv4);

  // Rules are indexed in the order bridge_config pushes them: 0 and 1 are the base rules, 2 is the
  // domain rule and 3 is the ip rule.
  const auto& rules = config.routing->rules;
  EXPECT_EQ(config.routing->domain_strategy, DomainStrategy::ip_if_non_match);
  EXPECT_TRUE(config.routing->hybrid_domain_matcher);
  EXPECT_FALSE(rules[1].network.has_value());  // "udp,tcp" is both
  ASSERT_TRUE(rules[1].port.has_value());
  // A port value of "53" is a one-port list, so it contains 53 but not the neighbouring 54.
  EXPECT_TRUE(rules[1].port->contains(53));
  EXPECT_FALSE(rules[1].port->contains(54));
  ASSERT_EQ(rules[2].domain.size(), 1u);
  EXPECT_EQ(rules[2].domain[0], (DomainPattern{DomainPattern::Kind::external, "all", "iran.dat"}));
  ASSERT_EQ(rules[3].ip.size(), 3u);
  EXPECT_EQ(rules[3].ip[2].to_string(), "2a01:5ec0::/29");
}

// One edit to the full configuration, plus the message it must produce. name becomes the test-name
// suffix through the generator below, so it must be a valid identifier and unique in the suite.
struct BadCase {
  const char* name;
  const char* pointer;         // where to change the tunnel configuration with fragment
  std::optional<json> value;   // none: remove the member
  const char* expected_error;  // the error must contain this text
};

class ConfigParserRefuses : public testing::TestWithParam<BadCase> {};

// Applies one edit to bridge_config({true, true, true}). Assigning through a json_pointer on a
// non-const document creates a missing member, so a pointer to an absent key adds that key.
// Erasing through the parent pointer and back() removes a member. When the check fails, error_of
// runs a second time to print the message actually produced.
TEST_P(ConfigParserRefuses, WithTheKeyPath) {
  const auto& c = GetParam();
  json config = bridge_config({true, true, true});
  const json::json_pointer pointer(c.pointer);
  if (c.value) {
    config[pointer] = *c.value;
  } else {
    config[pointer.parent_pointer()].erase(pointer.back());
  }
  EXPECT_NE(error_of(config).find(c.expected_error), std::string::npos)
      << "got: " << error_of(config);
}

// Pointers by index assume bridge_config's full layout: outbounds 0 proxy, 1 fragment-dialer, 2
// dns-out, 3 iran-direct, and rules 0 to 3. The expected texts show that errors quote a dotted key
// path with bracketed indices, so /outbounds/0/settings/port appears as
// "outbounds[0].settings.port". The lambda turns each case's name into its test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigParserRefuses,
    testing::Values(
        BadCase{"UnknownTopLevel", "/observatory", json::object(), R"(unknown key "observatory")"},
        BadCase{"UnknownStreamKey", "/outbounds/0/streamSettings/foo", 1,
                R"(unknown key "outbounds[0].streamSettings.foo")"},
        BadCase{"UnknownSockoptKey", "/outbounds/0/streamSettings/sockopt/mark", 255,
                R"(unknown key "outbounds[0].streamSettings.sockopt.mark")"},
        BadCase{"CertificatesInReality", "/outbounds/0/streamSettings/realitySettings/certificates",
                json::array(),
                R"(unknown key "outbounds[0].streamSettings.realitySettings.certificates")"},
        BadCase{"SendThrough", "/outbounds/0/sendThrough", "10.0.0.1",
                R"(unknown key "outbounds[0].sendThrough")"},
        BadCase{"UnknownProtocol", "/outbounds/0/protocol", "vmess",
                R"("outbounds[0].protocol" must be one of)"},
        BadCase{"PortZero", "/outbounds/0/settings/port", 0,
                R"("outbounds[0].settings.port" must be an integer in 1..65535)"},
        BadCase{"PortTooHigh", "/outbounds/0/settings/port", 65536, "settings.port"},
        BadCase{"PortAsText", "/outbounds/0/settings/port", "443", "settings.port"},
        BadCase{"IdTooLong", "/outbounds/0/settings/id",
                "not-a-uuid-and-longer-than-thirty-characters",
                R"("outbounds[0].settings.id" must be a UUID)"},
        BadCase{"IdEmpty", "/outbounds/0/settings/id", "", "settings.id"},
        BadCase{"MuxConcurrencyZero", "/outbounds/0/mux",
                json{{"enabled", true}, {"concurrency", 0}},
                R"("outbounds[0].mux.concurrency" must be an integer in 1..1024)"},
        BadCase{"MuxConcurrencyTooHigh", "/outbounds/0/mux/concurrency", 1025, "mux.concurrency"},
        BadCase{"MuxEnabledAsText", "/outbounds/0/mux/enabled", "yes",
                R"("outbounds[0].mux.enabled" must be true or false)"},
        BadCase{"MuxUnknownKey", "/outbounds/0/mux/xudpConcurrency", 8,
                R"(unknown key "outbounds[0].mux.xudpConcurrency")"},
        BadCase{"MuxOnFreedom", "/outbounds/1/mux", json{{"enabled", true}},
                R"(unknown key "outbounds[1].mux")"},
        BadCase{"EncryptionNotNone", "/outbounds/0/settings/encryption", "aes-128-gcm",
                R"("outbounds[0].settings.encryption" must be "none")"},
        BadCase{"UnknownFlow", "/outbounds/0/settings/flow", "xtls-rprx-direct", "settings.flow"},
        BadCase{"AddressWithSpace", "/outbounds/0/settings/address", "bad host",
                "settings.address"},
        BadCase{"MissingAddress", "/outbounds/0/settings/address", std::nullopt,
                R"("outbounds[0].settings.address" is required)"},
        BadCase{"UnknownNetwork", "/outbounds/0/streamSettings/network", "h2",
                "streamSettings.network"},
        BadCase{"SettingsForOtherNetwork", "/outbounds/0/streamSettings/wsSettings", json::object(),
                R"("outbounds[0].streamSettings.wsSettings" does not match)"},
        BadCase{"TlsSettingsWithReality", "/outbounds/0/streamSettings/tlsSettings", json::object(),
                R"("outbounds[0].streamSettings.tlsSettings" does not match)"},
        BadCase{"ShortPublicKey", "/outbounds/0/streamSettings/realitySettings/publicKey",
                "AAECAwQ", "realitySettings.publicKey"},
        BadCase{"PaddedPublicKey", "/outbounds/0/streamSettings/realitySettings/publicKey",
                "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", "realitySettings.publicKey"},
        BadCase{"OddShortId", "/outbounds/0/streamSettings/realitySettings/shortId", "abc",
                "realitySettings.shortId"},
        BadCase{"LongShortId", "/outbounds/0/streamSettings/realitySettings/shortId",
                "0123456789abcdef01", "realitySettings.shortId"},
        BadCase{"SpiderWithoutSlash", "/outbounds/0/streamSettings/realitySettings/spiderX", "path",
                "realitySettings.spiderX"},
        BadCase{"UnknownFingerprint", "/outbounds/0/streamSettings/realitySettings/fingerprint",
                "netscape", "realitySettings.fingerprint"},
        BadCase{"VisionOverWebSocket", "/outbounds/0/streamSettings/network", "ws",
                R"("outbounds[0].settings.flow" needs network "raw")"},
        BadCase{"DialerNamesNothing", "/outbounds/0/streamSettings/sockopt/dialerProxy", "nowhere",
                R"("outbounds[0].streamSettings.sockopt.dialerProxy" names no outbound)"},
        BadCase{"DialerNamesItself", "/outbounds/0/streamSettings/sockopt/dialerProxy", "proxy",
                "forms a loop"},
        BadCase{"DuplicateOutboundTag", "/outbounds/2/tag", "proxy",
                R"("outbounds[2].tag" repeats the tag)"},
        BadCase{"FragmentLengthZero", "/outbounds/1/settings/fragment/length", "0",
                R"("outbounds[1].settings.fragment.length")"},
        BadCase{"FragmentIntervalHigh", "/outbounds/1/settings/fragment/interval", "501",
                "fragment.interval"},
        BadCase{"FragmentPacketsReversed", "/outbounds/1/settings/fragment/packets", "3-2",
                "fragment.packets"},
        BadCase{"FragmentPacketsHigh", "/outbounds/1/settings/fragment/packets", "1-65",
                "fragment.packets"},
        BadCase{"FragmentUnknownKey", "/outbounds/1/settings/fragment/maxSplit", "1",
                R"(unknown key "outbounds[1].settings.fragment.maxSplit")"},
        BadCase{"InboundNotTun", "/inbounds/0/protocol", "socks",
                R"("inbounds[0].protocol" must be "tun")"},
        BadCase{"GatewayNotCidr", "/inbounds/0/settings/gateway/0", "172.28.199.1",
                R"("inbounds[0].settings.gateway[0]")"},
        BadCase{"GatewayPrefixTooLong", "/inbounds/0/settings/gateway/0", "172.28.199.1/33",
                "settings.gateway[0]"},
        BadCase{"RouteNotCidr", "/inbounds/0/settings/autoSystemRoutingTable/1", "::/129",
                R"("inbounds[0].settings.autoSystemRoutingTable[1]")"},
        BadCase{"TunDnsNotAddress", "/inbounds/0/settings/dns/0", "one.one.one.one",
                R"("inbounds[0].settings.dns[0]" is not an IP address)"},
        BadCase{"MtuTooSmall", "/inbounds/0/settings/mtu", 100, "settings.mtu"},
        BadCase{"UnknownSniffer", "/inbounds/0/sniffing/destOverride/0", "fakedns",
                R"("inbounds[0].sniffing.destOverride[0]")"},
        BadCase{"UnknownQueryStrategy", "/dns/queryStrategy", "UseIPv5", "dns.queryStrategy"},
        BadCase{"DnsServerNotUrl", "/dns/servers/0", "tls://1.1.1.1", R"("dns.servers[0]")"},
        BadCase{"DnsTagIsInboundTag", "/dns/tag", "tun-in", R"("dns.tag" repeats)"},
        BadCase{"RuleOutboundUnknown", "/routing/rules/0/outboundTag", "missing",
                R"("routing.rules[0].outboundTag" names no outbound)"},
        BadCase{"RuleInboundUnknown", "/routing/rules/1/inboundTag/0", "socks-in",
                R"("routing.rules[1].inboundTag[0]" names no inbound)"},
        BadCase{"RuleBadPort", "/routing/rules/1/port", "53-", R"("routing.rules[1].port")"},
        BadCase{"RulePortRangeReversed", "/routing/rules/1/port", "100-50", "rules[1].port"},
        BadCase{"RuleBadNetwork", "/routing/rules/1/network", "tcp,sctp", "rules[1].network"},
        BadCase{"RuleBadCidr", "/routing/rules/3/ip/1", "5.22.0.0/40",
                R"("routing.rules[3].ip[1]")"},
        BadCase{"RuleNotField", "/routing/rules/0/type", "chinaip", "rules[0].type"},
        BadCase{"RuleWithoutCondition", "/routing/rules/0/inboundTag", std::nullopt,
                R"("routing.rules[0]" must have at least one condition)"},
        BadCase{"DomainFileWithPath", "/routing/rules/2/domain/0", "ext:../../etc/passwd:all",
                R"("routing.rules[2].domain[0]" must name a file without a directory)"},
        BadCase{"BadRegexp", "/routing/rules/2/domain/0", "regexp:(unclosed", "domain[0]"},
        BadCase{"DomainListWithoutAssets", "/env", std::nullopt, "names no asset directory"},
        BadCase{"UnknownEnvKey", "/env/PATH", "/bin", R"(unknown key "env.PATH")"},
        BadCase{"UnknownStrategy", "/routing/domainStrategy", "IPOnDemand",
                "routing.domainStrategy"},
        BadCase{"UnknownLogLevel", "/log/loglevel", "verbose", "log.loglevel"},
        BadCase{"NoOutbounds", "/outbounds", json::array(), R"("outbounds" must hold)"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// Each text must throw ConfigError containing its text: empty input, truncated input, an
// unrepresentable number, a top-level array, and an object without outbounds. ADD_FAILURE runs
// only if parse_config returns. Any other exception type escapes the catch and fails the test.
TEST(ConfigParser, RefusesTextThatIsNotAConfiguration) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not valid JSON"},
      {"{\"outbounds\": [", "not valid JSON"},
      {"{\"log\": 88888888888888E88888}", "not valid JSON"},  // a number no double can hold
      {"[]", "configuration must be a JSON object"},
      {"{}", R"("outbounds" is required)"},
  };
  // Structured bindings split each pair into the input text and the substring its error must
  // contain.
  for (const auto& [text, expected] : cases) {
    try {
      parse_config(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const ConfigError& error) {
      EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
    }
  }
}

// An over-long id must be refused without its value appearing in the message. The second input
// ends inside a string, so the JSON syntax error must leave that fragment out as well.
TEST(ConfigParser, ErrorsNeverQuoteSecrets) {
  json config = bridge_config({false, false, false});
  config["outbounds"][0]["settings"]["id"] = "secret-id-that-is-far-too-long-to-be-valid";
  EXPECT_EQ(error_of(config).find("secret"), std::string::npos);

  const std::string broken = R"({"outbounds": [{"settings": {"id": "secret-value)";
  try {
    parse_config(broken);
    ADD_FAILURE();
  } catch (const ConfigError& error) {
    EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
  }
}

// Any member of a full configuration replaced by a value of another type or range either
// loads or fails with ConfigError: no other exception, no crash.
TEST(ConfigParser, DamagedValuesFailCleanly) {
  // flatten yields one pointer per leaf value, including array elements. Each leaf is replaced in
  // turn by null, -1, zero, a huge double, empty and short strings, an empty array or object,
  // true, and the largest unsigned 64-bit value. A successful parse and a ConfigError both pass;
  // any other std::exception is recorded together with its pointer.
  const json config = bridge_config({true, true, true});
  const std::vector<json> replacements = {
      nullptr, -1, 0, 1e300, "", "x", json::array(), json::object(), true, 18446744073709551615ull};
  // The flattened keys are JSON pointer strings, so they are fed straight back into json_pointer
  // to address the same leaf in a copy.
  const json flat = config.flatten();
  for (const auto& [pointer, unused] : flat.items()) {
    for (const auto& replacement : replacements) {
      // The copy is made inside the inner loop, so each replacement damages exactly one leaf of an
      // otherwise intact configuration.
      json damaged = config;
      damaged[json::json_pointer(pointer)] = replacement;
      const auto text = damaged.dump();
      try {
        parse_config(text);
      } catch (const ConfigError&) {
      } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected " << error.what() << " at " << pointer;
      }
    }
  }
}

// Replaces the stream settings of a probe-mode proxy with each transport and checks which
// alternative stream.transport holds. transport_index is that alternative's position, so
// reordering the variant changes these expected numbers.
TEST(ConfigParser, ReadsEveryTransport) {
  struct Case {
    const char* stream;
    std::size_t transport_index;
  };
  const std::vector<Case> cases = {
      {R"({"network": "tcp", "tcpSettings": {"header": {"type": "none"}}})", 0},
      {R"({"network": "ws", "security": "tls", "wsSettings": {"path": "/ws?ed=2048",
          "host": "cdn.example.com", "headers": {"User-Agent": "x"}},
          "tlsSettings": {"serverName": "cdn.example.com", "alpn": ["h2", "http/1.1"],
          "fingerprint": "firefox", "allowInsecure": false}})",
       1},
      {R"({"network": "httpupgrade", "security": "tls", "httpupgradeSettings": {"path": "/up"}})",
       2},
      {R"({"network": "grpc", "security": "tls", "grpcSettings": {"serviceName": "tun",
          "multiMode": true, "authority": "g.example.com"}})",
       3},
      {R"({"network": "xhttp", "xhttpSettings": {"path": "/x", "mode": "packet-up",
          "xPaddingBytes": "100-1000", "noGRPCHeader": true, "scMaxEachPostBytes": 500000,
          "scMinPostsIntervalMs": "10-50", "headers": {"X-Test": "1"}}})",
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    json config = bridge_config({false, false, false});
    // Clearing flow keeps the vision check, which requires network "raw" per VisionOverWebSocket,
    // from refusing the ws, grpc and other cases before their transport is read.
    config["outbounds"][0]["settings"]["flow"] = "";
    config["outbounds"][0]["streamSettings"] = json::parse(c.stream);
    const auto parsed = parse_config(config.dump());
    EXPECT_EQ(std::get<VlessOutbound>(parsed.outbounds[0].protocol).stream.transport.index(),
              c.transport_index);
  }
}

// A CR LF inside a WebSocket header value, and then a space inside the path, must each be refused
// with the offending key path in the message.
TEST(ConfigParser, RefusesHeaderInjection) {
  json config = bridge_config({false, false, false});
  config["outbounds"][0]["settings"]["flow"] = "";
  config["outbounds"][0]["streamSettings"] =
      json::parse(R"({"network": "ws", "wsSettings": {"headers": {"X": "a\r\nHost: evil"}}})");
  EXPECT_NE(error_of(config).find("wsSettings.headers.X"), std::string::npos);
  // Replacing wsSettings drops the bad header, so the second error can only come from the path.
  config["outbounds"][0]["streamSettings"]["wsSettings"] = {{"path", "/a b"}};
  EXPECT_NE(error_of(config).find("wsSettings.path"), std::string::npos);
}

TEST(Cidr, ParsesAndMatches) {
  struct Case {
    const char* cidr;
    const char* address;
    bool contained;
  };
  const std::vector<Case> cases = {
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"172.28.199.1/30", "172.28.199.2", true},
      {"172.28.199.1/30", "172.28.199.4", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"0.0.0.0/0", "::1", false},
      {"2a01:5ec0::/29", "2a01:5ec7:ffff::1", true},
      {"2a01:5ec0::/29", "2a01:5ec8::1", false},
      {"::/0", "2001:db8::1", true},
      {"1.2.3.4/32", "1.2.3.4", true},
      {"1.2.3.4/32", "1.2.3.5", false},
  };
  for (const auto& c : cases) {
    const auto cidr = Cidr::parse(c.cidr);
    ASSERT_TRUE(cidr.has_value()) << c.cidr;
    EXPECT_EQ(cidr->contains(boost::asio::ip::make_address(c.address)), c.contained)
        << c.cidr << " " << c.address;
  }
  // Refused forms: no prefix, an empty prefix, prefixes out of range or negative, a leading zero,
  // a non-numeric address, a trailing space, and an address with a zone index.
  for (const char* bad : {"10.0.0.0", "10.0.0.0/", "10.0.0.0/33", "10.0.0.0/-1", "10.0.0.0/024",
                          "::/129", "a.b.c.d/8", "10.0.0.0/8 ", "fe80::1%1/64"}) {
    EXPECT_FALSE(Cidr::parse(bad).has_value()) << bad;
  }
  // A bare address becomes a single-host range: prefix 32 for IPv4 and 128 for IPv6.
  EXPECT_EQ(Cidr::parse_address_or_cidr("1.2.3.4")->prefix, 32);
  EXPECT_EQ(Cidr::parse_address_or_cidr("::1")->prefix, 128);
}

// Single ports and inclusive ranges mix in one list, and a space after a comma is allowed, so both
// ends 8000 and 8080 match. Refused inputs: empty items, a trailing comma, a value above 65535, a
// negative value, open or reversed ranges, text, and a space inside a number.
TEST(PortList, ParsesListsAndRanges) {
  const auto ports = PortList::parse("53,443, 8000-8080");
  ASSERT_TRUE(ports.has_value());
  for (int port : {53, 443, 8000, 8040, 8080}) EXPECT_TRUE(ports->contains(port)) << port;
  for (int port : {52, 54, 7999, 8081}) EXPECT_FALSE(ports->contains(port)) << port;
  for (const char* bad : {"", ",", "53,", "65536", "-1", "10-", "20-10", "abc", "5 3"}) {
    EXPECT_FALSE(PortList::parse(bad).has_value()) << bad;
  }
}

// An upper-case UUID maps to the same bytes that kUuid's lower-case form gives. Other strings of
// one to thirty characters map to a name-based UUID. The empty string and strings of thirty-one
// characters are refused.
TEST(VlessUserId, MapsUuidsAndShortIds) {
  const auto uuid = vless_user_id("B831381D-6324-4D53-AD4F-8CDA48B30811");
  ASSERT_TRUE(uuid.has_value());
  EXPECT_EQ((*uuid)[0], 0xb8);
  EXPECT_EQ((*uuid)[15], 0x11);
  // Name-based UUID of "zelmor-user" as Python's uuid.uuid5(nil namespace) computes it.
  const std::array<std::uint8_t, 16> expected = {0xca, 0xaf, 0x72, 0x0b, 0x0f, 0x71, 0x5d, 0x57,
                                                 0x96, 0x3f, 0x74, 0xf4, 0x7d, 0x75, 0xde, 0x86};
  EXPECT_EQ(vless_user_id("zelmor-user"), expected);
  EXPECT_TRUE(vless_user_id("a").has_value());
  EXPECT_TRUE(vless_user_id(std::string(30, 'x')).has_value());
  EXPECT_FALSE(vless_user_id(std::string(31, 'x')).has_value());
  EXPECT_FALSE(vless_user_id("").has_value());
}

}  // namespace
}  // namespace zelmor::engine::config
