// The real bridge in probe mode against v2ray. The bridge binds its probes to the physical
// interface, so the client runs in a network namespace whose only default route is a veth pair
// into a second namespace, where v2ray serves VLESS. The probe's check hosts are outside
// services; here the server's v2ray maps their names to check servers of the test's own inside
// the server namespace (the HTTPS one with a certificate for the real name from the test CA).
#include "interop/protocol_peer.hpp"
#include "support/check_servers.hpp"
#include "support/child_process.hpp"
#include "support/netns_pair.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/v2ray_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

// environ is passed to posix_spawnp so the child gets this process's environment.
extern char** environ;

namespace zelmor::test {
namespace {

using nlohmann::json;

// The one user id each ProbeServer accepts and the good links use.
constexpr const char* kUser = "b831381d-6324-4d53-ad4f-8cda48b30811";

// v2ray as the VLESS server in the server namespace, over raw TCP or WebSocket with TLS. Its
// DNS maps the check hosts to the server side's address; it relays only to that namespace.
class ProbeServer {
 public:
  // Picks a free port on the server side's address in its namespace, writes the config to a temp
  // directory, starts v2ray there through ip netns exec and waits until the port accepts.
  ProbeServer(const NetnsPair& netns, const TestPki& pki, bool websocket) {
    port_ = free_tcp_port(netns.b().ipv4, netns.b().netns);
    json hosts = json::object();
    // Every check service name resolves to the server side's address, where the test's check
    // servers listen.
    for (const auto& name : check_service_names()) hosts[name] = netns.b().ipv4;
    json stream = {{"network", websocket ? "ws" : "tcp"},
                   {"security", "tls"},
                   {"tlsSettings",
                    {{"certificates",
                      {{{"certificateFile", pki.chain_pem().string()},
                        {"keyFile", pki.server_key().string()}}}}}}};
    if (websocket) {
      stream["wsSettings"] = {{"path", "/ws"}};
      // With WebSocket, ALPN is limited to http/1.1, since the WebSocket upgrade is an HTTP/1.1
      // request.
      stream["tlsSettings"]["alpn"] = {"http/1.1"};
    }
    // Only traffic to the server side's own /32 goes direct; what matches no rule falls to the
    // first outbound, the blackhole.
    const json config = {
        {"log", {{"loglevel", "warning"}}},
        {"dns", {{"hosts", hosts}}},
        {"inbounds",
         {{{"listen", netns.b().ipv4},
           {"port", port_},
           {"protocol", "vless"},
           {"settings", {{"clients", {{{"id", kUser}}}}, {"decryption", "none"}}},
           {"streamSettings", stream}}}},
        {"outbounds",
         {{{"tag", "drop"}, {"protocol", "blackhole"}},
          {{"tag", "direct"},
           {"protocol", "freedom"},
           {"settings", {{"domainStrategy", "UseIP"}}}}}},
        {"routing",
         {{"domainStrategy", "IPOnDemand"},
          {"rules",
           {{{"type", "field"}, {"ip", {netns.b().ipv4 + "/32"}}, {"outboundTag", "direct"}}}}}},
    };
    std::ofstream(dir_.path() / "server.json") << config.dump(2);
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"ip", "netns", "exec", netns.b().netns, "v2ray", "-config",
                                 (dir_.path() / "server.json").string()},
        dir_.path() / "server.log");
    // Waits at most 200 × 50 ms = 10 s, failing early if v2ray exits.
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (!process_->running()) throw std::runtime_error("v2ray ended early");
      if (tcp_port_accepts(netns.b().ipv4, port_, netns.b().netns)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("v2ray did not open its port");
  }

  std::uint16_t port() const { return port_; }

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

// exit_code stays -1 when the bridge was killed or did not exit normally; output is whatever it
// wrote to standard output.
struct ProbeRun {
  int exit_code = -1;
  std::string output;
};

// Runs the bridge in probe mode inside the client namespace with `input` on its standard
// input, trusting the test authority through SSL_CERT_FILE. Bounded to 60 s.
ProbeRun run_probe(const NetnsPair& netns, const TestPki& pki, const std::string& input) {
  TempDir dir;
  const auto in_path = dir.path() / "in.json";
  const auto out_path = dir.path() / "out.json";
  std::ofstream(in_path) << input;
  // Passed as an argument to env so the variable reaches the bridge inside the namespace.
  const std::string cert_env = "SSL_CERT_FILE=" + pki.ca_pem().string();
  std::vector<std::string> argv = {
      "ip", "netns", "exec", netns.a().netns, "env", cert_env, ZELMOR_BRIDGE_PATH, "--probe"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input and output go to files in the temp directory, so the JSON answer can be read
  // after the bridge exits.
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "ip", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start the bridge");
  ProbeRun run;
  int status = 0;
  // Polls every 100 ms for 600 rounds, about 60 s; on the last round the child is killed and
  // reaped, leaving exit_code at -1.
  for (int i = 0; i < 600; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // A child ended by a signal also gives -1.
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (i == 599) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  // The output file is read in every case, so a partial or empty answer still reaches the caller.
  std::ifstream file(out_path);
  std::ostringstream text;
  text << file.rdbuf();
  run.output = text.str();
  return run;
}

// Builds a TLS vless link with the given SNI; for WebSocket the path /ws is percent-encoded as
// %2Fws.
std::string link(const NetnsPair& netns, std::uint16_t port, const std::string& user,
                 bool websocket, const std::string& sni) {
  return "vless://" + user + "@" + netns.b().ipv4 + ":" + std::to_string(port) +
         "?encryption=none&security=tls&sni=" + sni +
         (websocket ? "&type=ws&path=%2Fws" : "&type=tcp") + "#probe";
}

// json::parse throws on output that is not JSON and at() throws when "delays" is missing, either
// of which fails the test.
std::vector<int> delays_of(const ProbeRun& run) {
  const auto answer = json::parse(run.output);
  return answer.at("delays").get<std::vector<int>>();
}

class ProbeInteropTest : public NetnsPairTest {
 protected:
  // The namespaces must exist before the route, the PKI and the servers placed in them.
  void SetUp() override {
    if (!V2rayVlessServer::available()) GTEST_SKIP() << "v2ray is not installed";
    NetnsPairTest::SetUp();
    if (IsSkipped()) return;
    // The client side's only way out is the veth into the server side.
    const auto route = netns().exec(netns().a(), {"ip", "route", "add", "default", "via",
                                                  netns().b().ipv4, "dev", netns().a().veth});
    ASSERT_TRUE(route.ok()) << route.output;
    // The certificate covers localhost, the server side's address and every check service name, so
    // the HTTPS check server can present one valid for the real names.
    std::vector<std::string> names = {"localhost", netns().b().ipv4};
    names.insert(names.end(), check_service_names().begin(), check_service_names().end());
    pki_ = std::make_unique<TestPki>(names);
    checks_ = std::make_unique<CheckServers>(
        CheckServers::Options{.address = netns().b().ipv4, .netns = netns().b().netns}, *pki_);
    raw_ = std::make_unique<ProbeServer>(netns(), *pki_, false);
    ws_ = std::make_unique<ProbeServer>(netns(), *pki_, true);
  }
  // Teardown runs in reverse order of setup, stopping the servers before the namespaces are
  // removed.
  void TearDown() override {
    ws_.reset();
    raw_.reset();
    checks_.reset();
    pki_.reset();
    NetnsPairTest::TearDown();
  }

  // A non-zero exit is reported, but the delays are still parsed, so the caller gets both
  // failures.
  std::vector<int> probe(const std::vector<std::string>& links, int kind) {
    const json input = {{"payloads", links}, {"proof_kind", kind}, {"timeout_seconds", 5}};
    const auto run = run_probe(netns(), *pki_, input.dump());
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return delays_of(run);
  }

  std::string good(bool websocket) {
    return link(netns(), (websocket ? ws_ : raw_)->port(), kUser, websocket, "localhost");
  }

  std::unique_ptr<TestPki> pki_;
  std::unique_ptr<CheckServers> checks_;
  std::unique_ptr<ProbeServer> raw_;
  std::unique_ptr<ProbeServer> ws_;
};

TEST_F(ProbeInteropTest, WorkingProfilesGetADelayWithEveryCheckKind) {
  // Check kinds 0, 1 and 2 are each tried with one raw and one WebSocket profile.
  for (int kind = 0; kind <= 2; ++kind) {
    SCOPED_TRACE(kind);
    const auto delays = probe({good(false), good(true)}, kind);
    ASSERT_EQ(delays.size(), 2u);
    for (const int delay : delays) {
      EXPECT_GE(delay, 0);
      EXPECT_LT(delay, 10000);
    }
  }
}

TEST_F(ProbeInteropTest, EachBrokenProfileGetsMinusOneWhileTheOthersAreMeasured) {
  // A port on the server side with no listener, for the dead server case.
  const auto dead_port = free_tcp_port(netns().b().ipv4, netns().b().netns);
  // The fifth link asks for allowInsecure and is expected to be refused as inadmissible; the other
  // broken ones fail at the server, at connect or at certificate checking.
  const std::vector<std::string> links = {
      link(netns(), raw_->port(), "00000000-1111-4222-8333-444444444444", false, "localhost"),
      good(false),
      link(netns(), dead_port, kUser, false, "localhost"),
      link(netns(), raw_->port(), kUser, false, "wrong.example"),
      "vless://" + std::string(kUser) + "@" + netns().b().ipv4 + ":" +
          std::to_string(raw_->port()) +
          "?encryption=none&security=tls&sni=localhost&allowInsecure=1#insecure",
  };
  const auto delays = probe(links, 0);
  ASSERT_EQ(delays.size(), 5u);
  EXPECT_EQ(delays[0], -1) << "wrong user id";
  EXPECT_GE(delays[1], 0) << "working profile";
  EXPECT_EQ(delays[2], -1) << "dead server";
  EXPECT_EQ(delays[3], -1) << "wrong certificate";
  EXPECT_EQ(delays[4], -1) << "inadmissible link";
}

TEST_F(ProbeInteropTest, ABatchThatCannotLoadFallsBackToMeasuringEachProfileAlone) {
  // Admitted (REALITY is encrypted) and converted, but its public key is not 32 bytes, so the
  // engine refuses the whole batch; the bridge then measures every profile on its own.
  const std::string unloadable =
      "vless://" + std::string(kUser) + "@" + netns().b().ipv4 + ":" +
      std::to_string(raw_->port()) +
      "?encryption=none&security=reality&sni=localhost&pbk=AAAA&type=tcp";
  // The unloadable profile sits between two good ones, and each keeps its position in delays.
  const auto delays = probe({good(false), unloadable, good(true)}, 0);
  ASSERT_EQ(delays.size(), 3u);
  EXPECT_GE(delays[0], 0);
  EXPECT_EQ(delays[1], -1);
  EXPECT_GE(delays[2], 0);
}

TEST_F(ProbeInteropTest, ABodyThatFailsItsRuleGivesMinusOne) {
  // A portal body that fails the probe's rule makes both otherwise working profiles report -1.
  checks_->set_portal_body("Success\n");
  const auto delays = probe({good(false), good(true)}, 0);
  EXPECT_EQ(delays, (std::vector<int>{-1, -1}));
}

// The protocol peer in the server namespace for the transports and security layers v2ray
// lacks: each combination the service's servers use gets a delay, and a REALITY profile with
// a wrong short id (refused by the server) reports a failed probe.
TEST_F(ProbeInteropTest, ProfilesOverEveryProtocolPeerCombinationGetADelay) {
  const auto& b = netns().b();
  // Plain XHTTP needs port 80, which the check server holds on the usual address.
  const std::string plain_address = "10.200.0.3";
  const auto added =
      run_command({"ip", "-n", b.netns, "addr", "add", plain_address + "/24", "dev", b.veth});
  ASSERT_TRUE(added.ok()) << added.output;
  const auto keys = RealityKeys::generate();
  std::vector<std::string> common = {"--user",  kUser,
                                     "--cert",  pki_->chain_pem().string(),
                                     "--key",   pki_->server_key().string(),
                                     "--allow", b.ipv4 + "/32"};
  // Each peer maps every check service name to the server side's address, like the v2ray hosts
  // map.
  for (const auto& name : check_service_names())
    common.insert(common.end(), {"--host", name + "=" + b.ipv4});
  // start appends the common arguments and places the peer on the given address, or on the server
  // side's usual one when none is given.
  auto start = [&](std::vector<std::string> arguments, const std::string& address = "") {
    arguments.insert(arguments.end(), common.begin(), common.end());
    return std::make_unique<ProtocolPeer>(arguments, address.empty() ? b.ipv4 : address, b.netns);
  };
  const std::vector<std::string> reality = {
      "--security", "reality", "--reality-private-key", keys.private_key,
      "--short-id", "abcd",    "--server-name",         "www.example.com"};
  auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  auto reality_raw = start(reality);
  auto reality_xhttp = start(with(reality, {"--transport", "xhttp", "--path", "/x"}));
  auto tls_xhttp = start({"--security", "tls", "--transport", "xhttp", "--path", "/x"});
  auto tls_grpc = start({"--security", "tls", "--transport", "grpc", "--service", "g"});
  // The plain XHTTP peer listens on port 80 at the extra address, with no security layer.
  auto plain_xhttp = std::make_unique<ProtocolPeer>(
      with({"--transport", "xhttp", "--path", "/x"}, common), plain_address, b.netns, 80);
  auto vision_tls = start({"--security", "tls", "--flow", "vision"});
  auto vision_reality = start(with(reality, {"--flow", "vision"}));

  auto url = [&](std::uint16_t port, const std::string& query, const std::string& address = "") {
    return "vless://" + std::string(kUser) + "@" + (address.empty() ? b.ipv4 : address) + ":" +
           std::to_string(port) + "?encryption=none&" + query + "#p";
  };
  const std::string reality_query =
      "security=reality&sni=www.example.com&fp=chrome&pbk=" + keys.public_key + "&sid=abcd";
  // The first batch covers REALITY and TLS over raw, XHTTP and gRPC plus plain XHTTP; all must get
  // a delay.
  const std::vector<std::string> first = {
      url(reality_raw->port(), reality_query + "&type=tcp"),
      url(reality_xhttp->port(), reality_query + "&type=xhttp&path=%2Fx"),
      url(tls_xhttp->port(), "security=tls&sni=localhost&type=xhttp&path=%2Fx&mode=packet-up"),
      url(tls_grpc->port(), "security=tls&sni=localhost&type=grpc&serviceName=g"),
      url(80, "security=none&type=xhttp&path=%2Fx", plain_address),
  };
  // Vision over TLS and over REALITY must succeed; the third link's short id abce differs from the
  // server's abcd, so it must fail.
  const std::vector<std::string> second = {
      url(vision_tls->port(), "security=tls&sni=localhost&type=tcp&flow=xtls-rprx-vision"),
      url(vision_reality->port(), reality_query + "&type=tcp&flow=xtls-rprx-vision"),
      url(reality_raw->port(),
          "security=reality&sni=www.example.com&pbk=" + keys.public_key + "&sid=abce&type=tcp"),
  };
  const auto delays = probe(first, 0);
  ASSERT_EQ(delays.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_GE(delays[i], 0) << first[i];
    EXPECT_LT(delays[i], 10000) << first[i];
  }
  const auto more = probe(second, 0);
  ASSERT_EQ(more.size(), second.size());
  EXPECT_GE(more[0], 0) << "Vision over TLS\n" << vision_tls->log();
  EXPECT_GE(more[1], 0) << "Vision over REALITY\n" << vision_reality->log();
  EXPECT_EQ(more[2], -1) << "wrong short id";
  // The peer's log must show the refusal came from the short id, not from some other failure.
  EXPECT_NE(reality_raw->log().find("unknown short id"), std::string::npos) << reality_raw->log();
}

}  // namespace
}  // namespace zelmor::test
