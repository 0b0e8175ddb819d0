#include "control_session.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "fake_engine.hpp"

namespace zelmor::bridge {
namespace {

using namespace std::chrono_literals;
using testing::FakeEngine;

const std::string kToken(64, 'c');

// A loopback listener whose accepted connection the test drives by hand.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd_, 1);
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = std::to_string(ntohs(address.sin_port));
  }
  ~Listener() {
    if (peer_ >= 0) ::close(peer_);
    ::close(fd_);
  }
  const std::string& port() const { return port_; }
  bool accept() {
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, 5000) != 1) return false;
    peer_ = ::accept(fd_, nullptr, nullptr);
    return peer_ >= 0;
  }
  std::string readAll() {
    std::string out;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::recv(peer_, chunk, sizeof(chunk), 0)) > 0) out.append(chunk, n);
    return out;
  }
  void closeWriting() { ::shutdown(peer_, SHUT_WR); }
  void send(const std::string& bytes) { ::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

 private:
  int fd_ = -1;
  int peer_ = -1;
  std::string port_;
};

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
  const Case cases[] = {{"1023", kToken},       {"65536", kToken}, {"", kToken},
                        {"80a", kToken},        {"-1", kToken},    {" 2000", kToken},
                        {"2000", kToken + "c"}, {"2000", ""}};
  for (const auto& c : cases) {
    const auto failure = serve(c.port, c.token, sources);
    ASSERT_TRUE(failure.has_value()) << c.port;
    EXPECT_EQ(failure->code, "IPC_INVALID") << c.port;
  }
  EXPECT_TRUE(engine.calls().empty());
}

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
  auto session = std::async(std::launch::async,
                            [&] { return serve(listener.port(), kToken, sources, limits); });
  ASSERT_TRUE(listener.accept());
  // A start that runs, then silence: the session must end by itself and stop the engine.
  listener.send(Json{{"id", 1},
                     {"method", "start"},
                     {"payload", "vless://u@h:443?security=tls"},
                     {"expires_at_ms", std::numeric_limits<std::int64_t>::max()}}
                    .dump() +
                "\n");
  ASSERT_EQ(session.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(session.get().has_value());
  const std::string received = listener.readAll();
  EXPECT_EQ(received.substr(0, received.find('\n')), (Json{{"token", kToken}}.dump()));
  EXPECT_NE(received.find(R"("phase":"connected")"), std::string::npos);
  EXPECT_EQ(engine.methods(),
            (std::vector<std::string>{"stop", "convertShareLink", "run", "stop"}));
}

TEST(Serve, ALastRequestWithoutLineFeedIsStillAnswered) {
  FakeEngine engine;
  const ConfigurationSources sources{.engine = engine.entry(),
                                     .convertLink = engine.converter(),
                                     .routingData = {},
                                     .upstreamInterface = {}};
  Listener listener;
  auto session =
      std::async(std::launch::async, [&] { return serve(listener.port(), kToken, sources); });
  ASSERT_TRUE(listener.accept());
  listener.send(R"({"id": 4, "method": "snapshot"})");
  listener.closeWriting();
  ASSERT_EQ(session.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(session.get().has_value());
  const std::string received = listener.readAll();
  const std::string reply = received.substr(received.find('\n') + 1);
  EXPECT_EQ(Json::parse(reply).at("id"), 4);
}

}  // namespace
}  // namespace zelmor::bridge
