// What a DNS server, a domain owner or a silent path can make the DNS module hold or send: every
// wait has one deadline, every queue and cache a bound, every length a check that cannot wrap.
#include "dns/dns_cache.hpp"
#include "dns/dns_outbound.hpp"
#include "dns/dns_resolver.hpp"
#include "dns/doh_client.hpp"
#include "dns_test_support.hpp"
#include "transport_test_support.hpp"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/system/system_error.hpp>

#include <string>
#include <vector>

namespace zelmor::engine::dns {
namespace {

using namespace test;

// A connection that answers every request with `response` and then ends, or, when `response`
// is empty, stays silent until closed.
class ScriptedStream final : public ByteStream {
 public:
  ScriptedStream(asio::any_io_executor executor, std::string response)
      : executor_(executor), response_(std::move(response)), silence_(executor) {
    silence_.expires_at(asio::steady_timer::time_point::max());
  }
  asio::any_io_executor get_executor() override { return executor_; }
  asio::awaitable<std::size_t> read_some(std::span<std::byte> buffer) override {
    if (response_.empty()) {
      co_await silence_.async_wait(asio::as_tuple(asio::use_awaitable));
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (sent_ == response_.size()) throw boost::system::system_error(asio::error::eof);
    const std::size_t n = std::min(buffer.size(), response_.size() - sent_);
    std::memcpy(buffer.data(), response_.data() + sent_, n);
    sent_ += n;
    co_return n;
  }
  asio::awaitable<void> write(std::span<const std::byte>) override { co_return; }
  asio::awaitable<void> shutdown_write() override { co_return; }
  void close() override { silence_.cancel(); }

 private:
  asio::any_io_executor executor_;
  std::string response_;
  std::size_t sent_ = 0;
  asio::steady_timer silence_;
};

// The reply's size, or the error text.
asio::awaitable<std::string> exchange_text(DohClient& doh) {
  try {
    const auto body =
        co_await doh.exchange(server("1.1.1.1"), query_wire(0, "doh.example", type::a));
    co_return std::to_string(body.size());
  } catch (const std::exception& error) {
    co_return std::string("error: ") + error.what();
  }
}

TEST(DohLimits, TheDeadlineCoversAConnectThatDoesNotEnd) {
  asio::io_context io;
  bool connect_cancelled = false;
  auto doh = std::make_shared<DohClient>(
      [&](const config::DnsServer&) -> asio::awaitable<std::unique_ptr<ByteStream>> {
        // A path that swallows the connection attempt: nothing comes back for an hour.
        asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
        auto [error] = co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
        connect_cancelled = error == asio::error::operation_aborted;
        throw boost::system::system_error(asio::error::timed_out);
      },
      std::chrono::milliseconds(200));
  // A bounded run: an exchange that outlived its deadline fails the test instead of hanging it.
  EXPECT_EQ(zelmor::test::run_task(io, exchange_text(*doh)),
            "error: DNS-over-HTTPS query timed out");
  io.restart();
  io.run_for(std::chrono::seconds(10));
  EXPECT_TRUE(connect_cancelled) << "the abandoned connect must be cancelled, not left running";
}

TEST(DohLimits, TheDeadlineCoversALateConnectAndASilentServer) {
  asio::io_context io;
  auto doh = std::make_shared<DohClient>(
      [](const config::DnsServer&) -> asio::awaitable<std::unique_ptr<ByteStream>> {
        const auto executor = co_await asio::this_coro::executor;
        // The connection arrives after the deadline; the server then never answers. The
        // connect ignores cancellation, as some layers do.
        asio::steady_timer late(executor, std::chrono::milliseconds(400));
        co_await late.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return std::make_unique<ScriptedStream>(executor, std::string());
      },
      std::chrono::milliseconds(200));
  // A bounded run: an exchange that outlived its deadline fails the test instead of hanging it.
  EXPECT_EQ(zelmor::test::run_task(io, exchange_text(*doh)),
            "error: DNS-over-HTTPS query timed out");
}

TEST(DohLimits, ChunkSizesCannotWrapTheBodyLimit) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/dns-message\r\n"
      "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n";
  for (const std::string size : {"ffffffffffffffff", "fffffffffffffffe", "10000"}) {
    asio::io_context io;
    const std::string response = head + size + "\r\n" + std::string(200000, 'b');
    auto doh = std::make_shared<DohClient>(
        [&](const config::DnsServer&) -> asio::awaitable<std::unique_ptr<ByteStream>> {
          co_return std::make_unique<ScriptedStream>(co_await asio::this_coro::executor, response);
        });
    EXPECT_EQ(zelmor::test::run_task(io, exchange_text(*doh)),
              "error: DNS-over-HTTPS chunk malformed")
        << size;
  }
}

class ResolverLimits : public ::testing::Test {
 protected:
  std::shared_ptr<DnsResolver> make(DnsResolver::Options options = {}) {
    return std::make_shared<DnsResolver>(dns_config(false, {"1.1.1.1"}), fakes_.exchange(),
                                         options);
  }
  // Asks all `queries` at once and returns the replies in the same order.
  std::vector<Message> ask_together(DnsResolver& resolver,
                                    const std::vector<std::vector<std::byte>>& queries) {
    std::vector<Message> replies(queries.size());
    std::size_t done = 0;
    for (std::size_t i = 0; i < queries.size(); ++i) {
      asio::co_spawn(
          io_,
          [&, i]() -> asio::awaitable<void> {
            const auto wire = co_await resolver.answer(queries[i], true);
            replies[i] = parse_message(wire).value_or(Message{});
            ++done;
          },
          asio::detached);
    }
    io_.restart();
    io_.run();
    EXPECT_EQ(done, queries.size());
    return replies;
  }

  asio::io_context io_;
  FakeServers fakes_;
};

TEST_F(ResolverLimits, IdenticalQuestionsInFlightAreAskedOnce) {
  fakes_.servers["https://1.1.1.1/dns-query"] =
      delayed(200, answering({a_record("", {192, 0, 2, 7}, 60)}));
  auto resolver = make();
  std::vector<std::vector<std::byte>> queries;
  for (std::uint16_t id = 1; id <= 5; ++id) {
    // The same question in another letter case is the same question.
    queries.push_back(query_wire(id, id % 2 ? "same.example" : "SAME.example", type::a));
  }
  const auto replies = ask_together(*resolver, queries);
  EXPECT_EQ(fakes_.calls.size(), 1u);
  for (std::uint16_t id = 1; id <= 5; ++id) {
    const Message& reply = replies[id - 1];
    EXPECT_EQ(reply.id, id);
    EXPECT_EQ(reply.questions.front().name, id % 2 ? "same.example" : "SAME.example");
    ASSERT_EQ(reply.answers.size(), 1u) << id;
    EXPECT_EQ(reply.answers[0].data, (std::vector<std::uint8_t>{192, 0, 2, 7}));
  }
}

TEST_F(ResolverLimits, QueriesPastTheInFlightBoundGetServfailAtOnce) {
  fakes_.servers["https://1.1.1.1/dns-query"] =
      delayed(200, answering({a_record("", {192, 0, 2, 8}, 60)}));
  DnsResolver::Options options;
  options.max_in_flight = 4;
  auto resolver = make(options);
  std::vector<std::vector<std::byte>> queries;
  for (std::uint16_t id = 0; id < 10; ++id) {
    queries.push_back(query_wire(id, "n" + std::to_string(id) + ".example", type::a));
  }
  const auto replies = ask_together(*resolver, queries);
  EXPECT_EQ(fakes_.calls.size(), 4u);
  std::size_t answered = 0;
  std::size_t failed = 0;
  for (const Message& reply : replies) {
    if (reply.rcode() == rcode::no_error && reply.answers.size() == 1) ++answered;
    if (reply.rcode() == rcode::server_failure) ++failed;
  }
  EXPECT_EQ(answered, 4u);
  EXPECT_EQ(failed, 6u);
  // Once those are answered there is room again.
  EXPECT_EQ(ask_together(*resolver, {query_wire(99, "n9.example", type::a)})[0].answers.size(), 1u);
}

// A server's reply whose answers all point back at the question's name: 16 bytes each on the
// wire, but every one holds the full (long) name once expanded.
DnsResolver::Exchange compressed_server(std::size_t records, std::size_t* calls) {
  return [records, calls](const config::DnsServer&,
                          std::vector<std::byte> query) -> asio::awaitable<std::vector<std::byte>> {
    ++*calls;
    auto wire = query;
    wire[2] = std::byte{0x81};
    wire[3] = std::byte{0x80};
    wire[6] = std::byte(records >> 8);
    wire[7] = std::byte(records & 0xFF);
    for (std::size_t i = 0; i < records; ++i) {
      const std::uint8_t record[] = {0xC0,
                                     0x0C,
                                     0,
                                     1,
                                     0,
                                     1,
                                     0,
                                     0,
                                     0,
                                     60,
                                     0,
                                     4,
                                     10,
                                     0,
                                     static_cast<std::uint8_t>(i >> 8),
                                     static_cast<std::uint8_t>(i)};
      for (const std::uint8_t b : record) wire.push_back(std::byte{b});
    }
    co_return wire;
  };
}

std::string long_name() {
  std::string name;
  for (int i = 0; i < 3; ++i) name += std::string(63, 'a' + i) + ".";
  return name + std::string(50, 'z');  // 250 characters
}

TEST(DnsOverTcpLimits, RepliesTooLongForTheFrameAreTruncatedNotCut) {
  asio::io_context io;
  std::size_t calls = 0;
  // 4000 records: 64 KB from the server, about 1 MB once the names are expanded.
  auto resolver = std::make_shared<DnsResolver>(dns_config(false, {"1.1.1.1"}),
                                                compressed_server(4000, &calls));
  DnsOutbound outbound("dns-out", resolver);
  const auto query = query_wire(0x5151, long_name(), type::a);
  auto received = run(io, [&]() -> asio::awaitable<std::vector<std::byte>> {
    Destination to;
    to.host = asio::ip::make_address("8.8.8.8");
    to.port = 53;
    to.network = Network::tcp;
    auto stream = co_await outbound.connect(to);
    std::vector<std::byte> framed(2 + query.size());
    framed[0] = std::byte(query.size() >> 8);
    framed[1] = std::byte(query.size() & 0xFF);
    std::copy(query.begin(), query.end(), framed.begin() + 2);
    co_await stream->write(framed);
    co_await stream->shutdown_write();
    std::vector<std::byte> all;
    std::array<std::byte, 65536> chunk;
    while (true) {
      auto [error, n] =
          co_await asio::co_spawn(co_await asio::this_coro::executor, stream->read_some(chunk),
                                  asio::as_tuple(asio::use_awaitable));
      if (error) break;
      all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    co_return all;
  }());
  ASSERT_GE(received.size(), 2u);
  const std::size_t size =
      std::to_integer<std::size_t>(received[0]) << 8 | std::to_integer<std::size_t>(received[1]);
  // Exactly one frame: nothing past it that a client would read as further replies.
  ASSERT_EQ(received.size(), 2 + size);
  const auto reply = parse_message(std::span(received).subspan(2));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 0x5151);
  EXPECT_TRUE(reply->flags & 0x0200) << "TC must tell the client the answer did not fit";
  EXPECT_TRUE(reply->answers.empty());
}

TEST(DnsMessageLimits, NoMessageIsWrittenOrReadPastSixtyFourKilobytes) {
  Message big;
  big.id = 7;
  big.flags = 0x8180;
  big.questions = {{"x.example", type::a, 1}};
  for (int i = 0; i < 5000; ++i) {
    big.answers.push_back(a_record(
        "a", {10, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}, 60));
  }
  const auto wire = serialize_message(big);
  ASSERT_LE(wire.size(), kMaxMessageSize);
  const auto parsed = parse_message(wire);
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->flags & 0x0200);
  EXPECT_TRUE(parsed->answers.empty());

  // The same records written out in full (85 KB): no transport carries that, so it is refused.
  std::vector<std::byte> oversized(wire.begin(), wire.end());
  oversized[2] = std::byte{0x81};  // clear TC
  oversized[6] = std::byte(5000 >> 8);
  oversized[7] = std::byte(5000 & 0xFF);
  for (int i = 0; i < 5000; ++i) {
    const std::uint8_t record[] = {1,
                                   'a',
                                   0,
                                   0,
                                   1,
                                   0,
                                   1,
                                   0,
                                   0,
                                   0,
                                   60,
                                   0,
                                   4,
                                   10,
                                   0,
                                   static_cast<std::uint8_t>(i >> 8),
                                   static_cast<std::uint8_t>(i)};
    for (const std::uint8_t b : record) oversized.push_back(std::byte{b});
  }
  ASSERT_GT(oversized.size(), kMaxMessageSize);
  EXPECT_FALSE(parse_message(oversized));
}

TEST(DnsCacheLimits, AnswersAreKeptWithinAByteBudget) {
  asio::io_context io;
  std::size_t calls = 0;
  DnsResolver::Options options;
  options.cache_bytes = 256 * 1024;
  // 1000 records of a 250-character name: 16 KB on the wire, far over the budget once kept.
  auto resolver = std::make_shared<DnsResolver>(dns_config(false, {"1.1.1.1"}),
                                                compressed_server(1000, &calls), options);
  const auto query = query_wire(1, long_name(), type::a);
  run(io, resolver->answer(query, false));
  run(io, resolver->answer(query, false));
  EXPECT_EQ(calls, 2u) << "an answer over the whole budget is passed on, not kept";

  // Small answers fill the budget; the least recently used leave first.
  DnsCache cache(100000, 8 * 1024);
  const auto answer = [](int records) {
    DnsCache::Answer out;
    for (int i = 0; i < records; ++i)
      out.records.push_back(a_record(long_name(), {10, 0, 0, 1}, 60));
    return out;
  };
  for (int i = 0; i < 20; ++i) {
    cache.store({"n" + std::to_string(i) + ".example", type::a, 1}, answer(4), 60);
  }
  EXPECT_FALSE(cache.find({"n0.example", type::a, 1}));
  EXPECT_TRUE(cache.find({"n19.example", type::a, 1}));
  std::size_t kept = 0;
  for (int i = 0; i < 20; ++i)
    kept += cache.find({"n" + std::to_string(i) + ".example", type::a, 1}) ? 1 : 0;
  EXPECT_GT(kept, 1u);
  EXPECT_LT(kept, 20u);
}

}  // namespace
}  // namespace zelmor::engine::dns
