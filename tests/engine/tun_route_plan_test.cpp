/*
 * Checks plan_routes, which turns a table of parsed CIDRs into the prefixes to install, and
 * NetPrefix::network, which masks an address down to its prefix length. The cases show three
 * things: a /0 default of either family is split into its two /1 halves, host bits are cleared,
 * and repeats are dropped after that normalising while input order is kept.
 */
#include "system/route_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelmor::engine::system {
namespace {

struct Plan {
  std::string name;
  std::vector<std::string> table;
  std::vector<std::string> routes;
};

class PlanRoutes : public ::testing::TestWithParam<Plan> {};

TEST_P(PlanRoutes, SplitsDefaultRoutesAndKeepsTheRest) {
  std::vector<config::Cidr> table;
  // Dereferencing the parse result relies on every table string in the cases being a valid CIDR.
  for (const auto& text : GetParam().table) table.push_back(*config::Cidr::parse(text));
  std::vector<std::string> routes;
  // Routes are compared as strings so that a mismatch prints readable prefixes.
  for (const NetPrefix& route : plan_routes(table)) routes.push_back(route.to_string());
  EXPECT_EQ(routes, GetParam().routes);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, PlanRoutes,
    ::testing::Values(
        Plan{"both_defaults",
             {"0.0.0.0/0", "::/0"},
             {"0.0.0.0/1", "128.0.0.0/1", "0:0:0:0:0:0:0:0/1", "8000:0:0:0:0:0:0:0/1"}},
        Plan{"host_bits_are_cleared",
             {"10.1.2.3/8", "2001:db8::1/32"},
             {"10.0.0.0/8", "2001:db8:0:0:0:0:0:0/32"}},
        Plan{"default_written_with_host_bits", {"1.2.3.4/0"}, {"0.0.0.0/1", "128.0.0.0/1"}},
        Plan{"repeats_are_dropped",
             {"0.0.0.0/0", "0.0.0.0/0", "0.0.0.0/1"},
             {"0.0.0.0/1", "128.0.0.0/1"}},
        Plan{"host_routes", {"192.0.2.7/32", "::1/128"}, {"192.0.2.7/32", "0:0:0:0:0:0:0:1/128"}},
        Plan{"empty", {}, {}}),
    [](const auto& info) { return info.param.name; });

// Worked: /30 keeps the top six bits of the last octet, so 1 becomes 0; /31 keeps seven, so 3
// becomes 2; /126 clears the low two bits of 0x07, leaving 4.
TEST(NetPrefix, NetworkClearsOnlyTheHostBits) {
  NetPrefix prefix{.ipv6 = false, .address = {172, 28, 199, 1}, .length = 30};
  EXPECT_EQ(prefix.network().to_string(), "172.28.199.0/30");
  prefix.length = 31;
  prefix.address[3] = 3;
  EXPECT_EQ(prefix.network().to_string(), "172.28.199.2/31");
  NetPrefix v6{.ipv6 = true,
               .address = {0xfd, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x07},
               .length = 126};
  EXPECT_EQ(v6.network().to_string(), "fdfe:dcba:9876:0:0:0:0:4/126");
}

}  // namespace
}  // namespace zelmor::engine::system
