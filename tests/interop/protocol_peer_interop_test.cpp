// The VLESS outbound over gRPC, XHTTP and REALITY against the protocol peer, all on the
// loopback: TCP and UDP round trips through each combination, and the refusals a user meets
// (a REALITY server that does not sign for our key, a wrong short id, an old client version).
#include "config/config_parser.hpp"
#include "interop/echo_peers.hpp"
#include "interop/protocol_peer.hpp"
#include "outbound/outbound_factory.hpp"
#include "support/test_pki.hpp"
#include "transport/tls_stream.hpp"
#include "transport/transport_error.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <thread>

namespace zelmor::engine {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using nlohmann::json;
using test::ProtocolPeer;
using test::RealityKeys;

// Passed to every peer as --user and to every outbound as its "id", so both sides of each
// connection name the same user.
constexpr const char* kUser = "b831381d-6324-4d53-ad4f-8cda48b30811";

// One combination: how the peer runs and what the outbound says.
struct Combination {
  // Shown through SCOPED_TRACE, so a failed expectation names the combination it came from.
  std::string label;
  std::vector<std::string> peer;  // peer arguments besides user, keys and certificates
  json stream;                    // the outbound's streamSettings
};

// Tests build peers and outbounds through these helpers and drive every coroutine through run() on
// the one io_context. Parsed configs and built outbound sets are kept in configs_ and sets_ until
// the fixture is destroyed, so each outbound handed out stays usable for the whole test.
class ProtocolPeerInteropTest : public ::testing::Test {
 protected:
  // Runs once before the suite: one test PKI and one REALITY key pair serve every test.
  // SSL_CERT_FILE points OpenSSL's default verify file at the test CA, so TLS clients that load
  // the default locations trust the peer's and echo server's certificates.
  static void SetUpTestSuite() {
    pki_ = std::make_unique<test::TestPki>();
    ::setenv("SSL_CERT_FILE", pki_->ca_pem().c_str(), 1);
    // The peer gets the private half through reality_peer and the outbound the public half through
    // reality_settings, so by default the two match.
    keys_ = RealityKeys::generate();
  }
  // Only the PKI is released; keys_ is plain static data and stays until the process ends.
  static void TearDownTestSuite() { pki_.reset(); }

  // Appends the user, certificate chain and key to whatever the test asks for, so combinations
  // never repeat them. ProtocolPeer picks a free loopback port and returns only once that port
  // accepts connections, or throws with the peer's log.
  std::unique_ptr<ProtocolPeer> peer(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--user", kUser, "--cert", pki_->chain_pem().string(),
                                       "--key", pki_->server_key().string()});
    return std::make_unique<ProtocolPeer>(arguments);
  }

  static std::vector<std::string> reality_peer(std::vector<std::string> more = {}) {
    std::vector<std::string> arguments = {
        "--security",           "reality",  "--reality-private-key", keys_.private_key,
        "--short-id",           "0123abcd", "--server-name",         "www.example.com",
        "--min-client-version", "26.3.27"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }

  // The client side matching reality_peer: same server name, the public half of keys_ and by
  // default the same short id. Passing another id, as "0123abce" in the refusal test, gives a
  // mismatch on purpose.
  static json reality_settings(const std::string& short_id = "0123abcd") {
    return {{"serverName", "www.example.com"},
            {"publicKey", keys_.public_key},
            {"shortId", short_id},
            {"fingerprint", "chrome"}};
  }

  std::shared_ptr<Outbound> outbound_for(std::uint16_t port, const json& stream,
                                         const std::string& flow = "") {
    json outbound = {
        {"tag", "proxy"},
        {"protocol", "vless"},
        {"settings",
         {{"address", "127.0.0.1"}, {"port", port}, {"id", kUser}, {"encryption", "none"}}},
        {"streamSettings", stream}};
    if (!flow.empty()) outbound["settings"]["flow"] = flow;
    // The parsed config goes into configs_ before the set is built from configs_.back(), so it
    // lives as long as that set.
    configs_.push_back(config::parse_config(json{{"outbounds", {outbound}}}.dump()));
    OutboundEnvironment environment;
    environment.tls = std::make_shared<TlsContext>();
    environment.connect_timeout = std::chrono::seconds(5);
    environment.handshake_timeout = std::chrono::seconds(5);
    // reuse_ is read only here, when the outbound is built; a test that changes the reuse policy
    // must assign reuse_ before calling outbound_for.
    environment.http_reuse = reuse_;
    sets_.push_back(build_outbounds(configs_.back(), environment));
    // Each config holds exactly one outbound, so the first of the set is the one just described.
    return sets_.back().first();
  }

  // Spawns the task on io_ and drives it one handler at a time until it completes or 60 s pass,
  // then rethrows any exception it ended with, so callers catch coroutine failures like those of a
  // plain call.
  template <typename Task>
  void run(Task task) {
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(io_, std::move(task), [&](std::exception_ptr e) {
      failure = e;
      done = true;
    });
    // After an earlier run() io_ may have run out of work and stopped; without restart each
    // run_one_for would return at once and nothing would progress until the deadline.
    io_.restart();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline) {
      // Short slices keep the deadline check alive even while no handler is ready.
      io_.run_one_for(std::chrono::milliseconds(100));
    }
    if (!done) throw std::runtime_error("did not finish within 60 s");
    if (failure) std::rethrow_exception(failure);
  }

  // Sends `message` through a new TCP connection to the echo peer and reads it back.
  std::string tcp_round_trip(Outbound& outbound, const std::string& message) {
    // The coroutine lambda takes everything as parameters, not captures, so they are stored in its
    // frame; the references stay valid because run() blocks until the coroutine is done.
    std::string echoed;
    run([](Outbound& out, std::uint16_t port, const std::string& text,
           std::string& result) -> asio::awaitable<void> {
      const Destination to{asio::ip::make_address("127.0.0.1"), port};
      std::shared_ptr<ByteStream> stream = co_await out.connect(to);
      // Uplink and downlink at once, so that large messages cannot deadlock on windows.
      auto writer = [](std::shared_ptr<ByteStream> s,
                       const std::string& t) -> asio::awaitable<void> {
        co_await s->write(std::span(reinterpret_cast<const std::byte*>(t.data()), t.size()));
      };
      // The writer runs detached and its exception is dropped; a broken connection then shows up
      // through read_some below or through run()'s deadline.
      asio::co_spawn(co_await asio::this_coro::executor, writer(stream, text),
                     [](std::exception_ptr) {});
      std::array<std::byte, 16384> buffer{};
      // Reads until as many bytes have come back as were sent, whatever the chunking; each read
      // takes at most 16384 bytes.
      while (result.size() < text.size()) {
        const auto n = co_await stream->read_some(buffer);
        result.append(reinterpret_cast<const char*>(buffer.data()), n);
      }
      stream->close();
    }(outbound, echo_.tcp_port(), message, echoed));
    return echoed;
  }

  // Sends two datagrams over one UDP path and waits for each reply before sending the next, so
  // replies are collected in send order; the expected replies in expect_carries_tcp_and_udp carry
  // an "echo:" prefix.
  std::vector<std::string> udp_round_trips(Outbound& outbound) {
    std::vector<std::string> replies;
    run([](Outbound& out, std::uint16_t port,
           std::vector<std::string>& received) -> asio::awaitable<void> {
      // Network::udp marks the destination as a datagram one; the TCP destinations leave that
      // member at its default.
      const Destination to{asio::ip::make_address("127.0.0.1"), port, Network::udp};
      auto path = co_await out.open_udp(to);
      // Each literal is copied into a std::string in the coroutine frame, so its bytes stay valid
      // across the co_await on send.
      for (const std::string packet : {"first", "second packet"}) {
        co_await path->send(
            to, std::span(reinterpret_cast<const std::byte*>(packet.data()), packet.size()));
        auto datagram = co_await path->receive();
        received.emplace_back(reinterpret_cast<const char*>(datagram.payload.data()),
                              datagram.payload.size());
      }
      path->close();
    }(outbound, echo_.udp_port(), replies));
    return replies;
  }

  // Returns the error code a one-byte round trip fails with, or an empty code if it succeeds, so
  // an EXPECT_EQ against a TransportError code fails both on success and on a different error.
  // Exceptions other than boost::system::system_error are not caught and fail the test directly.
  boost::system::error_code tcp_error(Outbound& outbound) {
    try {
      tcp_round_trip(outbound, "x");
    } catch (const boost::system::system_error& error) {
      return error.code();
    }
    return {};
  }

  // 300000 bytes of 'm' with a letter every 997 bytes: index 0 holds 'a', index 997 holds 'j'
  // since 997 % 26 = 9. The marks make a chunk lost, repeated or moved show up as a mismatch, and
  // the size spans many XHTTP posts.
  static std::string test_message() {
    std::string message(300000, 'm');
    for (std::size_t i = 0; i < message.size(); i += 997) message[i] = char('a' + i % 26);
    return message;
  }

  // Inner TLS 1.3 through the proxy (our own TLS client over the proxied stream) to the TLS
  // echo server; returns what came back.
  std::string inner_tls_round_trip(Outbound& outbound, const std::string& message) {
    // Same pattern as tcp_round_trip, but a TlsStream is layered on the proxied stream, so the
    // echo server sees TLS records end to end and the proxy only carries them.
    std::string echoed;
    run([](Outbound& out, std::uint16_t port, const std::string& text,
           std::string& result) -> asio::awaitable<void> {
      const Destination to{asio::ip::make_address("127.0.0.1"), port};
      auto proxied = co_await out.connect(to);
      const TlsContext context;
      TlsOptions options;
      // The inner TLS client verifies the echo server against "localhost" using a default
      // TlsContext.
      options.server_name = "localhost";
      std::shared_ptr<ByteStream> stream =
          co_await TlsStream::connect(std::move(proxied), context, options);
      auto writer = [](std::shared_ptr<ByteStream> s,
                       const std::string& t) -> asio::awaitable<void> {
        co_await s->write(std::span(reinterpret_cast<const std::byte*>(t.data()), t.size()));
      };
      asio::co_spawn(co_await asio::this_coro::executor, writer(stream, text),
                     [](std::exception_ptr) {});
      std::array<std::byte, 16384> buffer{};
      while (result.size() < text.size()) {
        const auto n = co_await stream->read_some(buffer);
        result.append(reinterpret_cast<const char*>(buffer.data()), n);
      }
      stream->close();
    }(outbound, echo_.tls_port(), message, echoed));
    return echoed;
  }

  // The test message through a new connection comes back whole.
  void expect_test_message_echoed(Outbound& outbound, const ProtocolPeer& server) {
    // Exceptions are caught so a failure records the peer's log instead of ending the test;
    // EXPECT_TRUE rather than EXPECT_EQ keeps a mismatch from printing 300000 bytes twice,
    // reporting only the size that came back.
    const std::string message = test_message();
    std::string echoed;
    try {
      echoed = tcp_round_trip(outbound, message);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what() << "\n" << server.log();
    }
    EXPECT_TRUE(echoed == message) << echoed.size() << " bytes came back\n" << server.log();
  }

  // One peer per combination and one outbound for three steps in order: the large message, a short
  // "again" on a new connection, then two UDP round trips. An exception skips the remaining steps
  // and records the log; the large-message comparison still runs afterwards, so a failure before
  // it also reports how many bytes arrived.
  void expect_carries_tcp_and_udp(const Combination& c, const std::string& flow = "") {
    SCOPED_TRACE(c.label);
    auto server = peer(c.peer);
    auto outbound = outbound_for(server->port(), c.stream, flow);
    const std::string message = test_message();
    std::string echoed;
    try {
      echoed = tcp_round_trip(*outbound, message);
      // A second connection at once reuses what the first left (HTTP/2, idle HTTP/1.1).
      EXPECT_EQ(tcp_round_trip(*outbound, "again"), "again");
      EXPECT_EQ(udp_round_trips(*outbound),
                (std::vector<std::string>{"echo:first", "echo:second packet"}));
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what() << "\n" << server->log();
    }
    EXPECT_TRUE(echoed == message) << echoed.size() << " bytes came back\n" << server->log();
  }

  // Default reuse policy, copied into each OutboundEnvironment by outbound_for.
  HttpConnectionReuse reuse_;
  static inline std::unique_ptr<test::TestPki> pki_;
  static inline RealityKeys keys_;
  // SetUpTestSuite runs before any fixture is constructed, so pki_ is already set when the echo
  // peers are built from it.
  test::EchoPeers echo_{pki_.get()};
  asio::io_context io_;
  std::vector<config::Config> configs_;
  // Declared after configs_, so the outbound sets are destroyed before the configs they were built
  // from.
  std::vector<OutboundSet> sets_;
};

// The peer gets the same arguments in both passes; only the outbound's multiMode changes.
TEST_F(ProtocolPeerInteropTest, GrpcOverTlsCarriesTcpAndUdp) {
  const json tls = {{"serverName", "localhost"}};
  for (const bool multi : {false, true}) {
    expect_carries_tcp_and_udp(
        {multi ? "gRPC multi + TLS" : "gRPC + TLS",
         {"--transport", "grpc", "--security", "tls", "--service", "tunnel"},
         {{"network", "grpc"},
          {"security", "tls"},
          {"tlsSettings", tls},
          {"grpcSettings", {{"serviceName", "tunnel"}, {"multiMode", multi}}}}});
  }
}

// Nine combinations: each of three modes over h2 and over HTTP/1.1 with TLS, plus once without
// TLS. The TLS cases give the client the path "/xh?ed=1" while the peer is given "/xh", and are
// still expected to pass.
TEST_F(ProtocolPeerInteropTest, XhttpCarriesTcpAndUdpInEveryModeOverBothHttpVersions) {
  for (const std::string mode : {"packet-up", "stream-up", "stream-one"}) {
    for (const bool http1 : {false, true}) {
      json tls = {{"serverName", "localhost"}};
      // Offering only http/1.1 in ALPN makes the TLS case run over HTTP/1.1; without it the label
      // calls the case h2.
      if (http1) tls["alpn"] = {"http/1.1"};
      expect_carries_tcp_and_udp({"XHTTP " + mode + (http1 ? " HTTP/1.1" : " h2") + " + TLS",
                                  {"--transport", "xhttp", "--security", "tls", "--path", "/xh"},
                                  {{"network", "xhttp"},
                                   {"security", "tls"},
                                   {"tlsSettings", tls},
                                   {"xhttpSettings", {{"path", "/xh?ed=1"}, {"mode", mode}}}}});
    }
    // security "none": the same XHTTP modes over a plain TCP connection.
    expect_carries_tcp_and_udp({"plain XHTTP " + mode,
                                {"--transport", "xhttp", "--path", "/xh"},
                                {{"network", "xhttp"},
                                 {"security", "none"},
                                 {"xhttpSettings", {{"path", "/xh"}, {"mode", mode}}}}});
  }
}

// With at most 20000 bytes per post, the 300000-byte message needs at least 15 posts, so the
// peer's delayed even posts get overtaken many times. The log must show a post held for reordering
// and two posts in flight at once.
TEST_F(ProtocolPeerInteropTest, XhttpPacketUpKeepsPostsInFlightThatTheServerReorders) {
  // The server holds back every even-numbered post a while: later ones overtake it and must
  // wait in its reorder buffer; the uplink still arrives whole and in order.
  const json small_posts = {{"path", "/xh"},
                            {"mode", "packet-up"},
                            {"scMaxEachPostBytes", 20000},
                            {"scMinPostsIntervalMs", 1}};
  // Each HTTP version gets its own peer, so the log checks below see only that pass.
  for (const bool http1 : {false, true}) {
    SCOPED_TRACE(http1 ? "HTTP/1.1" : "h2");
    json tls = {{"serverName", "localhost"}};
    if (http1) tls["alpn"] = {"http/1.1"};
    auto server = peer({"--transport", "xhttp", "--security", "tls", "--path", "/xh",
                        "--xhttp-delay-even-posts", "60"});
    auto outbound = outbound_for(server->port(), {{"network", "xhttp"},
                                                  {"security", "tls"},
                                                  {"tlsSettings", tls},
                                                  {"xhttpSettings", small_posts}});
    expect_test_message_echoed(*outbound, *server);
    const std::string log = server->log();
    EXPECT_NE(log.find("held until"), std::string::npos) << log;
    EXPECT_NE(log.find("posts at once: 2"), std::string::npos) << log;
    // Never more than the client's bound of posts in flight.
    EXPECT_EQ(log.find("posts at once: 5"), std::string::npos) << log;
  }
}

// Four requests per connection forces the session across several connections; each new connection
// must pick up the same XHTTP session for the echo to come back whole.
TEST_F(ProtocolPeerInteropTest, XhttpMovesToFreshConnectionsAfterTheirShareOfRequests) {
  auto server = peer({"--transport", "xhttp", "--security", "tls", "--path", "/xh"});
  HttpConnectionReuse reuse;
  reuse.requests = {4, 4};
  // Assigned before outbound_for, which copies reuse_ into the environment it builds the outbound
  // with.
  reuse_ = reuse;
  auto outbound = outbound_for(server->port(), {{"network", "xhttp"},
                                                {"security", "tls"},
                                                {"tlsSettings", {{"serverName", "localhost"}}},
                                                {"xhttpSettings",
                                                 {{"path", "/xh"},
                                                  {"mode", "packet-up"},
                                                  {"scMaxEachPostBytes", 30000},
                                                  {"scMinPostsIntervalMs", 1}}}});
  expect_test_message_echoed(*outbound, *server);  // 300 kB: at least ten posts
  // Eleven or more requests at four per connection: the session spans three connections.
  EXPECT_NE(server->log().find("XHTTP connection 3"), std::string::npos) << server->log();
}

// Four REALITY transports, each with its own peer. The second case sets no mode, leaving the
// outbound to choose; its label records the choice expected.
TEST_F(ProtocolPeerInteropTest, RealityCarriesTcpAndUdpOverRawXhttpAndGrpc) {
  expect_carries_tcp_and_udp(
      {"REALITY + raw",
       reality_peer(),
       {{"network", "raw"}, {"security", "reality"}, {"realitySettings", reality_settings()}}});
  expect_carries_tcp_and_udp({"REALITY + XHTTP (auto: stream-one over h2)",
                              reality_peer({"--transport", "xhttp", "--path", "/r"}),
                              {{"network", "xhttp"},
                               {"security", "reality"},
                               {"realitySettings", reality_settings()},
                               {"xhttpSettings", {{"path", "/r"}}}}});
  expect_carries_tcp_and_udp({"REALITY + XHTTP packet-up",
                              reality_peer({"--transport", "xhttp", "--path", "/r"}),
                              {{"network", "xhttp"},
                               {"security", "reality"},
                               {"realitySettings", reality_settings()},
                               {"xhttpSettings", {{"path", "/r"}, {"mode", "packet-up"}}}}});
  expect_carries_tcp_and_udp({"REALITY + gRPC",
                              reality_peer({"--transport", "grpc", "--service", "g"}),
                              {{"network", "grpc"},
                               {"security", "reality"},
                               {"realitySettings", reality_settings()},
                               {"grpcSettings", {{"serviceName", "g"}}}}});
}

// One peer serves all five fingerprints; each gets a new outbound, so every round trip starts with
// a fresh handshake using that browser's hello.
TEST_F(ProtocolPeerInteropTest, RealityHandshakesWithEveryBrowsersHello) {
  auto server = peer(reality_peer());
  for (const std::string fingerprint : {"firefox", "safari", "ios", "random", "randomizednoalpn"}) {
    SCOPED_TRACE(fingerprint);
    auto settings = reality_settings();
    settings["fingerprint"] = fingerprint;
    auto outbound =
        outbound_for(server->port(),
                     {{"network", "raw"}, {"security", "reality"}, {"realitySettings", settings}});
    try {
      EXPECT_EQ(tcp_round_trip(*outbound, "hello " + fingerprint), "hello " + fingerprint);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what() << "\n" << server->log();
    }
  }
}

// Four cases, each on a fresh peer, all expected to fail with certificate_rejected: a forged
// signature, a short id off by one digit, a client older than the peer's minimum, and a public key
// from a newly generated pair. The last case sets no fingerprint.
TEST_F(ProtocolPeerInteropTest, RealityRefusesServersThatDoNotSignForOurKeyAndIsRefusedWhenWrong) {
  const json raw_reality = {{"network", "raw"}, {"security", "reality"}};
  struct Case {
    const char* label;
    std::vector<std::string> peer;
    json reality;
  };
  const Case cases[] = {
      {"certificate signed with another key", reality_peer({"--reality-wrong-signature"}),
       reality_settings()},
      {"wrong short id", reality_peer(), reality_settings("0123abce")},
      {"server wants a newer client", reality_peer({"--min-client-version", "27.0.0"}),
       reality_settings()},
      {"another server's public key",
       reality_peer(),
       {{"serverName", "www.example.com"},
        {"publicKey", RealityKeys::generate().public_key},
        {"shortId", "0123abcd"}}},
  };
  // Each case builds its own peer and outbound, so a log checked below belongs to that case alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto server = peer(c.peer);
    json stream = raw_reality;
    stream["realitySettings"] = c.reality;
    auto outbound = outbound_for(server->port(), stream);
    EXPECT_EQ(tcp_error(*outbound), make_error_code(TransportError::certificate_rejected))
        << server->log();
    // None of these certificates is valid for the name: no page is visited.
    EXPECT_EQ(server->log().find("site request"), std::string::npos) << server->log();
  }
}

// The peer presents a foreign certificate valid for "localhost". The client is expected to act
// like a browser visiting the site, fetching the spider path with that fingerprint's user agent
// and protocol, and still report certificate_rejected; the peer's log shows what was fetched.
TEST_F(ProtocolPeerInteropTest, RealityReachingTheRealSiteVisitsTheSpiderPathAndFails) {
  struct Case {
    const char* fingerprint;
    const char* spider_path;
    std::string expected;  // what the site notes
  };
  const Case cases[] = {
      {"chrome", "/news?id=7", "site request over h2: GET /news?id=7 user-agent Mozilla/5.0"},
      {"firefox", "",
       "site request over h2: GET / user-agent Mozilla/5.0 (Windows NT 10.0; Win64; "
       "x64; rv:133.0)"},
      {"randomizednoalpn", "/a/b", "site request over http/1.1: GET /a/b HTTP/1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fingerprint);
    // The site's certificate is valid for "localhost" under the test authority.
    auto server =
        peer({"--security", "reality", "--reality-private-key", keys_.private_key, "--short-id",
              "0123abcd", "--server-name", "localhost", "--reality-foreign-certificate"});
    json settings = {{"serverName", "localhost"},
                     {"publicKey", keys_.public_key},
                     {"shortId", "0123abcd"},
                     {"fingerprint", c.fingerprint}};
    // An empty C string means no spiderX key, and the firefox case expects the site to see "GET
    // /".
    if (*c.spider_path != '\0') settings["spiderX"] = c.spider_path;
    auto outbound =
        outbound_for(server->port(),
                     {{"network", "raw"}, {"security", "reality"}, {"realitySettings", settings}});
    EXPECT_EQ(tcp_error(*outbound), make_error_code(TransportError::certificate_rejected));
    EXPECT_NE(server->log().find(c.expected), std::string::npos) << server->log();
  }
}

// Each combination is checked twice: the usual TCP and UDP pass with the Vision flow, then inner
// TLS on a fresh peer, whose log must show the traffic going direct.
TEST_F(ProtocolPeerInteropTest, VisionOverTlsAndRealityCarriesTcpUdpAndInnerTlsSentDirect) {
  const Combination combinations[] = {
      {"Vision + TLS",
       {"--security", "tls", "--flow", "vision"},
       {{"network", "raw"}, {"security", "tls"}, {"tlsSettings", {{"serverName", "localhost"}}}}},
      {"Vision + REALITY",
       reality_peer({"--flow", "vision"}),
       {{"network", "raw"}, {"security", "reality"}, {"realitySettings", reality_settings()}}},
  };
  for (const auto& c : combinations) {
    // Plain TCP (padding ends with "end") and UDP as XUDP on the mux command.
    expect_carries_tcp_and_udp(c, "xtls-rprx-vision");
    // Set only after expect_carries_tcp_and_udp, which sets its own trace, so it labels the inner
    // TLS part.
    SCOPED_TRACE(c.label);
    // A fresh peer keeps the "goes direct" log check from matching anything the first pass wrote.
    auto server = peer(c.peer);
    auto outbound = outbound_for(server->port(), c.stream, "xtls-rprx-vision");
    const std::string message = test_message();
    std::string echoed;
    try {
      echoed = inner_tls_round_trip(*outbound, message);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what() << "\n" << server->log();
    }
    EXPECT_TRUE(echoed == message) << echoed.size() << " bytes came back\n" << server->log();
    EXPECT_NE(server->log().find("goes direct"), std::string::npos) << server->log();
  }
}

// The peer's user requires Vision but this outbound passes no flow, so the refusal must arrive as
// proxy_rejected.
TEST_F(ProtocolPeerInteropTest, AVisionUserRefusesConnectionsWithoutTheFlow) {
  auto server = peer({"--security", "tls", "--flow", "vision"});
  auto outbound = outbound_for(
      server->port(),
      {{"network", "raw"}, {"security", "tls"}, {"tlsSettings", {{"serverName", "localhost"}}}});
  EXPECT_EQ(tcp_error(*outbound), make_error_code(TransportError::proxy_rejected));
}

// The outbound asks for service "wrong" while the peer serves only "right"; that refusal must
// surface as upgrade_refused rather than a generic failure.
TEST_F(ProtocolPeerInteropTest, GrpcRefusalsAreReportedAsSuch) {
  auto server = peer({"--transport", "grpc", "--security", "tls", "--service", "right"});
  auto outbound = outbound_for(server->port(), {{"network", "grpc"},
                                                {"security", "tls"},
                                                {"tlsSettings", {{"serverName", "localhost"}}},
                                                {"grpcSettings", {{"serviceName", "wrong"}}}});
  EXPECT_EQ(tcp_error(*outbound), make_error_code(TransportError::upgrade_refused));
}

}  // namespace
}  // namespace zelmor::engine
