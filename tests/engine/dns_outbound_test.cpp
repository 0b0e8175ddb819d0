/*
 * Tests DnsOutbound, which answers DNS queries that reach it over a UDP path or a TCP stream by
 * passing them to a DnsResolver. The fixture builds one outbound over a resolver with a single
 * fake server, which answers every A question with 192.0.2.9. Each test drives the outbound inside
 * io_ through run, then decodes the replies with parse_message and checks them by id.
 */
#include "dns/dns_outbound.hpp"
#include "dns_test_support.hpp"

#include <gtest/gtest.h>
#include <boost/system/system_error.hpp>

#include <set>

namespace zelmor::engine::dns {
namespace {

using namespace test;
using Bytes = std::vector<std::uint8_t>;

class DnsOutboundTest : public ::testing::Test {
 protected:
  DnsOutboundTest() {
    fakes_.servers["https://1.1.1.1/dns-query"] = answering({a_record("", {192, 0, 2, 9}, 60)});
    // dns_config(true, ...) turns on parallel queries and keeps the default use_ipv4 strategy,
    // which is why AAAA questions come back empty below.
    outbound_ = std::make_unique<DnsOutbound>(
        "dns-out", std::make_shared<DnsResolver>(dns_config(true, {"1.1.1.1"}), fakes_.exchange()));
  }

  // The destination a client aims its queries at; every reply must come back stamped with this
  // same peer.
  static Destination system_resolver() {
    Destination d;
    d.host = asio::ip::make_address("8.8.8.8");
    d.port = 53;
    d.network = Network::udp;
    return d;
  }

  asio::io_context io_;
  FakeServers fakes_;
  std::unique_ptr<DnsOutbound> outbound_;
};

TEST_F(DnsOutboundTest, AnswersUdpQueriesToTheirSender) {
  EXPECT_EQ(outbound_->tag(), "dns-out");
  auto replies = run(io_, [&]() -> asio::awaitable<std::vector<Datagram>> {
    auto path = co_await outbound_->open_udp(system_resolver());
    co_await path->send(system_resolver(), query_wire(11, "one.example", type::a));
    co_await path->send(system_resolver(), std::vector<std::byte>(5));  // no header: dropped
    co_await path->send(system_resolver(), query_wire(12, "two.example", type::aaaa));
    std::vector<Datagram> out;
    // Three datagrams went out but only two replies are read. The five-byte one gets no reply, so
    // a third receive would wait forever.
    out.push_back(co_await path->receive());
    out.push_back(co_await path->receive());
    path->close();
    co_return out;
  }());
  // Replies are gathered into a set because the test does not assume they arrive in sending order.
  std::set<std::uint16_t> ids;
  for (const Datagram& reply : replies) {
    EXPECT_EQ(reply.peer, system_resolver());
    const auto message = parse_message(reply.payload);
    ASSERT_TRUE(message);
    ids.insert(message->id);
    if (message->id == 11) {
      ASSERT_EQ(message->answers.size(), 1u);
      EXPECT_EQ(message->answers[0].data, (Bytes{192, 0, 2, 9}));
    } else {
      EXPECT_TRUE(message->answers.empty()) << "AAAA is answered empty under UseIPv4";
    }
  }
  EXPECT_EQ(ids, (std::set<std::uint16_t>{11, 12}));
}

TEST_F(DnsOutboundTest, AnswersFramedTcpQueriesInOrderThenEnds) {
  // DNS over TCP prefixes each message with its length in two big-endian bytes. For example, a
  // 33-byte query is sent as 0x00 0x21 followed by the 33 bytes.
  auto framed = [](std::vector<std::byte> message) {
    std::vector<std::byte> out{std::byte(message.size() >> 8), std::byte(message.size() & 0xFF)};
    out.insert(out.end(), message.begin(), message.end());
    return out;
  };
  auto received = run(io_, [&]() -> asio::awaitable<std::vector<std::byte>> {
    Destination to = system_resolver();
    to.network = Network::tcp;
    auto stream = co_await outbound_->connect(to);
    auto first = framed(query_wire(21, "one.example", type::a));
    auto second = framed(query_wire(22, "two.example", type::a));
    std::vector<std::byte> both = first;
    // Cutting the second query after five bytes splits it inside its header, so the outbound must
    // hold partial input until the rest arrives.
    both.insert(both.end(), second.begin(), second.begin() + 5);
    co_await stream->write(both);  // one whole query and the start of the next
    co_await stream->write(std::span(second).subspan(5));
    // Closing the write side tells the outbound that no more queries follow. It answers both
    // queries and then ends the stream with eof, which ends the read loop.
    co_await stream->shutdown_write();
    std::vector<std::byte> all;
    std::array<std::byte, 7> chunk;  // small reads split the replies anywhere
    while (true) {
      try {
        const std::size_t n = co_await stream->read_some(chunk);
        all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::eof);
        break;
      }
    }
    co_return all;
  }());
  std::vector<std::uint16_t> ids;
  std::span<const std::byte> rest(received);
  // Walks the received bytes one frame at a time; any bytes left after the last whole frame fail
  // the check at the end.
  while (rest.size() >= 2) {
    const std::size_t size =
        std::to_integer<std::size_t>(rest[0]) << 8 | std::to_integer<std::size_t>(rest[1]);
    ASSERT_GE(rest.size(), 2 + size);
    const auto message = parse_message(rest.subspan(2, size));
    ASSERT_TRUE(message);
    ids.push_back(message->id);
    rest = rest.subspan(2 + size);
  }
  EXPECT_TRUE(rest.empty());
  // A vector rather than a set, because over TCP the replies must keep the order of the queries.
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{21, 22}));
}

TEST_F(DnsOutboundTest, ClosingEndsAPendingRead) {
  const bool aborted = run(io_, [&]() -> asio::awaitable<bool> {
    Destination to = system_resolver();
    to.network = Network::tcp;
    auto stream = co_await outbound_->connect(to);
    // Nothing is written, so the read can only end through close(). The timer fires after 10 ms on
    // the same executor and closes the stream while read_some is waiting.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
    // The reference to stream stays valid because the coroutine is still suspended in read_some
    // when this handler runs.
    timer.async_wait([&](auto) { stream->close(); });
    std::array<std::byte, 16> buffer;
    try {
      co_await stream->read_some(buffer);
    } catch (const boost::system::system_error&) {
      co_return true;
    }
    co_return false;
  }());
  // false means read_some returned normally instead of throwing after close().
  EXPECT_TRUE(aborted);
}

}  // namespace
}  // namespace zelmor::engine::dns
