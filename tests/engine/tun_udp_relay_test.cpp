// The tunnel's UDP relay under a local program that opens many flows or floods one: the
// limits on flows, on datagrams waiting for a path, and on who keeps a flow alive.
#include "tun/packet.hpp"
#include "tun/packet_builder.hpp"
#include "tun/udp_relay.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <vector>

namespace zelmor::engine::tun {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The program's address, and the target that every test datagram is sent to on port 4000.
const IpBytes kApplication{172, 28, 199, 1};
const IpBytes kTarget{198, 51, 100, 10};

// A path that counts the datagrams it is asked to send and the calls they came in, and
// answers from `answer_from` every `answer_every` (never, when zero).
class FakePath final : public DatagramPath {
 public:
  // sent and calls are shared with the fixture, so the counts outlive the path when its flow ends.
  FakePath(asio::any_io_executor executor, std::shared_ptr<std::size_t> sent,
           std::shared_ptr<std::size_t> calls, Destination answer_from,
           std::chrono::milliseconds answer_every)
      : executor_(executor),
        timer_(executor),
        sent_(std::move(sent)),
        calls_(std::move(calls)),
        answer_from_(std::move(answer_from)),
        answer_every_(answer_every) {}
  asio::any_io_executor get_executor() override { return executor_; }
  // One datagram, one call.
  asio::awaitable<void> send(const Destination&, std::span<const std::byte>) override {
    ++*sent_;
    ++*calls_;
    co_return;
  }
  // A batch counts as one call whatever its size, which is how the batching test tells a burst
  // apart from separate sends.
  asio::awaitable<void> send_all(const Destination&,
                                 std::span<const std::span<const std::byte>> payloads) override {
    *sent_ += payloads.size();
    ++*calls_;
    co_return;
  }
  asio::awaitable<Datagram> receive() override {
    // A zero interval is replaced by an hour, longer than any test's ten-second limit, so such a
    // path never answers.
    timer_.expires_after(answer_every_.count() == 0 ? std::chrono::hours(1) : answer_every_);
    co_await timer_.async_wait(asio::use_awaitable);  // close() cancels it: the flow ends
    // Each answer is one byte from answer_from_, which may or may not be the flow's target.
    co_return Datagram{answer_from_, {std::byte{1}}};
  }
  void close() override { timer_.cancel(); }

 private:
  asio::any_io_executor executor_;
  asio::steady_timer timer_;
  std::shared_ptr<std::size_t> sent_;
  std::shared_ptr<std::size_t> calls_;
  Destination answer_from_;
  std::chrono::milliseconds answer_every_;
};

// Fixture owning the io_context, the relay, and the counters that its paths and sink update.
class UdpRelayTest : public ::testing::Test {
 protected:
  // Paths open once `opening` is released (a path that takes its time, as a proxy's does).
  UdpRelay& relay(UdpRelay::Limits limits, Destination answer_from = {},
                  std::chrono::milliseconds answer_every = 0ms) {
    // Each call replaces the relay. The opener counts every path it is asked for, then polls
    // released_ every 5 ms, so until a test sets it every flow stays waiting and its datagrams
    // queue.
    relay_ = std::make_unique<UdpRelay>(
        io_.get_executor(),
        [this, answer_from, answer_every](const Destination&, std::span<const std::byte>)
            -> asio::awaitable<std::unique_ptr<DatagramPath>> {
          ++opened_;
          while (!released_) co_await wait(5ms);
          co_return std::make_unique<FakePath>(co_await asio::this_coro::executor, sent_,
                                               send_calls_, answer_from, answer_every);
        },
        [this](std::span<const std::uint8_t> packet) {
          to_application_.emplace_back(packet.begin(), packet.end());
        },
        limits);
    return *relay_;
  }

  static asio::awaitable<void> wait(std::chrono::milliseconds time) {
    asio::steady_timer timer(co_await asio::this_coro::executor, time);
    co_await timer.async_wait(asio::use_awaitable);
  }

  // Hands the relay one IPv4 UDP datagram from kApplication:source_port to kTarget:4000, so a new
  // source port means a new flow; relay() must have been called first.
  void datagram(std::uint16_t source_port, std::size_t size) {
    const std::vector<std::uint8_t> payload(size, 0x5a);
    auto packet = build_udp_packet(IpFamily::v4, kApplication, source_port, kTarget, 4000, payload);
    relay_->handle(packet, std::get<PacketInfo>(parse_packet(packet)));
  }

  // Runs the loop until `done` holds or ten seconds have passed.
  void run_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < give_up) io_.run_for(10ms);
  }

  asio::io_context io_;
  std::unique_ptr<UdpRelay> relay_;
  bool released_ = false;
  std::size_t opened_ = 0;
  std::shared_ptr<std::size_t> sent_ = std::make_shared<std::size_t>(0);
  std::shared_ptr<std::size_t> send_calls_ = std::make_shared<std::size_t>(0);
  std::vector<std::vector<std::uint8_t>> to_application_;
};

TEST_F(UdpRelayTest, RefusesFlowsBeyondTheLimitWithPortUnreachable) {
  UdpRelay::Limits limits;
  limits.flows = 8;
  auto& udp = relay(limits);
  for (std::uint16_t i = 0; i < 10; ++i) datagram(static_cast<std::uint16_t>(50000 + i), 100);
  // Fifty milliseconds lets the openers start, but none finishes because released_ stays false.
  // The ninth and tenth flows were refused with one ICMP port-unreachable each.
  io_.run_for(50ms);
  EXPECT_EQ(udp.flows(), 8u);
  EXPECT_EQ(opened_, 8u);
  ASSERT_EQ(to_application_.size(), 2u);
  for (const auto& packet : to_application_) {
    const auto info = std::get<PacketInfo>(parse_packet(packet));
    EXPECT_EQ(info.protocol, ip_protocol::icmp);
    EXPECT_EQ(info.icmp_type, 3);  // destination unreachable
    EXPECT_EQ(info.icmp_code, 3);  // port unreachable
  }
}

// With the default limits, 1,024 flows are admitted and each holds its one 1,200-byte datagram
// while its path waits; the other 8,976 flows are refused.
TEST_F(UdpRelayTest, TenThousandFlowsOfOneProgramStayWithinTheDefaultLimits) {
  auto& udp = relay(UdpRelay::Limits{});
  for (std::uint32_t i = 0; i < 10'000; ++i) {
    datagram(static_cast<std::uint16_t>(20000 + i), 1200);
  }
  io_.run_for(50ms);
  EXPECT_EQ(udp.flows(), 1024u);
  EXPECT_EQ(opened_, 1024u);
  EXPECT_EQ(to_application_.size(), 10'000u - 1024u) << "every other flow is refused";
  EXPECT_EQ(udp.queued_bytes(), 1024u * 1200u);
}

// One flood: flows flows each sending datagrams_per_flow datagrams of size bytes.
struct Flood {
  const char* name;
  std::size_t flows;
  std::size_t datagrams_per_flow;
  std::size_t size;
  std::size_t delivered;  // datagrams that reach the paths once they open
};

class UdpRelayQueue : public UdpRelayTest, public ::testing::WithParamInterface<Flood> {};

TEST_P(UdpRelayQueue, KeepsWhatWaitsForAPathWithinItsCountAndBytes) {
  UdpRelay::Limits limits;
  // Per flow, at most 64 datagrams and 256 KiB may wait; across all flows, at most 1 MiB may wait.
  limits.queued_per_flow = 64;
  limits.queued_bytes_per_flow = 256 * 1024;
  limits.queued_bytes = 1024 * 1024;
  auto& udp = relay(limits);
  const Flood& flood = GetParam();
  // Rounds go across flows. Worked: 100 datagrams of 100 bytes stop at 64 by count, and
  // 60,000-byte datagrams stop at 4 because a fifth would pass 262,144 bytes. In the shared case
  // the 17 kept in arrival order are rounds 0 and 1 of all eight flows plus flow 0's third
  // datagram.
  for (std::size_t round = 0; round < flood.datagrams_per_flow; ++round) {
    for (std::size_t flow = 0; flow < flood.flows; ++flow) {
      datagram(static_cast<std::uint16_t>(40000 + flow), flood.size);
    }
  }
  io_.run_for(20ms);
  EXPECT_LE(udp.queued_bytes(), limits.queued_bytes);
  // Releasing opens the paths, so everything still queued is sent and the queue must empty.
  released_ = true;
  run_until([&] { return *sent_ >= flood.delivered && udp.queued_bytes() == 0; });
  // A further 20 ms would expose any datagram sent beyond the expected count.
  io_.run_for(20ms);
  EXPECT_EQ(*sent_, flood.delivered);
  EXPECT_EQ(udp.queued_bytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, UdpRelayQueue,
    ::testing::Values(Flood{"small_datagrams_by_count", 1, 100, 100, 64},
                      Flood{"large_datagrams_by_bytes", 1, 10, 60000, 4},
                      // 8 flows of 3 x 60,000 bytes would be 1.4 MB: the shared budget takes 17.
                      Flood{"many_flows_by_the_shared_budget", 8, 3, 60000, 17}),
    [](const auto& info) { return std::string(info.param.name); });

// Ten datagrams of one flow wait for its path and must arrive through a single send_all. A
// datagram sent after the path is open counts as a second call.
TEST_F(UdpRelayTest, DatagramsWaitingTogetherGoToThePathInOneCall) {
  auto& udp = relay(UdpRelay::Limits{});
  for (int i = 0; i < 10; ++i) datagram(40000, 100);
  io_.run_for(20ms);
  released_ = true;
  run_until([&] { return *sent_ >= 10; });
  EXPECT_EQ(*sent_, 10u);
  EXPECT_EQ(*send_calls_, 1u) << "the burst that waited for the path is one write";
  datagram(40000, 100);
  run_until([&] { return *sent_ >= 11; });
  EXPECT_EQ(*send_calls_, 2u);
  EXPECT_EQ(udp.queued_bytes(), 0u);
}

TEST_F(UdpRelayTest, AnswersFromStrangersDoNotKeepAFlowAlive) {
  UdpRelay::Limits limits;
  // Answers from a sender other than the target must not refresh this one-second idle time.
  limits.idle = 1s;
  // The path passes on a datagram from another sender every 100 ms, for ever.
  auto& udp =
      relay(limits, Destination{asio::ip::make_address("203.0.113.66"), 4000, Network::udp}, 100ms);
  released_ = true;
  datagram(40000, 10);
  run_until([&] { return !to_application_.empty(); });
  ASSERT_FALSE(to_application_.empty()) << "the stranger's datagrams are still passed on";
  run_until([&] { return udp.flows() == 0; });
  EXPECT_EQ(udp.flows(), 0u) << "the flow outlived its idle time";
}

TEST_F(UdpRelayTest, AnswersFromTheTargetKeepAFlowAlive) {
  UdpRelay::Limits limits;
  limits.idle = 2s;
  // Here the answers come from kTarget on port 4000, the flow's own destination, so they refresh
  // the two-second idle time. After four seconds the flow remains, with at least 20 of the up to
  // one-per-100-ms answers delivered.
  auto& udp = relay(
      limits, Destination{asio::ip::make_address("198.51.100.10"), 4000, Network::udp}, 100ms);
  released_ = true;
  datagram(40000, 10);
  const auto until = std::chrono::steady_clock::now() + 4s;
  run_until([&] { return std::chrono::steady_clock::now() >= until || udp.flows() == 0; });
  EXPECT_EQ(udp.flows(), 1u);
  EXPECT_GE(to_application_.size(), 20u);
}

}  // namespace
}  // namespace zelmor::engine::tun
