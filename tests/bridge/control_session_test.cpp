/*
 * Tests serve(), which is given a loopback port and a session token, writes the token as its first
 * line to the peer on that port, and then answers newline-delimited JSON requests, driving the
 * engine through the configuration sources. serve runs on a std::async thread while the test
 * thread plays the app side through Listener: accept, send requests, wait for the session's
 * future, then read everything the session wrote. A returned failure carries a code, and an empty
 * result means the session ended normally.
 */
#include "control_session.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <future>

#include "fake_engine.hpp"

namespace zelmor::bridge {
namespace {

using namespace std::chrono_literals;
using testing::FakeEngine;

// 64 characters; the cases at 245 show that 65 characters, or none, are refused.
const std::string kSessionToken(64, 'c');

// A loopback listener whose accepted connection the test drives by hand. Asio rather than the
// platform's sockets, so that the same cases run on Linux and, built for Windows, under Wine.
class Listener {
 public:
  // Port 0 lets the system pick a free port, and serve takes it as a decimal string.
  Listener() : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}), peer_(io_) {
    port_ = std::to_string(acceptor_.local_endpoint().port());
  }
  const std::string& port() const { return port_; }
  bool accept() {
    // Preset to timed_out, so if no connection arrives within the 5 seconds the handler never runs
    // and accept() reports false.
    boost::system::error_code accepted = boost::asio::error::timed_out;
    acceptor_.async_accept(peer_, [&](boost::system::error_code error) { accepted = error; });
    io_.run_for(std::chrono::seconds(5));
    return !accepted;
  }
  std::string readAll() {
    std::string out;
    boost::system::error_code error;
    // Reads until the session closes the connection or an error occurs, and ignores the error so
    // whatever arrived is returned; it is called after the session has ended.
    boost::asio::read(peer_, boost::asio::dynamic_buffer(out), error);
    return out;
  }
  // A half-close: the session sees the end of its input while the test can still read the replies.
  void closeWriting() { peer_.shutdown(boost::asio::ip::tcp::socket::shutdown_send); }
  void send(const std::string& bytes) {
    boost::system::error_code error;
    boost::asio::write(peer_, boost::asio::buffer(bytes), error);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::ip::tcp::socket peer_;
  std::string port_;
};

// Each case breaks one rule: a port below 1024 or above 65535, empty, not all digits, signed or
// padded, or a token that is too long or empty.
TEST(Serve, RefusesPortsAndTokensOutsideTheRules) {
  FakeEngine engine;
  const ConfigurationSources sources{.engine = engine.entry(),
                                     .convertLink = engine.converter(),
                                     .routingData = {},
                                     .upstreamInterface = {}};
  struct Case {
    std::string port;
    std::string token;
  };
  const Case cases[] = {{"1023", kSessionToken},       {"65536", kSessionToken},
                        {"", kSessionToken},           {"80a", kSessionToken},
                        {"-1", kSessionToken},         {" 2000", kSessionToken},
                        {"2000", kSessionToken + "c"}, {"2000", ""}};
  for (const auto& c : cases) {
    const auto failure = serve(c.port, c.token, sources);
    ASSERT_TRUE(failure.has_value()) << c.port;
    EXPECT_EQ(failure->code, "IPC_INVALID") << c.port;
  }
  // Refusals come before any engine operation.
  EXPECT_TRUE(engine.calls().empty());
}

// With a 300 ms read timeout, a session that has started the engine and then hears nothing must
// end without a failure.
TEST(Serve, AQuietAppEndsTheSessionAndTheEngineIsStopped) {
  FakeEngine engine;
  testing::convertToTls(engine);
  const ConfigurationSources sources{.engine = engine.entry(),
                                     .convertLink = engine.converter(),
                                     .routingData = {},
                                     .upstreamInterface = {}};
  Listener listener;
  SessionLimits limits;
  limits.readTimeout = 300ms;
  // serve blocks until the session ends, so it runs on its own thread while this thread accepts
  // and sends.
  auto session = std::async(std::launch::async,
                            [&] { return serve(listener.port(), kSessionToken, sources, limits); });
  ASSERT_TRUE(listener.accept());
  // A start that runs, then silence: the session must end by itself and stop the engine.
  listener.send(Json{{"id", 1},
                     {"method", "start"},
                     {"payload", "vless://u@h:443?security=tls"},
                     {"expires_at_ms", std::numeric_limits<std::int64_t>::max()}}
                    .dump() +
                "\n");
  // The read timeout has to end the session within this 10-second bound.
  ASSERT_EQ(session.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(session.get().has_value());
  const std::string received = listener.readAll();
  // The first line the session writes is the token handshake.
  EXPECT_EQ(received.substr(0, received.find('\n')), (Json{{"token", kSessionToken}}.dump()));
  EXPECT_NE(received.find(R"("phase":"connected")"), std::string::npos);
  // The engine is stopped once before the start and once more when the session ends.
  EXPECT_EQ(engine.methods(),
            (std::vector<std::string>{"stop", "convertShareLink", "run", "stop"}));
}

// A final request that ends at end of input, without a line feed, is still parsed and answered.
TEST(Serve, ALastRequestWithoutLineFeedIsStillAnswered) {
  FakeEngine engine;
  const ConfigurationSources sources{.engine = engine.entry(),
                                     .convertLink = engine.converter(),
                                     .routingData = {},
                                     .upstreamInterface = {}};
  Listener listener;
  auto session = std::async(std::launch::async,
                            [&] { return serve(listener.port(), kSessionToken, sources); });
  ASSERT_TRUE(listener.accept());
  listener.send(R"({"id": 4, "method": "snapshot"})");
  listener.closeWriting();
  ASSERT_EQ(session.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(session.get().has_value());
  const std::string received = listener.readAll();
  // Skips the token line; the rest is the reply to request 4.
  const std::string reply = received.substr(received.find('\n') + 1);
  EXPECT_EQ(Json::parse(reply).at("id"), 4);
}

}  // namespace
}  // namespace zelmor::bridge
