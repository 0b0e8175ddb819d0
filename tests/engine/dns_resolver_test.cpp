/*
 * Tests DnsResolver::answer and DnsResolver::resolve against the fake servers from the support
 * header. make builds a resolver whose clock reads now_, so tests age the cache by moving now_
 * forward; server delays still run on real timers inside io_. ask runs one query to completion and
 * parses the reply. fakes_.calls records every query that reached a server, which is how the tests
 * tell cache hits from misses. The cases cover reply shaping, the IPv4-only strategy, positive,
 * negative and LRU caching, server choice and failure, malformed queries, UDP size limits and
 * address lookup by strategy.
 */
#include "dns/dns_resolver.hpp"
#include "dns_test_support.hpp"

#include <gtest/gtest.h>

namespace zelmor::engine::dns {
namespace {

using namespace test;
using Bytes = std::vector<std::uint8_t>;

class DnsResolverTest : public ::testing::Test {
 protected:
  DnsResolver make(config::DnsConfig config, std::size_t capacity = 64) {
    DnsResolver::Options options;
    options.cache_capacity = capacity;
    // The lambda captures the fixture, so a resolver from make must not outlive it. The Exchange
    // from fakes_ holds a pointer to the fixture as well.
    options.clock = [this] { return now_; };
    return DnsResolver(std::move(config), fakes_.exchange(), options);
  }
  // udp is passed straight to answer. UdpRepliesRespectTheOfferedSize shows that passing false
  // lifts the UDP size limit.
  Message ask(DnsResolver& resolver, std::vector<std::byte> query, bool udp = true) {
    const auto reply = run(io_, resolver.answer(std::move(query), udp));
    auto parsed = parse_message(reply);
    EXPECT_TRUE(parsed);
    // On a reply that fails to parse, the failure is already recorded, and the empty Message lets
    // the caller's checks fail instead of crashing.
    return parsed.value_or(Message{});
  }

  asio::io_context io_;
  FakeServers fakes_;
  // Starts one hour past the clock's epoch; tests move it forward to age cached answers.
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

TEST_F(DnsResolverTest, AnswersFromTheServerWithTheClientsIdAndQuestion) {
  fakes_.servers["https://1.1.1.1/dns-query"] = answering({a_record("", {192, 0, 2, 1}, 120)});
  DnsResolver resolver = make(dns_config(true, {"1.1.1.1"}));
  // The mixed-case name must come back unchanged in the reply's question, as the checks below
  // show.
  const Message reply = ask(resolver, query_wire(0xBEEF, "Shop.Example", type::a));
  EXPECT_EQ(reply.id, 0xBEEF);
  EXPECT_TRUE(reply.is_response());
  EXPECT_EQ(reply.rcode(), rcode::no_error);
  EXPECT_EQ(reply.questions, (std::vector<Question>{{"Shop.Example", type::a, 1}}));
  ASSERT_EQ(reply.answers.size(), 1u);
  EXPECT_EQ(reply.answers[0].data, (Bytes{192, 0, 2, 1}));
  // DNS over HTTPS queries carry ID 0, whatever the client used.
  ASSERT_EQ(fakes_.calls.size(), 1u);
  EXPECT_EQ(fakes_.calls[0].id, 0);
}

TEST_F(DnsResolverTest, UseIPv4AnswersAaaaEmptyWithoutAsking) {
  // The fake holds a 16-byte record and so could answer AAAA. The empty calls list proves the
  // resolver replied without contacting it.
  fakes_.servers["https://1.1.1.1/dns-query"] = answering({a_record("", Bytes(16, 1), 60)});
  DnsResolver resolver = make(dns_config(true, {"1.1.1.1"}));
  const Message reply = ask(resolver, query_wire(1, "example.com", type::aaaa));
  EXPECT_EQ(reply.rcode(), rcode::no_error);
  EXPECT_TRUE(reply.answers.empty());
  EXPECT_TRUE(fakes_.calls.empty());
}

TEST_F(DnsResolverTest, CachedAnswersCountDownAndExpire) {
  fakes_.servers["https://1.1.1.1/dns-query"] = answering({a_record("", {192, 0, 2, 1}, 100)});
  DnsResolver resolver = make(dns_config(false, {"1.1.1.1"}));
  ask(resolver, query_wire(1, "a.example", type::a));
  // After 40 of the 100 seconds, the cached record must report the remaining 60. The upper-case
  // name hits the same entry, and the reply takes the new query's id, 2.
  now_ += std::chrono::seconds(40);
  const Message cached = ask(resolver, query_wire(2, "A.EXAMPLE", type::a));
  ASSERT_EQ(cached.answers.size(), 1u);
  EXPECT_EQ(cached.answers[0].ttl, 60u);
  EXPECT_EQ(cached.id, 2);
  EXPECT_EQ(fakes_.calls.size(), 1u) << "the second query must come from the cache";
  // 40 + 61 = 101 seconds, which is past the 100-second TTL, so the entry is stale and the server
  // is asked again.
  now_ += std::chrono::seconds(61);
  ask(resolver, query_wire(3, "a.example", type::a));
  EXPECT_EQ(fakes_.calls.size(), 2u) << "an expired answer must be asked again";
}

TEST_F(DnsResolverTest, CacheDropsTheLeastRecentlyUsed) {
  fakes_.servers["https://1.1.1.1/dns-query"] = answering({a_record("", {192, 0, 2, 1}, 100)});
  // Trace with capacity 2: one and two miss; one hits and becomes most recent; three misses and
  // evicts two; one hits; two misses again and evicts three. The server therefore sees one, two,
  // three, two.
  DnsResolver resolver = make(dns_config(false, {"1.1.1.1"}), 2);
  for (const char* name : {"one.example", "two.example", "one.example", "three.example",
                           "one.example", "two.example"}) {
    ask(resolver, query_wire(1, name, type::a));
  }
  std::vector<std::string> asked;
  for (const Call& call : fakes_.calls) asked.push_back(call.question.name);
  EXPECT_EQ(asked, (std::vector<std::string>{"one.example", "two.example", "three.example",
                                             "two.example"}));
}

TEST_F(DnsResolverTest, NegativeAnswersAreCachedForTheSoaMinimum) {
  Bytes soa = {2, 'n', 's', 0, 4, 'h', 'o', 's', 't', 0};
  soa.insert(soa.end(),
             {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 20});  // minimum 20
  fakes_.servers["https://1.1.1.1/dns-query"] =
      with_rcode(rcode::name_error, {{"example", type::soa, 1, 3600, soa}});
  DnsResolver resolver = make(dns_config(false, {"1.1.1.1"}));
  EXPECT_EQ(ask(resolver, query_wire(1, "missing.example", type::a)).rcode(), rcode::name_error);
  // The SOA record's own TTL is 3600, yet the answer is reused at 19 seconds and asked again at
  // 21. So the negative entry lives for the SOA minimum of 20 seconds.
  now_ += std::chrono::seconds(19);
  EXPECT_EQ(ask(resolver, query_wire(1, "missing.example", type::a)).rcode(), rcode::name_error);
  EXPECT_EQ(fakes_.calls.size(), 1u);
  now_ += std::chrono::seconds(2);
  ask(resolver, query_wire(1, "missing.example", type::a));
  EXPECT_EQ(fakes_.calls.size(), 2u);
}

TEST_F(DnsResolverTest, ServerChoice) {
  const FakeServer good_one = answering({a_record("", {192, 0, 2, 1}, 60)});
  const FakeServer good_two = answering({a_record("", {192, 0, 2, 2}, 60)});
  // Each case sets both fakes and builds a fresh resolver, so no cached answer carries over from
  // an earlier case. fakes_.calls keeps growing across cases and is not checked here.
  struct Case {
    const char* name;
    bool parallel;
    FakeServer first;
    FakeServer second;
    std::uint8_t rcode;
    Bytes address;  // empty: no answer
  };
  const std::vector<Case> cases = {
      {"sequential takes the first", false, good_one, good_two, rcode::no_error, {192, 0, 2, 1}},
      {"sequential skips a failed server",
       false,
       failing(),
       good_two,
       rcode::no_error,
       {192, 0, 2, 2}},
      {"sequential skips SERVFAIL",
       false,
       with_rcode(rcode::server_failure),
       good_two,
       rcode::no_error,
       {192, 0, 2, 2}},
      {"parallel takes the faster",
       true,
       delayed(300, good_one),
       good_two,
       rcode::no_error,
       {192, 0, 2, 2}},
      {"parallel ignores a fast failure",
       true,
       failing(),
       delayed(20, good_two),
       rcode::no_error,
       {192, 0, 2, 2}},
      {"parallel ignores a fast REFUSED",
       true,
       with_rcode(rcode::refused),
       delayed(20, good_two),
       rcode::no_error,
       {192, 0, 2, 2}},
      {"all fail", true, failing(), with_rcode(rcode::server_failure), rcode::server_failure, {}},
      {"sequential all fail", false, failing(), failing(), rcode::server_failure, {}},
  };
  for (const Case& c : cases) {
    fakes_.servers["https://1.1.1.1/dns-query"] = c.first;
    fakes_.servers["https://8.8.8.8/dns-query"] = c.second;
    // Servers are listed in this order, and sequential mode tries them from first to last.
    DnsResolver resolver = make(dns_config(c.parallel, {"1.1.1.1", "8.8.8.8"}));
    const Message reply = ask(resolver, query_wire(5, "pick.example", type::a));
    EXPECT_EQ(reply.rcode(), c.rcode) << c.name;
    if (c.address.empty()) {
      EXPECT_TRUE(reply.answers.empty()) << c.name;
    } else {
      ASSERT_EQ(reply.answers.size(), 1u) << c.name;
      EXPECT_EQ(reply.answers[0].data, c.address) << c.name;
    }
  }
}

TEST_F(DnsResolverTest, BadQueriesGetCodedReplies) {
  fakes_.servers["https://1.1.1.1/dns-query"] = answering({a_record("", {192, 0, 2, 1}, 60)});
  DnsResolver resolver = make(dns_config(false, {"1.1.1.1"}));
  auto raw = [](Bytes b) {
    std::vector<std::byte> out(b.size());
    std::transform(b.begin(), b.end(), out.begin(), [](std::uint8_t x) { return std::byte{x}; });
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::byte> query;
    std::optional<std::uint8_t> rcode;  // none: no reply at all
  };
  // Every case that expects a reply carries id 9, and the loop checks that this id is echoed back.
  const std::vector<Case> cases = {
      {"garbage after a header", raw({0, 9, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0}),
       rcode::format_error},
      {"shorter than a header", raw({0, 9, 1}), std::nullopt},
      {"two questions",
       [] {
         Message q;
         q.id = 9;
         q.questions = {{"a.example", type::a, 1}, {"b.example", type::a, 1}};
         return serialize_message(q);
       }(),
       rcode::format_error},
      {"no question",
       [] {
         Message q;
         q.id = 9;
         return serialize_message(q);
       }(),
       rcode::format_error},
      {"other opcode",
       [] {
         Message q;
         q.id = 9;
         // 2 << 11 places opcode 2 in the header's opcode bits. Such a query gets rcode 4 back
         // instead of being forwarded.
         q.flags = 2 << 11;
         q.questions = {{"a.example", type::a, 1}};
         return serialize_message(q);
       }(),
       std::uint8_t{4}},
      {"a response",
       [] {
         Message q;
         q.id = 9;
         // 0x8000 is the response bit. A message that is already a response gets no reply at all.
         q.flags = 0x8000;
         q.questions = {{"a.example", type::a, 1}};
         return serialize_message(q);
       }(),
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto reply = run(io_, resolver.answer(c.query, true));
    if (!c.rcode) {
      // An empty reply vector means the resolver sends nothing back.
      EXPECT_TRUE(reply.empty()) << c.name;
      continue;
    }
    const auto parsed = parse_message(reply);
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed->id, 9) << c.name;
    EXPECT_TRUE(parsed->is_response()) << c.name;
    EXPECT_EQ(parsed->rcode(), *c.rcode) << c.name;
  }
  // None of these queries may reach a server.
  EXPECT_TRUE(fakes_.calls.empty());
}

TEST_F(DnsResolverTest, UdpRepliesRespectTheOfferedSize) {
  FakeServer many;
  for (int i = 0; i < 60; ++i)
    many.answers.push_back(a_record("", {192, 0, 2, static_cast<std::uint8_t>(i)}, 60));
  fakes_.servers["https://1.1.1.1/dns-query"] = many;
  DnsResolver resolver = make(dns_config(false, {"1.1.1.1"}));
  // 0x0200 is the TC bit. With EDNS offering 4096 bytes, all 60 records fit, and over TCP the full
  // set also comes back.
  EXPECT_TRUE(ask(resolver, query_wire(1, "many.example", type::a)).flags & 0x0200);
  EXPECT_EQ(ask(resolver, query_wire(1, "many.example", type::a, 4096)).answers.size(), 60u);
  EXPECT_EQ(ask(resolver, query_wire(1, "many.example", type::a), false).answers.size(), 60u);
}

TEST_F(DnsResolverTest, ResolvesAddressesByStrategy) {
  fakes_.servers["https://1.1.1.1/dns-query"] =
      answering({a_record("", {192, 0, 2, 1}, 60), a_record("", Bytes(16, 0x20), 60)});
  struct Case {
    config::QueryStrategy strategy;
    std::vector<std::string> addresses;
  };
  // use_ip must return both addresses with the IPv4 one first, so resolve has to keep that order.
  for (const Case& c :
       {Case{config::QueryStrategy::use_ipv4, {"192.0.2.1"}},
        Case{config::QueryStrategy::use_ip,
             {"192.0.2.1", "2020:2020:2020:2020:2020:2020:2020:2020"}},
        Case{config::QueryStrategy::use_ipv6, {"2020:2020:2020:2020:2020:2020:2020:2020"}}}) {
    DnsResolver resolver = make(dns_config(false, {"1.1.1.1"}, c.strategy));
    std::vector<std::string> got;
    for (const auto& address : run(io_, resolver.resolve("both.example")))
      got.push_back(address.to_string());
    EXPECT_EQ(got, c.addresses);
  }
  fakes_.servers["https://1.1.1.1/dns-query"] = failing();
  // A server that throws makes resolve return an empty list instead of passing the error on.
  DnsResolver failing = make(dns_config(false, {"1.1.1.1"}));
  EXPECT_TRUE(run(io_, failing.resolve("down.example")).empty());
}

}  // namespace
}  // namespace zelmor::engine::dns
