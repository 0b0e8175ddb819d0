/*
 * Checks IpRangeSet::contains in two ways: first against hand-picked probes at block edges and
 * across address families, then against a brute-force scan over thousands of random IPv4 and IPv6
 * blocks. Each table case builds a fresh set from parsed CIDR text and checks every probe's
 * membership. The random test uses one block list both to build the table and as the reference
 * answer.
 */
#include "routing/ip_range_set.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zelmor::engine::routing {
namespace {

using boost::asio::ip::make_address;

// Parses each text as either a bare address or a CIDR. A text that fails to parse records a test
// failure naming it and is dropped, so the case still runs with the remaining blocks.
std::vector<config::Cidr> blocks(std::initializer_list<const char*> texts) {
  std::vector<config::Cidr> out;
  for (const char* text : texts) {
    auto cidr = config::Cidr::parse_address_or_cidr(text);
    EXPECT_TRUE(cidr) << text;
    if (cidr) out.push_back(*cidr);
  }
  return out;
}

struct Probe {
  const char* address;
  bool inside;
};

struct RangeCase {
  const char* name;
  std::vector<config::Cidr> set;
  std::vector<Probe> probes;
};

TEST(RoutingIpRangeSet, LooksUpBlockEdgesAndFamilies) {
  const std::vector<RangeCase> cases = {
      {"v4 edges",
       blocks({"2.57.3.0/24", "5.22.0.0/17"}),
       {{"2.57.3.0", true},
        {"2.57.3.255", true},
        {"2.57.2.255", false},
        {"2.57.4.0", false},
        {"5.22.127.255", true},
        {"5.22.128.0", false}}},
      {"host bits ignored",
       blocks({"10.1.2.3/8"}),
       {{"10.0.0.0", true},
        {"10.255.255.255", true},
        {"11.0.0.0", false},
        {"9.255.255.255", false}}},
      {"whole v4 space",
       blocks({"0.0.0.0/0"}),
       {{"0.0.0.0", true}, {"255.255.255.255", true}, {"::1", false}}},
      {"single hosts",
       blocks({"1.2.3.4", "1.2.3.4/32", "::1"}),
       {{"1.2.3.4", true}, {"1.2.3.5", false}, {"::1", true}, {"::2", false}}},
      {"adjacent and overlapping blocks merge",
       blocks(
           {"1.0.0.0/25", "1.0.0.128/25", "1.0.0.64/26", "255.255.255.255/32", "255.255.255.0/24"}),
       {{"1.0.0.0", true},
        {"1.0.0.200", true},
        {"1.0.1.0", false},
        {"255.255.255.255", true},
        {"255.255.254.255", false}}},
      {"v6 edges",
       blocks({"2a01:5ec0::/29", "fdfe:dcba:9876::1/126"}),
       {{"2a01:5ec0::", true},
        {"2a01:5ec7:ffff:ffff:ffff:ffff:ffff:ffff", true},
        {"2a01:5ec8::", false},
        {"2a01:5ebf:ffff:ffff:ffff:ffff:ffff:ffff", false},
        {"fdfe:dcba:9876::3", true},
        {"fdfe:dcba:9876::4", false},
        {"2.57.3.1", false}}},
      {"v6 prefix beyond 64 bits",
       blocks({"2001:db8:0:0:8000::/65"}),
       {{"2001:db8::8000:0:0:0", true},
        {"2001:db8::ffff:ffff:ffff:ffff", true},
        {"2001:db8::7fff:ffff:ffff:ffff", false}}},
      {"whole v6 space",
       blocks({"::/0"}),
       {{"::", true}, {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true}, {"1.1.1.1", false}}},
      {"v4-mapped v6 is looked up as v4",
       blocks({"2.57.3.0/24"}),
       {{"::ffff:2.57.3.7", true}, {"::ffff:2.57.4.7", false}}},
      {"empty set", {}, {{"1.1.1.1", false}, {"::", false}}},
  };
  // A new set per case keeps the cases independent. The streamed case name and address identify
  // which probe disagreed.
  for (const RangeCase& c : cases) {
    const IpRangeSet set(c.set);
    for (const Probe& probe : c.probes) {
      EXPECT_EQ(set.contains(make_address(probe.address)), probe.inside)
          << c.name << ": " << probe.address;
    }
  }
}

// Thousands of random blocks against a plain scan of every block: the merged, binary-searched
// table must agree with the definition of a block for any address.
TEST(RoutingIpRangeSet, AgreesWithPlainScanOnManyBlocks) {
  // A fixed seed makes every run draw the same blocks and probes, so a failure reproduces exactly.
  std::mt19937 random(20260101);
  std::vector<config::Cidr> set;
  for (int i = 0; i < 3000; ++i) {
    // IPv4 prefixes fall in 8..32 (8 plus 0..24). The IPv6 prefixes below fall in 4..63.
    const unsigned prefix = 8 + random() % 25;
    set.push_back({boost::asio::ip::address_v4(static_cast<std::uint32_t>(random())),
                   static_cast<std::uint8_t>(prefix)});
    boost::asio::ip::address_v6::bytes_type bytes{};
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    bytes[0] = 0x20;  // keep blocks dense enough that probes hit them
    set.push_back(
        {boost::asio::ip::address_v6(bytes), static_cast<std::uint8_t>(4 + random() % 60)});
  }
  const IpRangeSet table(set);
  // Even iterations probe IPv4 and odd ones IPv6. Both are drawn from the same generator after the
  // blocks.
  for (int i = 0; i < 20000; ++i) {
    boost::asio::ip::address probe;
    if (i % 2 == 0) {
      probe = boost::asio::ip::address_v4(static_cast<std::uint32_t>(random()));
    } else {
      boost::asio::ip::address_v6::bytes_type bytes{};
      for (auto& b : bytes) b = static_cast<unsigned char>(random());
      bytes[0] = 0x20;
      probe = boost::asio::ip::address_v6(bytes);
    }
    bool expected = false;
    // The reference answer: an address is inside when any single block's own contains says so.
    // ASSERT ends the test at the first disagreement instead of logging up to 20,000 of them.
    for (const auto& block : set) expected = expected || block.contains(probe);
    ASSERT_EQ(table.contains(probe), expected) << probe.to_string();
  }
}

}  // namespace
}  // namespace zelmor::engine::routing
