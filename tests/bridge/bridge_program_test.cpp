// Runs the real zelmor-desktop-bridge (with the real engine) against a loopback listener of the
// test's own. Nothing here reaches beyond 127.0.0.1: starts use links that admission refuses, and
// the one start the engine would act on runs in a network namespace of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <zelmor/engine/engine.hpp>

#include "child_process.hpp"
#include "json_keys.hpp"

namespace zelmor::bridge {
namespace {

using testing::ChildProcess;
using testing::runToEnd;
using namespace std::chrono_literals;

// The program under test: the bridge built beside this test, or the one that
// ZELMOR_BRIDGE_PROGRAM names, run through ZELMOR_BRIDGE_RUNNER when that is set (the Windows
// build's .exe runs with "wine"), so the same cases hold the Windows program to the same rules.
std::vector<std::string> bridgeCommand(std::initializer_list<std::string> arguments = {}) {
  std::vector<std::string> argv;
  if (const char* runner = std::getenv("ZELMOR_BRIDGE_RUNNER"); runner && *runner) {
    argv.emplace_back(runner);
  }
  const char* program = std::getenv("ZELMOR_BRIDGE_PROGRAM");
  argv.emplace_back(program && *program ? program : ZELMOR_BRIDGE_PROGRAM);
  argv.insert(argv.end(), arguments);
  return argv;
}
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kInsecureLink =
    "vless://5c8ed3a4-2f0e-4d0b-9b0e-3a9d2c1b7e11@127.0.0.1:443?security=tls&allowInsecure=1#n";

// A file in a directory of the test's own, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& content, std::u8string_view suffix = u8"") {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("zelmor-bridge-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    path_ += suffix;
    std::ofstream(path_, std::ios::binary) << content;
    // The app writes the bootstrap file for the bridge alone; the bridge refuses any other.
    std::filesystem::permissions(
        path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  ~TempFile() { std::filesystem::remove(path_); }
  // As UTF-8, which is what the bridge takes on every system.
  std::string path() const {
    const std::u8string text = path_.u8string();
    return std::string(text.begin(), text.end());
  }

 private:
  std::filesystem::path path_;
};

// The app's side of the control connection: a listener on 127.0.0.1 and the one accepted peer.
class ControlPeer {
 public:
  ControlPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 1);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~ControlPeer() {
    if (peer_ >= 0) ::close(peer_);
    ::close(listener_);
  }
  int port() const { return port_; }

  bool accept(std::chrono::milliseconds limit) {
    pollfd fd{listener_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(limit.count())) != 1) return false;
    peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }

  void send(const std::string& line) {
    const std::string bytes = line + "\n";
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(peer_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  // The next line, or none at end of stream or after `limit`.
  std::optional<std::string> readLine(std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (const auto feed = buffer_.find('\n'); feed != std::string::npos) {
        std::string line = buffer_.substr(0, feed);
        buffer_.erase(0, feed + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd{peer_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) != 1) {
        return std::nullopt;
      }
      char chunk[4096];
      const ssize_t n = ::recv(peer_, chunk, sizeof(chunk), 0);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  Json request(const Json& request) {
    send(request.dump());
    const auto line = readLine();
    return line ? Json::parse(*line) : Json();
  }

  void close() {
    ::close(peer_);
    peer_ = -1;
  }

 private:
  int listener_ = -1;
  int peer_ = -1;
  int port_ = 0;
  std::string buffer_;
};

std::string bootstrapJson(int port, const std::string& token = kToken) {
  return Json{{"port", port}, {"token", token}}.dump();
}

// A serve-mode bridge that has dialled in and presented its token.
class ServeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    bootstrap_ = std::make_unique<TempFile>(bootstrapJson(peer_.port()));
    bridge_ = std::make_unique<ChildProcess>(bridgeCommand({"--serve", bootstrap_->path()}), "");
    ASSERT_TRUE(peer_.accept(10s));
    const auto hello = peer_.readLine();
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(Json::parse(*hello), (Json{{"token", kToken}}));
  }

  // Exit code after the session ended; standard output and error stay empty in serve mode.
  std::optional<int> exitCode() {
    const auto code = bridge_->wait(10s);
    EXPECT_EQ(bridge_->out(), "");
    EXPECT_EQ(bridge_->err(), "");
    return code;
  }

  static Json disconnected() {
    return Json{{"bridge_version", 1},
                {"phase", "disconnected"},
                {"server_id", ""},
                {"elapsed_ms", 0},
                {"ready", false}};
  }

  ControlPeer peer_;
  std::unique_ptr<TempFile> bootstrap_;
  std::unique_ptr<ChildProcess> bridge_;
};

std::int64_t inOneHour() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             (std::chrono::system_clock::now() + 1h).time_since_epoch())
      .count();
}

TEST_F(ServeSession, AnswersRequestsInOrderAndEndsWhenTheAppCloses) {
  EXPECT_EQ(peer_.request(Json{{"id", 5}, {"method", "snapshot"}}),
            (Json{{"id", 5}, {"data", disconnected()}}));
  EXPECT_EQ(peer_.request(Json{{"method", "stop"}}), (Json{{"id", 0}, {"data", disconnected()}}));
  EXPECT_EQ(peer_.request(Json{{"id", 6}, {"method", "Snapshot"}}),
            (Json{{"id", 6}, {"data", nullptr}, {"error", "METHOD_UNSUPPORTED"}}));

  struct RefusedStart {
    std::string name;
    Json request;
    std::string code;
  };
  const RefusedStart refused[] = {
      {"insecure link",
       {{"id", 7},
        {"method", "start"},
        {"payload", kInsecureLink},
        {"server_id", "s1"},
        {"expires_at_ms", inOneHour()}},
       "INSECURE_PROFILE"},
      {"other scheme",
       {{"id", 8},
        {"method", "start"},
        {"payload", "trojan://x@127.0.0.1:443"},
        {"expires_at_ms", inOneHour()}},
       "PROFILE_UNSUPPORTED"},
      {"expired",
       {{"id", 9}, {"method", "start"}, {"payload", kInsecureLink}, {"expires_at_ms", 1000}},
       "PROFILE_EXPIRED"},
      {"server id too long",
       {{"id", 10},
        {"method", "start"},
        {"payload", kInsecureLink},
        {"server_id", std::string(257, 's')},
        {"expires_at_ms", inOneHour()}},
       "PROFILE_EXPIRED"},
  };
  for (const auto& c : refused) {
    const Json reply = peer_.request(c.request);
    EXPECT_EQ(reply, (Json{{"id", c.request.at("id")}, {"data", nullptr}, {"error", c.code}}))
        << c.name;
    EXPECT_EQ(peer_.request(Json{{"id", 1}, {"method", "snapshot"}}).at("data"), disconnected())
        << c.name;
  }

  peer_.close();
  EXPECT_EQ(exitCode(), 0);
}

TEST_F(ServeSession, ALineOfTheMaximumLengthIsAnsweredAndALongerOneEndsTheSession) {
  const std::string head = R"({"id": 11, "method": "snapshot", "pad": ")";
  const std::string tail = R"("})";
  const std::string longest = head + std::string(131072 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(longest.size(), 131072u);
  peer_.send(longest);
  const auto reply = peer_.readLine();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(Json::parse(*reply).at("id"), 11);

  peer_.send(head + std::string(131073 - head.size() - tail.size(), 'x') + tail);
  EXPECT_FALSE(peer_.readLine().has_value());
  EXPECT_EQ(exitCode(), 0);
}

TEST_F(ServeSession, ALineThatIsNotARequestEndsTheSessionWithoutAReply) {
  peer_.send(R"({"id": "seven", "method": "snapshot"})");
  EXPECT_FALSE(peer_.readLine().has_value());
  EXPECT_EQ(exitCode(), 1);
}

// A start that admission accepts reaches the engine's run operation, which builds a tunnel
// adapter and takes over the default routes. That only ever happens in a network namespace of its
// own: CTest runs this test under `unshare --net`, which sets ZELMOR_ISOLATED_NETWORK.
TEST_F(ServeSession, AnAdmittedStartRunsTheEngineOrReportsARunFailure) {
  const char* isolated = std::getenv("ZELMOR_ISOLATED_NETWORK");
  if (isolated == nullptr || std::string_view(isolated) != "1") {
    GTEST_SKIP() << "runs only in a network namespace of its own";
  }
  const std::string link =
      "vless://5c8ed3a4-2f0e-4d0b-9b0e-3a9d2c1b7e11@127.0.0.1:443?type=tcp&security=tls"
      "&sni=example.test#n";
  const Json reply = peer_.request(Json{{"id", 21},
                                        {"method", "start"},
                                        {"payload", link},
                                        {"server_id", "srv-9"},
                                        {"expires_at_ms", inOneHour()}});
  ASSERT_EQ(reply.at("id"), 21);
  if (reply.contains("error")) {
    const std::set<std::string> runCodes = {"CORE_OPERATION_FAILED", "TUN_PERMISSION_DENIED",
                                            "TUN_ROUTE_CONFLICT", "TUN_ROUTE_FAILED",
                                            "TUN_START_FAILED"};
    EXPECT_TRUE(runCodes.contains(reply.at("error").get<std::string>())) << reply.dump();
    EXPECT_EQ(reply.at("data"), nullptr);
    EXPECT_EQ(peer_.request(Json{{"id", 22}, {"method", "snapshot"}}).at("data"), disconnected());
  } else {
    const Json& data = reply.at("data");
    EXPECT_EQ(data.at("phase"), "connected");
    EXPECT_EQ(data.at("server_id"), "srv-9");
    EXPECT_EQ(data.at("ready"), true);
    EXPECT_EQ(peer_.request(Json{{"id", 22}, {"method", "stop"}}).at("data"), disconnected());
  }
  peer_.close();
  EXPECT_EQ(exitCode(), 0);
}

TEST(BridgeProgram, CommandLineModesAndExitCodes) {
  const std::string version = "zelmor-desktop-bridge/1 " + std::string(engine::name()) + "/" +
                              std::string(engine::version()) + "\n";
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string out;
  };
  const Case cases[] = {
      {{"--version"}, 0, version}, {{}, 2, ""},
      {{"--version", "x"}, 2, ""}, {{"--Version"}, 2, ""},
      {{"--serve"}, 2, ""},        {{"--serve", "/nonexistent", "third"}, 2, ""},
      {{"--probe", "x"}, 2, ""},   {{"serve", "/nonexistent"}, 2, ""},
      {{"--help"}, 2, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = bridgeCommand();
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto result = runToEnd(argv);
    EXPECT_EQ(result.exitCode, c.code) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(result.out, c.out) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(result.err, "") << ::testing::PrintToString(c.arguments);
  }
}

// Windows hands a program its arguments in the ANSI code page unless it asks for the UTF-16
// command line; a user folder named in Persian must still reach the bootstrap file.
TEST(BridgeProgram, ABootstrapPathBeyondAsciiIsRead) {
  ControlPeer peer;
  TempFile bootstrap(bootstrapJson(peer.port()), u8"-زلمور.json");
  ChildProcess bridge(bridgeCommand({"--serve", bootstrap.path()}), "");
  ASSERT_TRUE(peer.accept(10s));
  const auto hello = peer.readLine();
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(Json::parse(*hello), (Json{{"token", kToken}}));
  peer.close();
  EXPECT_EQ(bridge.wait(10s), 0);
}

TEST(BridgeProgram, BadBootstrapFilesExitWithOne) {
  // A port that nobody listens on: bound once to learn a free number, then closed.
  int closedPort = 0;
  {
    ControlPeer unused;
    closedPort = unused.port();
  }
  struct Case {
    std::string name;
    std::string content;
  };
  const Case cases[] = {
      {"not json", "port=4000"},
      {"not an object", "[4000]"},
      {"token in upper case", bootstrapJson(4000, std::string(64, 'A'))},
      {"token too short", bootstrapJson(4000, std::string(63, 'a'))},
      {"no token", R"({"Port": 4000})"},
      {"port as text", R"({"Port": "4000", "Token": ")" + kToken + R"("})"},
      {"port below 1024", bootstrapJson(1023)},
      {"port above 65535", bootstrapJson(65536)},
      {"nobody listening", bootstrapJson(closedPort)},
      {"object beyond 2048 bytes",
       R"({"Token": ")" + kToken + R"(", "pad": ")" + std::string(2048, ' ') + R"("})"},
  };
  for (const auto& c : cases) {
    TempFile file(c.content);
    const auto result = runToEnd(bridgeCommand({"--serve", file.path()}));
    EXPECT_EQ(result.exitCode, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, "") << c.name;
  }
  const auto missing = runToEnd(bridgeCommand({"--serve", "/nonexistent/zelmor/bootstrap.json"}));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "");
}

TEST(BridgeProgram, ProbeModeInput) {
  const std::string big = R"({"payloads": [], "pad": ")" + std::string(400000, 'x') + R"("})";
  struct Case {
    std::string name;
    std::string input;
    int code;
    std::string out;
  };
  const Case cases[] = {
      {"empty list", R"({"payloads": []})", 0, "{\"delays\":[]}\n"},
      {"no members", "{}", 0, "{\"delays\":[]}\n"},
      {"kind 3", R"({"payloads": ["a", "b"], "proof_kind": 3})", 0, "{\"delays\":[-1,-1]}\n"},
      {"kind -1", R"({"payloads": ["a"], "proof_kind": -1})", 0, "{\"delays\":[-1]}\n"},
      {"refused links",
       Json{{"payloads", {"ss://x", kInsecureLink}}, {"timeout_seconds", 8}}.dump(), 0,
       "{\"delays\":[-1,-1]}\n"},
      {"not json", "payloads", 2, ""},
      {"not an object", "[]", 2, ""},
      {"six payloads", R"({"payloads": ["1","2","3","4","5","6"]})", 2, ""},
      {"payloads not a list", R"({"payloads": "vless://x"})", 2, ""},
      {"payload not text", R"({"payloads": [5]})", 2, ""},
      {"kind not an integer", R"({"payloads": [], "proof_kind": "0"})", 2, ""},
      {"beyond 400000 bytes", big, 2, ""},
      {"nothing", "", 2, ""},
  };
  for (const auto& c : cases) {
    const auto result = runToEnd(bridgeCommand({"--probe"}), c.input);
    // Standard error is shown as well: under Wine a start that fails says why only there.
    EXPECT_EQ(result.exitCode, c.code) << c.name << "; standard error: " << result.err;
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
  }
}

}  // namespace
}  // namespace zelmor::bridge
