/*
 * Tests that configurationWithRouting and configuration turn a share link into the engine's JSON
 * configuration, checking the log, outbounds, inbounds, dns, routing and env sections for each
 * mode. The fixture's sources() hands the builder the fake engine's entry and link converter plus
 * two callbacks that count how often the domestic routing data and the upstream interface are
 * asked for. With these counters the tests show that a tunnel build without the routing flag reads
 * neither, and that a probe build reads the interface but not the routing data. Links with extra
 * query parameters are made by splicing them into one base link.
 */
#include "configuration_builder.hpp"

#include <gtest/gtest.h>

#include "fake_engine.hpp"

namespace zelmor::bridge {
namespace {

using testing::FakeEngine;

// A VLESS link over TCP with TLS that ends in the two-character fragment "#n"; linkWith depends on
// that fragment being exactly two characters long.
const std::string kBuilderLink =
    "vless://5c8ed3a4-2f0e-4d0b-9b0e-3a9d2c1b7e11@example.test:443?type=tcp&security=tls#n";
// kBuilderLink with more query parameters.
std::string linkWith(std::string_view parameters) {
  // Cuts the trailing "#n" (size minus 2) so the new parameters join the query, then puts the
  // fragment back; linkWith("insecure=1") ends in "security=tls&insecure=1#n".
  return kBuilderLink.substr(0, kBuilderLink.size() - 2) + "&" + std::string(parameters) + "#n";
}
// The test at 93 shows how these three values reach the dialer: length "100", interval "10",
// packets "tlshello".
const std::string kFragmentLink = linkWith("fragment=100,10,tlshello");

// Builds with a TLS-converting engine, domestic data and an upstream interface of the test's.
class ConfigurationBuilderTest : public ::testing::Test {
 protected:
  ConfigurationBuilderTest() {
    // Every conversion then yields one VLESS TLS outbound, so the assertions only see what the
    // builder adds around it.
    testing::convertToTls(engine_);
    routing_.assetDirectory = "/cache/Zelmor/routing/abc";
    // Tests 111 and 114 compare against these fields as they are, so they can be changed freely.
    routing_.addressEntries = {"2.57.3.0/24", "5.22.0.0/17", "2a01:5ec0::/29"};
  }

  // A new set of sources is made on each call, but the lambdas capture this, so they read
  // upstream_ and routing_ when the builder calls them; the refusal test changes upstream_ between
  // builds and relies on this.
  ConfigurationSources sources() {
    return ConfigurationSources{.engine = engine_.entry(),
                                .convertLink = engine_.converter(),
                                .routingData = [this]() -> const IranRoutingData& {
                                  ++routingLookups_;
                                  return routing_;
                                },
                                .upstreamInterface =
                                    [this] {
                                      ++upstreamLookups_;
                                      return upstream_;
                                    }};
  }

  // On failure the EXPECT records the builder's error text and a default Json is returned, so the
  // calling test fails but keeps running.
  Json build(const std::string& link, ConfigurationMode mode, bool iranRouting = false) {
    const auto text = configurationWithRouting(link, mode, iranRouting, sources());
    EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error());
    return text.ok() ? Json::parse(*text) : Json();
  }

  // Tags in the order of the outbounds array; the tests compare this order, not just the set.
  static std::vector<std::string> tags(const Json& config) {
    std::vector<std::string> out;
    for (const auto& item : config.at("outbounds")) out.push_back(item.at("tag"));
    return out;
  }

  FakeEngine engine_;
  IranRoutingData routing_;
  std::string upstream_ = "eth0";
  int routingLookups_ = 0;
  int upstreamLookups_ = 0;
};

// The plain tunnel build: exactly five top-level sections with no env, and neither callback is
// consulted.
TEST_F(ConfigurationBuilderTest, TunnelModeWithoutExtras) {
  const Json config = build(kBuilderLink, ConfigurationMode::tunnel);
  EXPECT_EQ(config.at("log"), (Json{{"loglevel", "none"}}));
  EXPECT_EQ(tags(config), (std::vector<std::string>{"proxy", "dns-out"}));
  EXPECT_EQ(config.at("outbounds")[1], (Json{{"tag", "dns-out"}, {"protocol", "dns"}}));
  // Without a fragment there is no dialer to name, and tunnel mode does not bind an interface, so
  // no sockopt is added.
  EXPECT_FALSE(config.at("outbounds")[0].at("streamSettings").contains("sockopt"));
  // Tunnel builds turn mux on; the probe test at 139 shows that probe builds leave it out.
  EXPECT_EQ(config.at("outbounds")[0].at("mux"),
            Json::parse(R"({"enabled":true,"concurrency":16})"));

  const Json expectedInbound = Json::parse(R"({"tag":"tun-in","protocol":"tun","port":0,
    "settings":{"mtu":1280,"desc":"Zelmor","gateway":["172.28.199.1/30","fdfe:dcba:9876::1/126"],
    "dns":["1.1.1.1","8.8.8.8"],"autoSystemRoutingTable":["0.0.0.0/0","::/0"],
    "autoOutboundsInterface":"auto"}})");
  EXPECT_EQ(config.at("inbounds"), Json::array({expectedInbound}));
  EXPECT_EQ(config.at("dns"), Json::parse(R"({"tag":"secure-dns","queryStrategy":"UseIPv4",
    "enableParallelQuery":true,"servers":["https://1.1.1.1/dns-query","https://8.8.8.8/dns-query"]})"));
  // The first rule sends the DNS module's own queries through the proxy; the second sends port-53
  // traffic from the tun inbound to dns-out.
  EXPECT_EQ(config.at("routing"), Json::parse(R"({"domainStrategy":"AsIs","rules":[
    {"type":"field","inboundTag":["secure-dns"],"outboundTag":"proxy"},
    {"type":"field","inboundTag":["tun-in"],"network":"udp,tcp","port":"53","outboundTag":"dns-out"}]})"));
  EXPECT_FALSE(config.contains("env"));
  EXPECT_EQ(config.size(), 5u);
  EXPECT_EQ(upstreamLookups_, 0);
  EXPECT_EQ(routingLookups_, 0);
}

// The fragment dialer goes right after proxy and before dns-out, and the proxy reaches it through
// sockopt.dialerProxy.
TEST_F(ConfigurationBuilderTest, TunnelModeWithFragmentDialsThroughTheDialer) {
  const Json config = build(kFragmentLink, ConfigurationMode::tunnel);
  EXPECT_EQ(tags(config), (std::vector<std::string>{"proxy", "fragment-dialer", "dns-out"}));
  EXPECT_EQ(config.at("outbounds")[0].at("streamSettings").at("sockopt"),
            (Json{{"dialerProxy", "fragment-dialer"}}));
  EXPECT_EQ(config.at("outbounds")[1], Json::parse(R"({"tag":"fragment-dialer",
    "protocol":"freedom","settings":{"fragment":{"length":"100","interval":"10","packets":"tlshello"}}})"));
}

// The routing flag appends iran-direct as the last outbound, turns on route-only sniffing,
// switches domainStrategy to IPIfNonMatch and adds a domain rule and an address rule after the two
// tunnel rules.
TEST_F(ConfigurationBuilderTest, DomesticRoutingAddsDirectRoutes) {
  const Json config = build(kFragmentLink, ConfigurationMode::tunnel, true);
  EXPECT_EQ(tags(config),
            (std::vector<std::string>{"proxy", "fragment-dialer", "dns-out", "iran-direct"}));
  EXPECT_EQ(config.at("outbounds")[3], (Json{{"tag", "iran-direct"}, {"protocol", "freedom"}}));
  EXPECT_EQ(
      config.at("inbounds")[0].at("sniffing"),
      Json::parse(R"({"enabled":true,"destOverride":["http","tls","quic"],"routeOnly":true})"));
  const Json& routing = config.at("routing");
  EXPECT_EQ(routing.at("domainStrategy"), "IPIfNonMatch");
  EXPECT_EQ(routing.at("domainMatcher"), "hybrid");
  // The ASSERT stops the test before rules[2] and rules[3] are indexed on a shorter array.
  ASSERT_EQ(routing.at("rules").size(), 4u);
  EXPECT_EQ(routing.at("rules")[2], Json::parse(R"({"type":"field",
    "domain":["ext:iran.dat:all"],"outboundTag":"iran-direct"})"));
  EXPECT_EQ(
      routing.at("rules")[3],
      (Json{{"type", "field"}, {"ip", routing_.addressEntries}, {"outboundTag", "iran-direct"}}));
  // The engine learns the asset directory through this environment entry, which is where the
  // "ext:iran.dat" domain rule is looked up.
  EXPECT_EQ(config.at("env"), (Json{{"ZELMOR_ENGINE_ASSETS", routing_.assetDirectory}}));
}

// Whatever error code the routing data carries is returned unchanged as the build error.
TEST_F(ConfigurationBuilderTest, DomesticDataFailureFailsTheBuild) {
  for (const char* code : {"IRAN_ROUTING_DATA_INVALID", "IRAN_ROUTING_DATA_UNAVAILABLE"}) {
    routing_.error = code;
    const auto result =
        configurationWithRouting(kBuilderLink, ConfigurationMode::tunnel, true, sources());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), code);
    // Without the flag the data is never consulted.
    EXPECT_TRUE(
        configurationWithRouting(kBuilderLink, ConfigurationMode::tunnel, false, sources()).ok());
  }
  // One lookup per loop pass, counting only the flagged builds.
  EXPECT_EQ(routingLookups_, 2);
}

// A probe build has only log and outbounds, and it ignores the routing flag even when the flag is
// true, as routingLookups_ stays 0.
TEST_F(ConfigurationBuilderTest, ProbeModeBindsTheUpstreamInterface) {
  const Json plain = build(kBuilderLink, ConfigurationMode::probe, true);
  EXPECT_EQ(plain.size(), 2u);
  EXPECT_FALSE(plain.contains("inbounds"));
  EXPECT_FALSE(plain.contains("dns"));
  EXPECT_FALSE(plain.contains("routing"));
  EXPECT_FALSE(plain.contains("env"));
  EXPECT_EQ(tags(plain), (std::vector<std::string>{"proxy"}));
  EXPECT_FALSE(plain.at("outbounds")[0].contains("mux"));
  EXPECT_EQ(plain.at("outbounds")[0].at("streamSettings").at("sockopt"),
            (Json{{"interface", "eth0"}}));
  EXPECT_EQ(routingLookups_, 0);

  // With a fragment, both the proxy and the dialer are bound to the upstream interface, and only
  // the proxy also names the dialer.
  const Json fragmented = build(kFragmentLink, ConfigurationMode::probe);
  EXPECT_EQ(tags(fragmented), (std::vector<std::string>{"proxy", "fragment-dialer"}));
  EXPECT_EQ(fragmented.at("outbounds")[0].at("streamSettings").at("sockopt"),
            (Json{{"interface", "eth0"}, {"dialerProxy", "fragment-dialer"}}));
  EXPECT_EQ(fragmented.at("outbounds")[1].at("streamSettings"),
            (Json{{"sockopt", {{"interface", "eth0"}}}}));
}

// Each refusal comes back as a code, through the overload without the routing flag.
TEST_F(ConfigurationBuilderTest, RefusalsCarryTheirCodes) {
  struct Case {
    std::string name;
    std::string link;
    ConfigurationMode mode;
    std::string upstream;
    std::string code;
  };
  // The insecure case shows that the link is checked before the upstream lookup: with an empty
  // interface it still yields INSECURE_PROFILE, not UPSTREAM_UNAVAILABLE.
  const Case cases[] = {
      {"admission, tunnel", "vmess://x", ConfigurationMode::tunnel, "eth0", "PROFILE_UNSUPPORTED"},
      {"admission, probe", "vmess://x", ConfigurationMode::probe, "eth0", "PROFILE_UNSUPPORTED"},
      {"admission before upstream", linkWith("insecure=1"), ConfigurationMode::probe, "",
       "INSECURE_PROFILE"},
      {"fragment, tunnel", linkWith("fragment=0,1,tlshello"), ConfigurationMode::tunnel, "eth0",
       "PROFILE_INVALID"},
      {"no upstream", kBuilderLink, ConfigurationMode::probe, "", "UPSTREAM_UNAVAILABLE"},
  };
  for (const auto& c : cases) {
    // Read by the upstreamInterface lambda during the build that follows.
    upstream_ = c.upstream;
    const auto result = configuration(c.link, c.mode, sources());
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.code) << c.name;
  }
  upstream_.clear();
  // A tunnel build does not ask for the upstream interface, so an empty one does not stop it.
  EXPECT_TRUE(configuration(kBuilderLink, ConfigurationMode::tunnel, sources()).ok());
}

}  // namespace
}  // namespace zelmor::bridge
