// The VLESS outbound against Debian's v2ray as the server, all on the loopback: TCP and UDP
// through raw TCP + TLS and WebSocket + TLS, and the failures a user meets (wrong user id, dead
// server, wrong certificate). The test authority is trusted through SSL_CERT_FILE.
#include "api/http_url.hpp"
#include "config/config_parser.hpp"
#include "interop/echo_peers.hpp"
#include "latency/latency_tester.hpp"
#include "outbound/outbound_factory.hpp"
#include "support/test_pki.hpp"
#include "support/v2ray_server.hpp"
#include "transport/transport_error.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstdlib>
#include <thread>

namespace zelmor::engine {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using test::V2rayVlessOptions;
using test::V2rayVlessServer;

// Settings that vary between test outbounds; outbound_json turns one into a VLESS outbound with
// TLS toward 127.0.0.1.
struct Profile {
  std::uint16_t port = 0;
  std::string user_id;
  bool websocket = false;
  std::string server_name = "localhost";
  int mux_concurrency = 0;  // 0: no mux
};

// Example: websocket true, server_name "localhost" and mux_concurrency 0 give network "ws", a
// wsSettings path "/ws" and no mux member.
std::string outbound_json(const Profile& p) {
  std::string stream = R"({"network": ")" + std::string(p.websocket ? "ws" : "raw") +
                       R"(", "security": "tls", "tlsSettings": {"serverName": ")" + p.server_name +
                       R"(", "fingerprint": "chrome"})";
  if (p.websocket) stream += R"(, "wsSettings": {"path": "/ws"})";
  stream += "}";
  // The mux member is added only for a positive mux_concurrency, so 0 or a negative value both
  // mean no mux.
  return R"({"tag": "proxy", "protocol": "vless", "settings": {"address": "127.0.0.1", "port": )" +
         std::to_string(p.port) + R"(, "id": ")" + p.user_id +
         R"(", "encryption": "none"}, "streamSettings": )" + stream +
         (p.mux_concurrency > 0 ? R"(, "mux": {"enabled": true, "concurrency": )" +
                                      std::to_string(p.mux_concurrency) + "}"
                                : std::string()) +
         "}";
}

// The outbound becomes the only entry of the outbounds array, so it is the one build_outbounds
// returns first.
config::Config config_for(const Profile& p) {
  return config::parse_config(R"({"outbounds": [)" + outbound_json(p) + "]}");
}

class V2rayInteropTest : public ::testing::Test {
 protected:
  // Runs once per suite; the PKI and SSL_CERT_FILE are set only when v2ray is present, so pki_
  // stays null otherwise and SetUp skips every test.
  static void SetUpTestSuite() {
    if (!V2rayVlessServer::available()) return;
    pki_ = std::make_unique<test::TestPki>();
    ::setenv("SSL_CERT_FILE", pki_->ca_pem().c_str(), 1);
  }
  // Drops the PKI after the last test; SSL_CERT_FILE stays set.
  static void TearDownTestSuite() { pki_.reset(); }

  void SetUp() override {
    if (!V2rayVlessServer::available()) GTEST_SKIP() << "v2ray is not installed";
  }

  // Each call starts a fresh v2ray with the suite's PKI; the caller owns the server.
  std::unique_ptr<V2rayVlessServer> server(V2rayVlessOptions::Transport transport) {
    V2rayVlessOptions options;
    options.transport = transport;
    options.pki = pki_.get();
    return std::make_unique<V2rayVlessServer>(options);
  }

  // Port, user id and transport are taken from the server so the profile matches it; server_name
  // keeps its default.
  Profile profile_for(const V2rayVlessServer& server) const {
    Profile p;
    p.port = server.port();
    p.user_id = server.options().user_id;
    p.websocket = server.options().transport == V2rayVlessOptions::Transport::ws;
    return p;
  }

  // config_ is overwritten on each call, while every built set is kept in sets_ until the fixture
  // ends, so earlier outbounds' sets are not dropped.
  std::shared_ptr<Outbound> outbound_for(const Profile& p) {
    config_ = config_for(p);
    OutboundEnvironment environment;
    environment.tls = std::make_shared<TlsContext>();
    environment.connect_timeout = std::chrono::seconds(5);
    environment.handshake_timeout = std::chrono::seconds(5);
    sets_.push_back(build_outbounds(config_, environment));
    return sets_.back().first();
  }

  // Runs `task` to its end on the test's io_context, bounded.
  template <typename Task>
  void run(Task task) {
    // The completion handler records the outcome; done ends the wait loop.
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e) {
      failure = e;
      done = true;
    });
    // restart() is needed because an earlier run may have left io_ stopped, in which case
    // run_one_for would return at once.
    io_.restart();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      // Running in 100 ms slices lets the deadline be checked even when no handler is ready.
      io_.run_one_for(std::chrono::milliseconds(100));
    }
    // A task still running at the deadline is left on io_; the test gets a runtime_error instead
    // of hanging.
    if (!done) throw std::runtime_error("did not finish within 30 s");
    if (failure) std::rethrow_exception(failure);
  }

  // Runs `tasks` at once on the test's io_context until all have ended, bounded; rethrows the
  // first failure.
  void run_all(std::vector<asio::awaitable<void>> tasks) {
    std::exception_ptr failure;
    // left counts tasks not yet ended; only the first failure is kept, later ones are dropped.
    std::size_t left = tasks.size();
    for (auto& task : tasks) {
      asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e) {
        if (e && !failure) failure = e;
        --left;
      });
    }
    io_.restart();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
      io_.run_one_for(std::chrono::milliseconds(100));
    }
    if (left > 0) throw std::runtime_error("did not finish within 60 s");
    if (failure) std::rethrow_exception(failure);
  }

  // Sends `text` through `out` to the TCP echo peer and reads as much back into `result`.
  static asio::awaitable<void> echo_through(Outbound& out, std::uint16_t port,
                                            const std::string& text, std::string& result) {
    const Destination to{asio::ip::make_address("127.0.0.1"), port};
    auto stream = co_await out.connect(to);
    co_await stream->write(std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()));
    std::array<std::byte, 8192> buffer{};
    // Reads until at least as many bytes as were sent have arrived; the echo peer returns only
    // what it got, so result equals text on success, and a read_some that throws ends the task
    // with that error.
    while (result.size() < text.size()) {
      const auto n = co_await stream->read_some(buffer);
      result.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
    stream->close();
  }

  // A TCP round trip through `outbound` to the echo peer; returns what came back.
  std::string tcp_round_trip(Outbound& outbound, const std::string& message) {
    std::string echoed;
    run(echo_through(outbound, peers_.tcp_port(), message, echoed));
    return echoed;
  }

  // Returns the code of the system_error a one-byte round trip raises, or an empty code when it
  // succeeds; other exception types propagate.
  boost::system::error_code tcp_error(Outbound& outbound) {
    try {
      tcp_round_trip(outbound, "x");
    } catch (const boost::system::system_error& error) {
      return error.code();
    }
    return {};
  }

  // Static, so one PKI serves every test of the suite.
  static inline std::unique_ptr<test::TestPki> pki_;
  // The echo peers run on their own thread, so they answer while io_ drives the client side on the
  // test thread.
  test::EchoPeers peers_;
  asio::io_context io_;
  config::Config config_;
  std::vector<OutboundSet> sets_;
};

// Sends 200000 bytes each way through raw TCP and WebSocket, both over TLS.
TEST_F(V2rayInteropTest, TcpThroughEachTransportReachesTheDestination) {
  for (const auto transport :
       {V2rayVlessOptions::Transport::raw, V2rayVlessOptions::Transport::ws}) {
    SCOPED_TRACE(transport == V2rayVlessOptions::Transport::ws ? "ws+tls" : "raw+tls");
    auto v2ray = server(transport);
    auto outbound = outbound_for(profile_for(*v2ray));
    std::string message(200000, 'm');
    // Every 997th byte becomes a letter from its offset, e.g. offset 997 gets 'a' + 997 % 26 =
    // 'j', so shifted or lost data changes content, not just size.
    for (std::size_t i = 0; i < message.size(); i += 997)
      message[i] = static_cast<char>('a' + i % 26);
    std::string echoed;
    try {
      echoed = tcp_round_trip(*outbound, message);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
    // Comparing with == inside EXPECT_TRUE keeps two 200 KB strings out of the failure text; size
    // and server log are printed instead.
    EXPECT_TRUE(echoed == message) << echoed.size() << " bytes came back\n" << v2ray->log();
  }
}

TEST_F(V2rayInteropTest, UdpThroughVlessCarriesEachPacket) {
  for (const auto transport :
       {V2rayVlessOptions::Transport::raw, V2rayVlessOptions::Transport::ws}) {
    SCOPED_TRACE(transport == V2rayVlessOptions::Transport::ws ? "ws+tls" : "raw+tls");
    auto v2ray = server(transport);
    auto outbound = outbound_for(profile_for(*v2ray));
    std::vector<std::string> replies;
    run([](Outbound& out, std::uint16_t port,
           std::vector<std::string>& received) -> asio::awaitable<void> {
      const Destination to{asio::ip::make_address("127.0.0.1"), port, Network::udp};
      auto path = co_await out.open_udp(to);
      // Each packet is sent and its reply awaited before the next, so the replies keep the order
      // of the packets.
      const std::vector<std::string> packets = {"first", "second packet", std::string(1400, 'u')};
      for (const auto& packet : packets) {
        co_await path->send(
            to, std::span(reinterpret_cast<const std::byte*>(packet.data()), packet.size()));
        auto datagram = co_await path->receive();
        received.emplace_back(reinterpret_cast<const char*>(datagram.payload.data()),
                              datagram.payload.size());
      }
      path->close();
    }(*outbound, peers_.udp_port(), replies));
    // ASSERT stops before indexing when fewer than three replies came.
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0], "echo:first");
    EXPECT_EQ(replies[1], "echo:second packet");
    EXPECT_EQ(replies[2], "echo:" + std::string(1400, 'u'));
  }
}

// Many flows at once over mux connections of 4 sessions each: TCP flows (one of them bulk, in
// many frames both ways) and UDP flows all reach the echo peer and get their own bytes back,
// and a second wave reuses the connections the first left open.
TEST_F(V2rayInteropTest, MuxCarriesConcurrentTcpAndUdpFlows) {
  for (const auto transport :
       {V2rayVlessOptions::Transport::raw, V2rayVlessOptions::Transport::ws}) {
    SCOPED_TRACE(transport == V2rayVlessOptions::Transport::ws ? "ws+tls" : "raw+tls");
    auto v2ray = server(transport);
    Profile profile = profile_for(*v2ray);
    // 12 TCP and 3 UDP flows at once with 4 sessions per connection need at least ceil(15 / 4) = 4
    // mux connections.
    profile.mux_concurrency = 4;
    auto outbound = outbound_for(profile);
    // The second wave starts only after the first has fully ended, on the same outbound.
    for (int wave = 0; wave < 2; ++wave) {
      SCOPED_TRACE(wave);
      constexpr std::size_t kTcpFlows = 12;
      constexpr std::size_t kUdpFlows = 3;
      std::vector<std::string> sent(kTcpFlows);
      std::vector<std::string> echoed(kTcpFlows);
      std::vector<std::vector<std::string>> replies(kUdpFlows);
      std::vector<asio::awaitable<void>> tasks;
      for (std::size_t i = 0; i < kTcpFlows; ++i) {
        // Flow 0 carries 300000 bytes after its prefix and flow i > 0 carries 10 * i, e.g. flow 3
        // is "flow 3 " plus 30 'a'.
        sent[i] = "flow " + std::to_string(i) + " " + std::string(i == 0 ? 300000 : 10 * i, 'a');
        // sent and echoed are sized before the tasks are created because each task keeps
        // references into them; resizing later would leave those dangling.
        tasks.push_back(echo_through(*outbound, peers_.tcp_port(), sent[i], echoed[i]));
      }
      for (std::size_t i = 0; i < kUdpFlows; ++i) {
        tasks.push_back([](Outbound& out, std::uint16_t port, std::size_t flow,
                           std::vector<std::string>& received) -> asio::awaitable<void> {
          const Destination to{asio::ip::make_address("127.0.0.1"), port, Network::udp};
          auto path = co_await out.open_udp(to);
          for (int k = 0; k < 3; ++k) {
            const std::string packet = "udp " + std::to_string(flow) + "." + std::to_string(k);
            co_await path->send(
                to, std::span(reinterpret_cast<const std::byte*>(packet.data()), packet.size()));
            auto datagram = co_await path->receive();
            received.emplace_back(reinterpret_cast<const char*>(datagram.payload.data()),
                                  datagram.payload.size());
            // Each reply must come from the echo peer's port.
            EXPECT_EQ(datagram.peer.port, port);
          }
          path->close();
        }(*outbound, peers_.udp_port(), i, replies[i]));
      }
      try {
        run_all(std::move(tasks));
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what() << "\n" << v2ray->log();
      }
      for (std::size_t i = 0; i < kTcpFlows; ++i) {
        EXPECT_TRUE(echoed[i] == sent[i]) << "flow " << i << ": " << echoed[i].size() << " of "
                                          << sent[i].size() << " bytes came back";
      }
      for (std::size_t i = 0; i < kUdpFlows; ++i) {
        const std::vector<std::string> expected = {"echo:udp " + std::to_string(i) + ".0",
                                                   "echo:udp " + std::to_string(i) + ".1",
                                                   "echo:udp " + std::to_string(i) + ".2"};
        EXPECT_EQ(replies[i], expected);
      }
    }
  }
}

// A flow that ends its uplink (the end frame) still gets the downlink the server sends after.
TEST_F(V2rayInteropTest, MuxFlowHalfClosedStillReceivesTheAnswer) {
  // Concurrency 8 makes this single flow go through mux framing.
  auto v2ray = server(V2rayVlessOptions::Transport::raw);
  Profile profile = profile_for(*v2ray);
  profile.mux_concurrency = 8;
  auto outbound = outbound_for(profile);
  std::string echoed;
  try {
    run([](Outbound& out, std::uint16_t port, std::string& result) -> asio::awaitable<void> {
      const Destination to{asio::ip::make_address("127.0.0.1"), port};
      auto stream = co_await out.connect(to);
      const std::string text = "last words";
      co_await stream->write(
          std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()));
      // Only the write side is shut down; the echo peer still has the 10 bytes to send back.
      co_await stream->shutdown_write();
      std::array<std::byte, 256> buffer{};
      try {
        // Reads until an error; only end of stream counts as a clean finish, any other code fails
        // the expectation.
        for (;;) {
          const auto n = co_await stream->read_some(buffer);
          result.append(reinterpret_cast<const char*>(buffer.data()), n);
        }
      } catch (const boost::system::system_error& error) {
        EXPECT_EQ(error.code(), asio::error::eof);
      }
    }(*outbound, peers_.tcp_port(), echoed));
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what() << "\n" << v2ray->log();
  }
  EXPECT_EQ(echoed, "last words");
}

TEST_F(V2rayInteropTest, FailuresAUserMeetsAreReportedAsSuch) {
  auto v2ray = server(V2rayVlessOptions::Transport::raw);
  const Profile good = profile_for(*v2ray);

  Profile wrong_user = good;
  // A well-formed id that differs from the server's user.
  wrong_user.user_id = "00000000-1111-4222-8333-444444444444";
  Profile dead = good;
  dead.port = test::free_tcp_port("127.0.0.1");
  Profile wrong_name = good;
  // The connection still reaches the real server, but the name it checks the certificate against
  // changes, so the certificate is expected to be rejected.
  wrong_name.server_name = "other.example";
  // The multiplexed variants check that mux reports the same codes as a direct connection.
  Profile wrong_user_mux = wrong_user;
  wrong_user_mux.mux_concurrency = 8;
  Profile dead_mux = dead;
  dead_mux.mux_concurrency = 8;

  struct Case {
    const char* label;
    Profile profile;
    boost::system::error_code expected;
  };
  const Case cases[] = {
      {"wrong user id", wrong_user, make_error_code(TransportError::proxy_rejected)},
      {"dead server", dead, asio::error::connection_refused},
      {"certificate for another name", wrong_name,
       make_error_code(TransportError::certificate_rejected)},
      {"wrong user id, multiplexed", wrong_user_mux,
       make_error_code(TransportError::proxy_rejected)},
      {"dead server, multiplexed", dead_mux, asio::error::connection_refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case builds its own outbound, and the round trip's error code must match exactly.
    EXPECT_EQ(tcp_error(*outbound_for(c.profile)), c.expected);
  }
}

// One good target and one with a wrong user id, both through the same WebSocket server.
TEST_F(V2rayInteropTest, LatencyBatchMeasuresThroughTheProxyAndFailsOnlyTheBrokenOnes) {
  auto v2ray = server(V2rayVlessOptions::Transport::ws);
  const Profile good = profile_for(*v2ray);
  Profile wrong_user = good;
  wrong_user.user_id = "00000000-1111-4222-8333-444444444444";

  // The measured address is the TCP echo peer: it answers an HTTP request with the request
  // itself, which is not HTTP, so use a tiny HTTP answerer instead.
  asio::io_context http_io;
  tcp::acceptor http(http_io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::co_spawn(
      http_io,
      [](tcp::acceptor& acceptor) -> asio::awaitable<void> {
        for (;;) {
          auto socket = co_await acceptor.async_accept(asio::use_awaitable);
          std::array<char, 2048> request{};
          // Reads one chunk of the request and ignores it; every connection gets the same answer.
          co_await socket.async_read_some(asio::buffer(request), asio::use_awaitable);
          // Content-Length 12 matches the body: {"ip":"x"} is 10 bytes plus two newlines.
          const std::string answer =
              "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: "
              "close\r\n\r\n{\"ip\":\"x\"}\n\n";
          co_await asio::async_write(socket, asio::buffer(answer), asio::use_awaitable);
        }
      }(http),
      [](std::exception_ptr) {});
  // The answerer runs on its own io_context and thread, apart from the fixture's io_.
  std::thread http_thread([&] { http_io.run(); });

  api::LatencyRequest request;
  request.targets = {{config_for(good), "proxy"}, {config_for(wrong_user), "proxy"}};
  request.timeout = std::chrono::seconds(5);
  const std::string url = "http://127.0.0.1:" + std::to_string(http.local_endpoint().port()) + "/";
  // Both the measured and the location URL point at the answerer, so location_json receives its
  // body.
  request.url = *api::parse_http_url(url);
  request.location_url = *api::parse_http_url(url);
  // test_latency returns before the answerer is stopped, so both targets are measured against a
  // live server.
  const auto results = test_latency(request);
  http_io.stop();
  http_thread.join();

  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].success) << v2ray->log();
  EXPECT_LT(results[0].delay_ms, 5000);
  EXPECT_EQ(results[0].location_json, "{\"ip\":\"x\"}\n\n");
  EXPECT_FALSE(results[1].success);
  // The failed target's delay must be at least 10000, while the good one stays under 5000.
  EXPECT_GE(results[1].delay_ms, 10000);
}

}  // namespace
}  // namespace zelmor::engine
