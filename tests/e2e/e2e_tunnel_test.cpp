// End to end: the bridge in serve mode inside a client namespace, driven over its control
// protocol like the app drives it; a second namespace plays the internet with Debian's v2ray
// as the VLESS+TLS server, DNS-over-HTTPS responders on the two resolver addresses, and web
// servers under real-looking names. Ordinary programs (curl) in the client namespace must
// reach those names through the tunnel, their DNS answered over DoH inside the proxy, and the
// namespace's routes must be as before after `stop` and after the bridge is killed.

#include "interop/protocol_peer.hpp"
#include "support/child_process.hpp"
#include "support/netns_pair.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/v2ray_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace zelmor::e2e {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kProxyAddress = "192.0.2.10";
constexpr const char* kWebAddress = "203.0.113.80";
constexpr const char* kProxyName = "vpn.zelmor-e2e.net";
constexpr const char* kShopName = "shop.zelmor-e2e.com";
// Inside 2.57.3.0/24, a block of the built-in domestic address list.
constexpr const char* kDomesticAddress = "2.57.3.10";
// Under the country's top-level domain, which the built-in domain list sends out directly; it
// resolves to the ordinary (foreign) web address, so only its name can make it direct.
constexpr const char* kDomesticName = "news.zelmor-e2e.ir";

std::string random_token() {
  std::random_device device;
  std::string token;
  for (int i = 0; i < 64; ++i) token += "0123456789abcdef"[device() % 16];
  return token;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The app's side of the control protocol, reduced to what the tests need: a loopback listener
// in the client namespace, the bootstrap file, and one request line at a time.
class BridgeDriver {
 public:
  BridgeDriver(const test::NetnsPair& netns, const test::TempDir& dir)
      : token_(random_token()), log_(dir / "bridge.log") {
    netns.run_in(netns.a(), [&] {
      listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof local;
      if (::bind(listener_, reinterpret_cast<sockaddr*>(&local), size) != 0 ||
          ::listen(listener_, 1) != 0 ||
          ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        throw std::runtime_error("control listener failed");
      }
      port_ = ntohs(local.sin_port);
    });
    const auto bootstrap = dir / "bootstrap.json";
    std::ofstream(bootstrap) << json{{"Port", port_}, {"Token", token_}}.dump();
    std::filesystem::permissions(
        bootstrap, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    bridge_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"ip", "netns", "exec", netns.a().netns, ZELMOR_BRIDGE_PATH,
                                 "--serve", bootstrap.string()},
        log_);
    pollfd wait{listener_, POLLIN, 0};
    if (::poll(&wait, 1, 15000) != 1) throw std::runtime_error("the bridge did not call back");
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const json hello = json::parse(read_line(10s));
    if (hello.value("token", "") != token_) throw std::runtime_error("wrong hello token");
  }

  ~BridgeDriver() {
    close_connection();
    ::close(listener_);
  }

  json request(json line, std::chrono::milliseconds timeout = 60s) {
    line["id"] = ++id_;
    const std::string text = line.dump() + "\n";
    if (::send(connection_, text.data(), text.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("control write failed");
    }
    return json::parse(read_line(timeout));
  }

  json start(const std::string& link, bool iran_routing = false) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    json line = {{"method", "start"},
                 {"payload", link},
                 {"server_id", "e2e-server"},
                 {"expires_at_ms", now + 3600 * 1000}};
    if (iran_routing) line["iran_routing"] = true;
    return request(std::move(line));
  }

  void close_connection() {
    if (connection_ >= 0) ::close(connection_);
    connection_ = -1;
  }
  test::ChildProcess& process() { return *bridge_; }
  std::string log() const { return read_file(log_); }

 private:
  std::string read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd wait{connection_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) != 1) {
        throw std::runtime_error("no answer from the bridge");
      }
      char chunk[4096];
      const ssize_t got = ::recv(connection_, chunk, sizeof chunk, 0);
      if (got <= 0) throw std::runtime_error("the bridge closed the control connection");
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  std::string token_;
  std::filesystem::path log_;
  int listener_ = -1;
  int connection_ = -1;
  std::uint16_t port_ = 0;
  int id_ = 0;
  std::string buffer_;
  std::unique_ptr<test::ChildProcess> bridge_;
};

class TunnelEndToEnd : public test::NetnsPairTest {
 protected:
  void SetUp() override {
    if (!test::V2rayVlessServer::available()) GTEST_SKIP() << "v2ray is not installed";
    if (!test::run_command({"python3", "--version"}).ok()) GTEST_SKIP() << "no python3";
    NetnsPairTest::SetUp();
    if (IsSkipped()) return;
    const auto& a = netns().a();
    const auto& b = netns().b();
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {"ip", "-n", b.netns, "addr", "add", "1.1.1.1/32", "dev", "lo"},
             {"ip", "-n", b.netns, "addr", "add", "8.8.8.8/32", "dev", "lo"},
             {"ip", "-n", b.netns, "addr", "add", std::string(kProxyAddress) + "/32", "dev", "lo"},
             {"ip", "-n", b.netns, "addr", "add", std::string(kWebAddress) + "/32", "dev", "lo"},
             {"ip", "-n", b.netns, "addr", "add", std::string(kDomesticAddress) + "/32", "dev",
              "lo"},
             {"ip", "-n", a.netns, "route", "add", "default", "via", b.ipv4},
             {"ip", "-n", a.netns, "-6", "route", "add", "default", "via", b.ipv6}}) {
      const auto result = test::run_command(argv);
      ASSERT_TRUE(result.ok()) << result.output;
    }
    pki_ = std::make_unique<test::TestPki>(
        std::vector<std::string>{kProxyName, kShopName, kDomesticName, "1.1.1.1", "8.8.8.8"});
    // The engine trusts the test authority the standard way, through OpenSSL's environment.
    ::setenv("SSL_CERT_FILE", pki_->ca_pem().c_str(), 1);
    // The bridge places its domestic routing data under the user's cache directory: the test's.
    ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);

    test::V2rayVlessOptions options;
    options.tls = true;
    options.pki = pki_.get();
    options.listen = kProxyAddress;
    options.port = 443;
    options.netns = b.netns;
    options.allowed_destinations = {"1.1.1.1/32", "8.8.8.8/32", std::string(kWebAddress) + "/32"};
    v2ray_ = std::make_unique<test::V2rayVlessServer>(options);

    peers_ = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"ip",      "netns",
                                 "exec",    b.netns,
                                 "python3", ZELMOR_E2E_PEERS_SCRIPT,
                                 "--cert",  pki_->chain_pem().string(),
                                 "--key",   pki_->server_key().string(),
                                 "--doh",   "1.1.1.1",
                                 "--doh",   "8.8.8.8",
                                 "--web",   kWebAddress,
                                 "--web",   kDomesticAddress,
                                 "--name",  std::string(kShopName) + "=" + kWebAddress,
                                 "--name",  std::string(kDomesticName) + "=" + kWebAddress},
        dir_ / "peers.log");
    for (int i = 0; i < 100 && read_file(dir_ / "peers.log").find("ready") == std::string::npos;
         ++i) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(read_file(dir_ / "peers.log").find("ready"), std::string::npos)
        << read_file(dir_ / "peers.log");

    // `ip netns exec` gives programs in the client namespace this resolver configuration, as the
    // adapter's DNS setting would on a desktop.
    resolv_dir_ = std::filesystem::path("/etc/netns") / a.netns;
    std::filesystem::create_directories(resolv_dir_);
    std::ofstream(resolv_dir_ / "resolv.conf")
        << "nameserver 1.1.1.1\noptions timeout:3 attempts:2\n";
  }

  void TearDown() override {
    if (!resolv_dir_.empty()) std::filesystem::remove_all(resolv_dir_);
    peers_.reset();
    v2ray_.reset();
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("XDG_CACHE_HOME");
    NetnsPairTest::TearDown();
  }

  std::string share_link() const {
    return "vless://b831381d-6324-4d53-ad4f-8cda48b30811@" + std::string(kProxyAddress) +
           ":443?encryption=none&security=tls&type=tcp&sni=" + kProxyName + "#e2e";
  }

  std::string network_state() { return test::routes_and_links(netns().a()); }

  test::CommandResult curl(const std::string& url) {
    return netns().exec(
        netns().a(), {"curl", "-sS", "--max-time", "20", "--cacert", pki_->ca_pem().string(), url},
        30s);
  }

  // Polls until the namespace looks like `expected` again (the kernel removes a dead process's
  // adapter asynchronously), at most a few seconds.
  std::string settled_state(const std::string& expected) {
    std::string state;
    for (int i = 0; i < 50; ++i) {
      state = network_state();
      if (state == expected) break;
      std::this_thread::sleep_for(100ms);
    }
    return state;
  }

  test::TempDir dir_;
  std::unique_ptr<test::TestPki> pki_;
  std::unique_ptr<test::V2rayVlessServer> v2ray_;
  std::unique_ptr<test::ChildProcess> peers_;
  std::filesystem::path resolv_dir_;
};

TEST_F(TunnelEndToEnd, ProgramsReachNamesThroughTheTunnelAndStopRestoresTheRoutes) {
  const std::string before = network_state();
  BridgeDriver bridge(netns(), dir_);
  const json started = bridge.start(share_link());
  ASSERT_TRUE(started["data"].is_object()) << started.dump() << "\n" << bridge.log();
  EXPECT_EQ(started["data"]["phase"], "connected");
  EXPECT_NE(network_state(), before);

  struct Fetch {
    std::string url;
    std::string greeting;
  };
  for (const Fetch& fetch :
       {Fetch{"http://" + std::string(kShopName) + "/", "hello over http "},
        Fetch{"https://" + std::string(kShopName) + "/", "hello over https "}}) {
    const auto result = curl(fetch.url);
    ASSERT_TRUE(result.ok()) << fetch.url << ": " << result.output << "\n" << v2ray_->log();
    EXPECT_EQ(result.output.rfind(fetch.greeting, 0), 0u) << result.output;
    // The web server saw the proxy, not the client namespace's own address.
    EXPECT_EQ(result.output.find(netns().a().ipv4), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(std::string("for ") + kShopName), std::string::npos);
  }
  // The name was resolved by asking the DoH responder, which only the proxy can reach this way.
  EXPECT_NE(read_file(dir_ / "peers.log").find(std::string("doh ") + kShopName + " 1"),
            std::string::npos);
  // Names the responder does not know fail like on any network.
  EXPECT_FALSE(curl("http://unknown.zelmor-e2e.com/").ok());

  const json snapshot = bridge.request({{"method", "snapshot"}});
  EXPECT_EQ(snapshot["data"]["phase"], "connected");
  const json stopped = bridge.request({{"method", "stop"}});
  EXPECT_EQ(stopped["data"]["phase"], "disconnected");
  EXPECT_EQ(settled_state(before), before);
}

// With domestic routing, destinations in the built-in domestic data leave the client namespace
// directly (the web server sees the namespace's own address), by address or by the name sniffed
// from HTTP and TLS; everything else still goes through the proxy. The proxy may not reach the
// domestic address at all, so a wrong route there fails outright.
TEST_F(TunnelEndToEnd, DomesticRoutingSendsHomeDestinationsDirectly) {
  const std::string before = network_state();
  BridgeDriver bridge(netns(), dir_);
  const json started = bridge.start(share_link(), true);
  ASSERT_EQ(started["data"]["phase"], "connected") << started.dump() << "\n" << bridge.log();

  struct Fetch {
    std::string url;
    bool direct;
  };
  const std::string domestic_name(kDomesticName);
  for (const Fetch& fetch : {
           Fetch{"http://" + std::string(kDomesticAddress) + "/", true},
           Fetch{"https://" + domestic_name + "/", true},
           Fetch{"http://" + domestic_name + "/", true},
           Fetch{"https://" + std::string(kShopName) + "/", false},
           Fetch{"http://" + std::string(kWebAddress) + "/", false},
       }) {
    const auto result = curl(fetch.url);
    ASSERT_TRUE(result.ok()) << fetch.url << ": " << result.output << "\n" << v2ray_->log();
    const bool seen_from_client =
        result.output.find(std::string("from ") + netns().a().ipv4 + " ") != std::string::npos;
    EXPECT_EQ(seen_from_client, fetch.direct) << fetch.url << ": " << result.output;
  }
  // The name itself was still resolved over DoH inside the proxy.
  EXPECT_NE(read_file(dir_ / "peers.log").find("doh " + domestic_name + " 1"), std::string::npos);

  const json stopped = bridge.request({{"method", "stop"}});
  EXPECT_EQ(stopped["data"]["phase"], "disconnected");
  EXPECT_EQ(settled_state(before), before);
}

struct Ending {
  std::string name;
  bool kill;  // SIGKILL the bridge; otherwise close the control connection
};

// The tunnel over each combination the service's servers use, served by the protocol peer in
// the server namespace: programs reach a name over HTTP and HTTPS through it.
TEST_F(TunnelEndToEnd, ProgramsReachNamesThroughEveryProtocolPeerCombination) {
  const auto& b = netns().b();
  const auto keys = test::RealityKeys::generate();
  std::vector<std::string> common = {"--user",  "b831381d-6324-4d53-ad4f-8cda48b30811",
                                     "--cert",  pki_->chain_pem().string(),
                                     "--key",   pki_->server_key().string(),
                                     "--allow", "1.1.1.1/32",
                                     "--allow", "8.8.8.8/32",
                                     "--allow", std::string(kWebAddress) + "/32"};
  const std::vector<std::string> reality = {
      "--security", "reality", "--reality-private-key", keys.private_key,
      "--short-id", "5eed",    "--server-name",         "www.example.com"};
  const std::string reality_query =
      "security=reality&sni=www.example.com&fp=chrome&pbk=" + keys.public_key + "&sid=5eed";
  const std::string tls_query = std::string("security=tls&sni=") + kProxyName;
  struct Combination {
    std::string label;
    std::vector<std::string> peer;
    std::string query;
    std::uint16_t port = 0;
  };
  auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  const Combination combinations[] = {
      {"REALITY + raw", reality, reality_query + "&type=tcp"},
      {"REALITY + XHTTP", with(reality, {"--transport", "xhttp", "--path", "/x"}),
       reality_query + "&type=xhttp&path=%2Fx"},
      {"TLS + XHTTP",
       {"--security", "tls", "--transport", "xhttp", "--path", "/x"},
       tls_query + "&type=xhttp&path=%2Fx"},
      {"TLS + gRPC",
       {"--security", "tls", "--transport", "grpc", "--service", "g"},
       tls_query + "&type=grpc&serviceName=g"},
      {"plain XHTTP on port 80",
       {"--transport", "xhttp", "--path", "/x"},
       "security=none&type=xhttp&path=%2Fx",
       80},
      {"Vision + TLS",
       {"--security", "tls", "--flow", "vision"},
       tls_query + "&type=tcp&flow=xtls-rprx-vision"},
      {"Vision + REALITY", with(reality, {"--flow", "vision"}),
       reality_query + "&type=tcp&flow=xtls-rprx-vision"},
  };
  for (const auto& c : combinations) {
    SCOPED_TRACE(c.label);
    test::ProtocolPeer peer(with(c.peer, common), kProxyAddress, b.netns, c.port);
    const std::string link = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@" +
                             std::string(kProxyAddress) + ":" + std::to_string(peer.port()) +
                             "?encryption=none&" + c.query + "#e2e";
    BridgeDriver bridge(netns(), dir_);
    const json started = bridge.start(link);
    ASSERT_TRUE(started["data"].is_object()) << started.dump() << "\n" << bridge.log();
    for (const std::string scheme : {"http", "https"}) {
      const auto result = curl(scheme + "://" + kShopName + "/");
      EXPECT_TRUE(result.ok()) << scheme << ": " << result.output << "\n" << peer.log();
      EXPECT_EQ(result.output.rfind("hello over " + scheme + " ", 0), 0u) << result.output;
    }
    bridge.request({{"method", "stop"}});
  }
}

class TunnelEndToEndEnding : public TunnelEndToEnd, public ::testing::WithParamInterface<Ending> {};

TEST_P(TunnelEndToEndEnding, LeavesTheRoutesAsBefore) {
  const std::string before = network_state();
  BridgeDriver bridge(netns(), dir_);
  const json started = bridge.start(share_link());
  ASSERT_EQ(started["data"]["phase"], "connected") << started.dump() << "\n" << bridge.log();
  ASSERT_TRUE(curl("http://" + std::string(kShopName) + "/").ok());
  if (GetParam().kill) {
    ::kill(bridge.process().pid(), SIGKILL);
  } else {
    bridge.close_connection();
  }
  for (int i = 0; i < 100 && bridge.process().running(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(bridge.process().running());
  EXPECT_EQ(settled_state(before), before);
}

INSTANTIATE_TEST_SUITE_P(Endings, TunnelEndToEndEnding,
                         ::testing::Values(Ending{"bridge_killed", true},
                                           Ending{"control_connection_closed", false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zelmor::e2e
