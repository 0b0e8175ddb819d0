// Cost of one routing decision against the tunnel's domestic rules (57k domain suffixes in
// "ext:iran.dat:all", 2,250 address blocks), and of building that router.

#include "config/config.hpp"
#include "routing/router.hpp"
#include "routing/router_builder.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace zelmor::engine;

// Builds the domestic rule set in order: requests from "secure-dns" to "proxy", port 53 from
// "tun-in" to "dns-out", then the external domain list, then the address blocks, all of the last
// two sent to "iran-direct".
config::RoutingConfig domestic_rules() {
  config::RoutingConfig routing;
  routing.domain_strategy = config::DomainStrategy::ip_if_non_match;
  routing.hybrid_domain_matcher = true;
  config::RoutingRule dns;
  dns.inbound_tags = {"secure-dns"};
  dns.outbound_tag = "proxy";
  routing.rules.push_back(dns);
  config::RoutingRule port53;
  port53.inbound_tags = {"tun-in"};
  port53.port = config::PortList::parse("53");
  port53.outbound_tag = "dns-out";
  routing.rules.push_back(port53);
  config::RoutingRule names;
  names.domain.push_back({config::DomainPattern::Kind::external, "all", "iran.dat"});
  names.outbound_tag = "iran-direct";
  routing.rules.push_back(names);
  config::RoutingRule blocks;
  std::ifstream in(std::string(ZELMOR_DOMESTIC_DATA_DIR) + "/ir-cidr.txt");
  // Each whitespace-separated token of the file is parsed as one block; a file that fails to open
  // yields no tokens and leaves this rule with an empty address list.
  for (std::string line; in >> line;) blocks.ip.push_back(*config::Cidr::parse(line));
  blocks.outbound_tag = "iran-direct";
  routing.rules.push_back(blocks);
  return routing;
}

// Each pick benchmark builds its router here, once, outside the timed loop, so only pick() is
// measured.
routing::Router build() {
  return routing::build_router(domestic_rules(), "proxy",
                               std::filesystem::path(ZELMOR_IRAN_DAT_DIR));
}

// The rules are built once before the loop, so each iteration times build_router alone;
// DoNotOptimize keeps the returned router from being optimised away.
void BM_BuildDomesticRouter(benchmark::State& state) {
  const auto rules = domestic_rules();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        routing::build_router(rules, "proxy", std::filesystem::path(ZELMOR_IRAN_DAT_DIR)));
  }
}
BENCHMARK(BM_BuildDomesticRouter)->Unit(benchmark::kMillisecond);

void BM_PickByAddress(benchmark::State& state) {
  const routing::Router router = build();
  // A fixed seed of 1 gives every run the same 4096 addresses, so results stay comparable between
  // runs.
  std::mt19937 random(1);
  std::vector<routing::RouteContext> contexts;
  for (int i = 0; i < 4096; ++i) {
    Destination to;
    to.host = boost::asio::ip::address_v4(static_cast<std::uint32_t>(random()));
    to.port = 443;
    // With no sniffed name and port 443, neither the "secure-dns" rule nor the port-53 rule
    // applies, so the decision rests on the address.
    contexts.push_back({"tun-in", to, std::nullopt});
  }
  std::size_t i = 0;
  // The index wraps with modulo, so iteration 4096 reuses the first context.
  for (auto _ : state) benchmark::DoNotOptimize(router.pick(contexts[i++ % contexts.size()]));
}
BENCHMARK(BM_PickByAddress);

void BM_PickBySniffedName(benchmark::State& state) {
  const routing::Router router = build();
  // Five names of different depths share one fixed address, so the cost varies with the sniffed
  // name rather than the address.
  const std::vector<std::string> names = {"www.digikala.com", "static.cdn.example.org",
                                          "a.b.c.d.e.f.example.net", "bank.ir", "www.google.com"};
  std::vector<routing::RouteContext> contexts;
  for (const auto& name : names) {
    Destination to;
    to.host = boost::asio::ip::make_address("142.250.1.1");
    to.port = 443;
    contexts.push_back({"tun-in", to, name});
  }
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(router.pick(contexts[i++ % contexts.size()]));
}
BENCHMARK(BM_PickBySniffedName);

}  // namespace

// Supplies main() for every benchmark registered in this file.
BENCHMARK_MAIN();
