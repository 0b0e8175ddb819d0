/*
 * Tests the router built from routing configuration. pick applies rules in order with their
 * conditions combined; route can also resolve names under the IpIfNonMatch strategy through a
 * caller-supplied coroutine; build_router turns domain lists, expressions and the asset directory
 * into matchers or rejects them with ConfigError. Most cases write an encoded domain-list file
 * into a temporary directory, build the rule set from domestic_routing, and compare the chosen
 * outbound tag for each destination. When no rule matches, the result is the default passed to
 * build_router or, when built from a full Config, the first listed outbound.
 */
#include "config/config_parser.hpp"
#include "geodata/domain_list_file.hpp"
#include "routing/router.hpp"
#include "routing/router_builder.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace zelmor::engine::routing {
namespace {

namespace asio = boost::asio;
using asio::ip::address;
using asio::ip::make_address;
using Kind = config::DomainPattern::Kind;

// Text that parses as an IP address becomes an address destination. Anything else, including names
// with upper case or a trailing dot, stays a host name, which is how the cases separate name rules
// from address-block rules.
Destination to(const char* host, std::uint16_t port, Network network = Network::tcp) {
  Destination d;
  boost::system::error_code ec;
  address parsed = make_address(host, ec);
  if (ec) {
    d.host = std::string(host);
  } else {
    d.host = parsed;
  }
  d.port = port;
  d.network = network;
  return d;
}

// A temporary asset directory holding one domain-list file; removed by the destructor.
class AssetDir {
 public:
  // Two random_device draws form the directory name, so separate runs get separate directories.
  AssetDir() {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() /
            ("zelmor-routing-test-" + std::to_string(seed()) + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  // Removal uses the error_code overload, so a failed cleanup cannot throw from the destructor.
  ~AssetDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  void write(const std::string& name, const std::vector<std::byte>& bytes) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Encodes two lists in the geodata file format: "ALL" holds two suffix entries and one exact name,
// and "PROXY" holds one suffix. Rules refer to the first as "all"; a later test shows the name is
// matched regardless of case.
std::vector<std::byte> iran_file() {
  const std::vector<geodata::DomainList> lists = {
      {"ALL",
       {{geodata::EntryType::domain, "ir"},
        {geodata::EntryType::domain, "digikala.com"},
        {geodata::EntryType::full, "only.example"}}},
      {"PROXY", {{geodata::EntryType::domain, "animelist.ir"}}},
  };
  return geodata::encode_domain_list_file(lists);
}

// Sets only the inbound tags and the outbound tag. An empty inbound list places no inbound
// condition, which the name and block rules below rely on to match traffic from tun-in.
config::RoutingRule rule(std::vector<std::string> inbound, std::string outbound) {
  config::RoutingRule r;
  r.inbound_tags = std::move(inbound);
  r.outbound_tag = std::move(outbound);
  return r;
}

// The tunnel's rules with the domestic additions: DNS of the engine through the proxy, plain
// DNS answered locally, then domestic names and addresses out directly.
config::RoutingConfig domestic_routing(config::DomainStrategy strategy) {
  config::RoutingConfig routing;
  routing.domain_strategy = strategy;
  routing.hybrid_domain_matcher = true;
  // This rule comes first, so engine DNS goes to proxy even toward a domestic address, because the
  // first matching rule wins.
  routing.rules.push_back(rule({"secure-dns"}, "proxy"));
  auto dns = rule({"tun-in"}, "dns-out");
  // The rule sets no network, so both UDP and TCP to port 53 from tun-in match, as the two
  // plain-DNS cases expect.
  dns.port = config::PortList::parse("53");
  routing.rules.push_back(dns);
  auto names = rule({}, "iran-direct");
  names.domain.push_back({Kind::external, "all", "iran.dat"});
  routing.rules.push_back(names);
  auto blocks = rule({}, "iran-direct");
  for (const char* text : {"2.57.3.0/24", "5.22.0.0/17", "2a01:5ec0::/29"}) {
    blocks.ip.push_back(*config::Cidr::parse(text));
  }
  routing.rules.push_back(blocks);
  return routing;
}

// sniffed, when set, is a name learned from the traffic. The cases show it replaces the
// destination's own name for name rules, while address rules still see the destination address.
struct RouteCase {
  const char* name;
  const char* inbound;
  Destination destination;
  std::optional<std::string> sniffed;
  const char* outbound;
};

TEST(RoutingRouter, FirstMatchingRuleWinsElseTheFirstOutbound) {
  AssetDir assets;
  assets.write("iran.dat", iran_file());
  const Router router =
      build_router(domestic_routing(config::DomainStrategy::as_is), "proxy", assets.path());

  const std::vector<RouteCase> cases = {
      {"engine DNS through the proxy", "secure-dns", to("1.1.1.1", 443), {}, "proxy"},
      {"engine DNS even to a domestic address", "secure-dns", to("2.57.3.1", 443), {}, "proxy"},
      {"plain DNS over UDP", "tun-in", to("8.8.8.8", 53, Network::udp), {}, "dns-out"},
      {"plain DNS over TCP", "tun-in", to("8.8.8.8", 53), {}, "dns-out"},
      {"other port is not DNS", "tun-in", to("8.8.8.8", 80), {}, "proxy"},
      {"domestic suffix", "tun-in", to("shop.digikala.com", 443), {}, "iran-direct"},
      {"country TLD", "tun-in", to("www.Bank.IR.", 443), {}, "iran-direct"},
      {"not a suffix", "tun-in", to("notdigikala.com", 443), {}, "proxy"},
      {"full name only", "tun-in", to("only.example", 443), {}, "iran-direct"},
      {"below a full name", "tun-in", to("www.only.example", 443), {}, "proxy"},
      {"domestic block", "tun-in", to("2.57.3.9", 443), {}, "iran-direct"},
      {"domestic v6 block", "tun-in", to("2a01:5ec0::1", 443, Network::udp), {}, "iran-direct"},
      {"v4-mapped domestic address", "tun-in", to("::ffff:5.22.1.1", 443), {}, "iran-direct"},
      {"foreign address", "tun-in", to("142.250.1.1", 443), {}, "proxy"},
      {"sniffed domestic name on a foreign address", "tun-in", to("142.250.1.1", 443),
       "digikala.com", "iran-direct"},
      {"sniffed foreign name on a domestic address", "tun-in", to("2.57.3.9", 443), "google.com",
       "iran-direct"},
      {"sniffed name replaces the destination name", "tun-in", to("digikala.com", 443),
       "google.com", "proxy"},
      {"a name never matches address blocks without lookup",
       "tun-in",
       to("example.org", 443),
       {},
       "proxy"},
  };
  for (const RouteCase& c : cases) {
    RouteContext context{c.inbound, c.destination, c.sniffed};
    EXPECT_EQ(router.pick(context), c.outbound) << c.name;
  }
}

TEST(RoutingRouter, RuleConditionsAreAnded) {
  config::RoutingConfig routing;
  auto r = rule({"tun-in"}, "special");
  r.network = Network::udp;
  r.port = config::PortList::parse("1000-2000,443");
  r.domain.push_back({Kind::domain, "example.com", {}});
  routing.rules.push_back(r);
  // No asset directory is needed, since the only domain pattern is a plain suffix.
  const Router router = build_router(routing, "proxy", std::nullopt);

  // Each case breaks exactly one condition of the single rule and falls back to proxy. "address
  // has no name" shows that a domain condition fails on a bare address under pick, which never
  // resolves.
  const std::vector<RouteCase> cases = {
      {"all hold", "tun-in", to("a.example.com", 1500, Network::udp), {}, "special"},
      {"port list", "tun-in", to("a.example.com", 443, Network::udp), {}, "special"},
      {"other inbound", "other", to("a.example.com", 1500, Network::udp), {}, "proxy"},
      {"other network", "tun-in", to("a.example.com", 1500, Network::tcp), {}, "proxy"},
      {"other port", "tun-in", to("a.example.com", 2001, Network::udp), {}, "proxy"},
      {"other name", "tun-in", to("example.org", 1500, Network::udp), {}, "proxy"},
      {"address has no name", "tun-in", to("1.2.3.4", 1500, Network::udp), {}, "proxy"},
  };
  for (const RouteCase& c : cases) {
    EXPECT_EQ(router.pick({c.inbound, c.destination, c.sniffed}), c.outbound) << c.name;
  }
}

// Runs the router's coroutine to completion on a private io_context and returns its tag. get also
// rethrows any exception the coroutine ended with.
std::string route_now(const Router& router, const RouteContext& context,
                      const Router::Resolver& resolve) {
  asio::io_context io;
  auto result = asio::co_spawn(io, router.route(context, resolve), asio::use_future);
  io.run();
  return result.get();
}

TEST(RoutingRouter, IpIfNonMatchResolvesUnmatchedNamesOnly) {
  AssetDir assets;
  assets.write("iran.dat", iran_file());
  const std::map<std::string, std::vector<address>> zone = {
      {"domestic.example", {make_address("2.57.3.4")}},
      {"mixed.example", {make_address("9.9.9.9"), make_address("2a01:5ec0::7")}},
      {"foreign.example", {make_address("9.9.9.9")}},
  };
  std::vector<std::string> asked;
  // Records every name asked and answers from the zone map, or with no addresses. The first case
  // shows the router passes the name lower-cased.
  const Router::Resolver resolve = [&](std::string name) -> asio::awaitable<std::vector<address>> {
    asked.push_back(name);
    auto it = zone.find(name);
    co_return it == zone.end() ? std::vector<address>{} : it->second;
  };

  struct ResolveCase {
    const char* name;
    config::DomainStrategy strategy;
    Destination destination;
    const char* outbound;
    std::vector<std::string> asked;
  };
  using config::DomainStrategy;
  // asked lists the lookups expected. Only names that no rule matched are resolved; an address or
  // a list-matched name never is, and AsIs never resolves. One resolved address inside a block is
  // enough, as mixed.example shows with one foreign and one domestic address.
  const std::vector<ResolveCase> cases = {
      {"resolves into a domestic block",
       DomainStrategy::ip_if_non_match,
       to("Domestic.Example", 443),
       "iran-direct",
       {"domestic.example"}},
      {"any resolved address may match",
       DomainStrategy::ip_if_non_match,
       to("mixed.example", 443),
       "iran-direct",
       {"mixed.example"}},
      {"foreign addresses",
       DomainStrategy::ip_if_non_match,
       to("foreign.example", 443),
       "proxy",
       {"foreign.example"}},
      {"does not resolve",
       DomainStrategy::ip_if_non_match,
       to("nowhere.example", 443),
       "proxy",
       {"nowhere.example"}},
      {"a matching name is not looked up",
       DomainStrategy::ip_if_non_match,
       to("digikala.com", 443),
       "iran-direct",
       {}},
      {"an address is not looked up",
       DomainStrategy::ip_if_non_match,
       to("9.9.9.9", 443),
       "proxy",
       {}},
      {"AsIs never looks up", DomainStrategy::as_is, to("domestic.example", 443), "proxy", {}},
  };
  for (const ResolveCase& c : cases) {
    // A router is built per case because the strategy is part of the configuration. asked is
    // cleared so each case sees only its own lookups.
    const Router router = build_router(domestic_routing(c.strategy), "proxy", assets.path());
    asked.clear();
    EXPECT_EQ(route_now(router, {"tun-in", c.destination, {}}, resolve), c.outbound) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

TEST(RoutingRouterBuilder, RefusesListsItCannotLoad) {
  AssetDir assets;
  assets.write("iran.dat", iran_file());
  // Two bytes do not make a valid list file, which gives the damaged-file case.
  assets.write("broken.dat", {std::byte{'Z'}, std::byte{'D'}});

  struct BadCase {
    const char* name;
    config::DomainPattern pattern;
    bool with_assets;
  };
  // Each case lacks something build_router needs: the file, a readable file, the named list, a
  // directory to look in, or a compilable regular expression. Every one must throw ConfigError
  // rather than return a router.
  const std::vector<BadCase> cases = {
      {"missing file", {Kind::external, "all", "absent.dat"}, true},
      {"damaged file", {Kind::external, "all", "broken.dat"}, true},
      {"missing list", {Kind::external, "ads", "iran.dat"}, true},
      {"no asset directory", {Kind::external, "all", "iran.dat"}, false},
      {"bad expression", {Kind::regexp, "([", {}}, true},
  };
  for (const BadCase& c : cases) {
    config::RoutingConfig routing;
    auto r = rule({}, "direct");
    r.domain.push_back(c.pattern);
    routing.rules.push_back(r);
    // An empty optional stands for no asset directory at all.
    std::optional<std::filesystem::path> dir;
    if (c.with_assets) dir = assets.path();
    EXPECT_THROW(build_router(routing, "proxy", dir), config::ConfigError) << c.name;
  }
}

TEST(RoutingRouterBuilder, ListNamesAreCaseInsensitive) {
  AssetDir assets;
  assets.write("iran.dat", iran_file());
  // The file stores the list as "ALL"; each spelling must still find it.
  for (const char* list : {"all", "ALL", "All"}) {
    config::RoutingConfig routing;
    auto r = rule({}, "direct");
    r.domain.push_back({Kind::external, list, "iran.dat"});
    routing.rules.push_back(r);
    const Router router = build_router(routing, "proxy", assets.path());
    EXPECT_EQ(router.pick({"tun-in", to("x.digikala.com", 443), {}}), "direct") << list;
  }
}

// The whole configuration: default outbound first in the list, lists from "env"'s asset
// directory, whose UTF-8 name may hold any script.
TEST(RoutingRouterBuilder, UsesTheConfigurationsOutboundsAndAssetDirectory) {
  AssetDir assets;
  const std::filesystem::path persian =
      assets.path() / std::filesystem::path(u8"\u06A9\u0627\u0631\u0628\u0631");
  std::filesystem::create_directories(persian);
  std::ofstream(persian / "iran.dat", std::ios::binary)
      .write(reinterpret_cast<const char*>(iran_file().data()),
             static_cast<std::streamsize>(iran_file().size()));
  config::Config config;
  config.outbounds.push_back({"proxy", config::VlessOutbound{}});
  config.outbounds.push_back({"iran-direct", config::FreedomOutbound{}});
  config.routing = domestic_routing(config::DomainStrategy::as_is);
  // u8string yields the path's UTF-8 bytes, which are copied unchanged into the string setting the
  // builder reads.
  const std::u8string utf8 = persian.u8string();
  config.assets_dir = std::string(utf8.begin(), utf8.end());
  const Router router = build_router(config);
  // No default is passed here; the first entry of outbounds becomes the default.
  EXPECT_EQ(router.default_outbound(), "proxy");
  EXPECT_EQ(router.pick({"tun-in", to("a.digikala.com", 443), {}}), "iran-direct");
  EXPECT_EQ(router.pick({"tun-in", to("example.org", 443), {}}), "proxy");
}

TEST(RoutingRouterBuilder, NoRoutingSectionSendsEverythingToTheFirstOutbound) {
  // With no routing section there are no rules, so even port-53 traffic goes to the default.
  const Router router = build_router(std::nullopt, "proxy", std::nullopt);
  EXPECT_EQ(router.pick({"tun-in", to("8.8.8.8", 53, Network::udp), {}}), "proxy");
}

}  // namespace
}  // namespace zelmor::engine::routing
