/*
 * Builds the configuration, records, fake servers and wire-format queries that the DNS tests
 * share. FakeServers::exchange produces the resolver's Exchange function. That function looks up
 * the FakeServer stored under the server's text and builds a reply from it. run drives a coroutine
 * to completion on an io_context and returns its value or rethrows its exception.
 */
#pragma once

// Fake DNS servers for the DNS module tests: each answers through the resolver's Exchange
// seam after an optional delay, and the calls are recorded in order.

#include "config/config.hpp"
#include "dns/dns_message.hpp"
#include "dns/dns_resolver.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelmor::engine::dns::test {

namespace asio = boost::asio;

// make_address accepts only an IP literal, so server texts must be addresses. The text field built
// here is the key that FakeServers uses to look fakes up.
inline config::DnsServer server(std::string text) {
  config::DnsServer s;
  s.kind = config::DnsServer::Kind::https;
  s.endpoint.host = asio::ip::make_address(text);
  s.endpoint.port = 443;
  s.path = "/dns-query";
  s.text = "https://" + text + "/dns-query";
  return s;
}

// Servers keep the given order, the tag is fixed, and the strategy defaults to use_ipv4.
inline config::DnsConfig dns_config(
    bool parallel, std::vector<std::string> servers,
    config::QueryStrategy strategy = config::QueryStrategy::use_ipv4) {
  config::DnsConfig c;
  c.tag = "secure-dns";
  c.query_strategy = strategy;
  c.enable_parallel_query = parallel;
  for (auto& text : servers) c.servers.push_back(server(text));
  return c;
}

inline Record a_record(const std::string& name, std::vector<std::uint8_t> address,
                       std::uint32_t ttl) {
  // Four bytes make an A record and any other length makes AAAA; class 1 is IN.
  return {name, address.size() == 4 ? type::a : type::aaaa, 1, ttl, std::move(address)};
}

struct FakeServer {
  std::chrono::milliseconds delay{0};
  bool fails = false;  // throws, as an unreachable server does
  std::uint8_t rcode = rcode::no_error;
  std::vector<Record> answers;  // names are replaced by the question's
  std::vector<Record> authorities;
};

inline FakeServer answering(std::vector<Record> answers) {
  FakeServer fake;
  fake.answers = std::move(answers);
  return fake;
}
inline FakeServer failing() {
  FakeServer fake;
  fake.fails = true;
  return fake;
}
inline FakeServer with_rcode(std::uint8_t code, std::vector<Record> authorities = {}) {
  FakeServer fake;
  fake.rcode = code;
  fake.authorities = std::move(authorities);
  return fake;
}
inline FakeServer delayed(int milliseconds, FakeServer fake) {
  fake.delay = std::chrono::milliseconds(milliseconds);
  return fake;
}

struct Call {
  std::string server;
  Question question;
  std::uint16_t id = 0;
  friend bool operator==(const Call&, const Call&) = default;
};

class FakeServers {
 public:
  std::map<std::string, FakeServer> servers;  // by server text
  std::vector<Call> calls;

  DnsResolver::Exchange exchange() {
    // The lambda captures this, so FakeServers must outlive every resolver that uses it. The call
    // is recorded before the delay and before any failure, so slow and failing servers also appear
    // in calls.
    return [this](const config::DnsServer& s,
                  std::vector<std::byte> query) -> asio::awaitable<std::vector<std::byte>> {
      const auto parsed = parse_message(query);
      if (!parsed || parsed->questions.size() != 1) throw std::runtime_error("bad query");
      calls.push_back({s.text, parsed->questions.front(), parsed->id});
      // The fake is copied, so a test that reassigns servers during a delay cannot change this
      // reply. at() throws if no fake is registered for the text.
      const FakeServer fake = servers.at(s.text);
      if (fake.delay.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, fake.delay);
        co_await timer.async_wait(asio::use_awaitable);
      }
      if (fake.fails) throw std::runtime_error("unreachable");
      Message reply;
      reply.id = parsed->id;
      // 0x8180 sets the response bit and the recursion bits; set_rcode then applies the fake's
      // code.
      reply.flags = 0x8180;
      reply.set_rcode(fake.rcode);
      reply.questions = parsed->questions;
      for (Record record : fake.answers) {
        record.name = parsed->questions.front().name;
        // Only records of the asked type are kept, so one fake can carry both A and AAAA records.
        if (record.type == parsed->questions.front().type) reply.answers.push_back(record);
      }
      reply.authorities = fake.authorities;
      co_return serialize_message(reply);
    };
  }
};

template <typename T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  // use_future hands back the coroutine's result, or its exception, through future.get().
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  // An io_context that has run out of work stays stopped. Without restart, a second run in the
  // same test would do nothing.
  io.restart();
  // run returns only when no work is left, including any pending timers.
  io.run();
  return future.get();
}

inline std::vector<std::byte> query_wire(std::uint16_t id, const std::string& name,
                                         std::uint16_t question_type,
                                         std::optional<std::uint16_t> edns_size = std::nullopt) {
  Message query;
  query.id = id;
  // 0x0100 is the recursion-desired bit, as a stub client sends it.
  query.flags = 0x0100;
  query.questions = {{name, question_type, 1}};
  // With EDNS, the OPT record's class field carries the UDP payload size the client offers, for
  // example 4096.
  if (edns_size) query.additionals.push_back({"", type::opt, *edns_size, 0, {}});
  return serialize_message(query);
}

}  // namespace zelmor::engine::dns::test
