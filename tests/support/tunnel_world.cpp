/*
 * Builds an end-to-end test world on a namespace pair. Namespace b plays the outside network: it
 * holds loopback addresses for two resolvers, the proxy and the web servers, plus a TLS VLESS
 * server on the proxy address at port 443 that may only reach those addresses, and a Python peers
 * script serving DNS-over-HTTPS and web. Namespace a routes everything through b. Steps run in
 * order, since the servers bind addresses that must already exist. EnteredNetns moves the calling
 * thread into a named namespace and back.
 */
#include "support/tunnel_world.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zelmor::test {

namespace {

// A missing or unreadable file gives an empty string, which the ready check treats as not ready.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Returns the first missing requirement, checked in order: namespaces, v2ray, then python3.
std::optional<std::string> TunnelWorld::unavailable_reason() {
  if (auto reason = NetnsPair::unavailable_reason()) return reason;
  if (!V2rayVlessServer::available()) return "v2ray is not installed";
  if (!run_command({"python3", "--version"}).ok()) return "python3 is not installed";
  return std::nullopt;
}

TunnelWorld::TunnelWorld(const Options& options) {
  netns_ = std::make_unique<NetnsPair>();
  const auto& a = netns_->a();
  const auto& b = netns_->b();
  std::vector<std::string> web = {kWebAddress};
  web.insert(web.end(), options.extra_web_addresses.begin(), options.extra_web_addresses.end());
  std::vector<std::string> on_b = {"1.1.1.1", "8.8.8.8", kProxyAddress};
  on_b.insert(on_b.end(), web.begin(), web.end());
  // A /32 on b's loopback makes each address local to b, so traffic from a routed to it ends
  // there.
  for (const auto& address : on_b)
    must_run({"ip", "-n", b.netns, "addr", "add", address + "/32", "dev", "lo"});
  // Default routes in a through b's veth addresses send every IPv4 and IPv6 destination to b.
  must_run({"ip", "-n", a.netns, "route", "add", "default", "via", b.ipv4});
  must_run({"ip", "-n", a.netns, "-6", "route", "add", "default", "via", b.ipv6});

  std::vector<std::string> names = {kProxyName, kShopName, "1.1.1.1", "8.8.8.8"};
  names.insert(names.end(), web.begin(), web.end());
  // Entries have the form name=address, and only the name goes into the certificate; an entry
  // without '=' is used whole.
  for (const auto& entry : options.extra_names) names.push_back(entry.substr(0, entry.find('=')));
  pki_ = std::make_unique<TestPki>(names);

  V2rayVlessOptions server;
  server.tls = true;
  server.pki = pki_.get();
  server.listen = kProxyAddress;
  server.port = 443;
  server.netns = b.netns;
  server.allowed_destinations = {"1.1.1.1/32", "8.8.8.8/32"};
  for (const auto& address : web) server.allowed_destinations.push_back(address + "/32");
  // The bridge's probe mode checks a captive-portal address by name; here it is the web server.
  server.hosts = {{"detectportal.firefox.com", kWebAddress}};
  v2ray_ = std::make_unique<V2rayVlessServer>(server);

  std::vector<std::string> argv = {"ip",      "netns",
                                   "exec",    b.netns,
                                   "python3", ZELMOR_E2E_PEERS_SCRIPT,
                                   "--cert",  pki_->chain_pem().string(),
                                   "--key",   pki_->server_key().string(),
                                   "--doh",   "1.1.1.1",
                                   "--doh",   "8.8.8.8"};
  for (const auto& address : web) {
    argv.push_back("--web");
    argv.push_back(address);
  }
  argv.push_back("--name");
  argv.push_back(std::string(kShopName) + "=" + kWebAddress);
  for (const auto& entry : options.extra_names) {
    argv.push_back("--name");
    argv.push_back(entry);
  }
  peers_ = std::make_unique<ChildProcess>(argv, dir_ / "peers.log");
  // Polls the log every 100 ms, at most 100 times, so the script has about 10 s to print ready.
  for (int i = 0; i < 100 && peers_log().find("ready") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (peers_log().find("ready") == std::string::npos) {
    throw std::runtime_error("test peers did not start: " + peers_log());
  }
  // `ip netns exec` gives programs in the client namespace this resolver configuration, as the
  // adapter's DNS setting would on a desktop.
  resolv_dir_ = std::filesystem::path("/etc/netns") / a.netns;
  std::filesystem::create_directories(resolv_dir_);
  // For the program it runs, ip netns exec bind-mounts /etc/netns/<name>/resolv.conf over
  // /etc/resolv.conf.
  std::ofstream(resolv_dir_ / "resolv.conf")
      << "nameserver 1.1.1.1\noptions timeout:3 attempts:2\n";
}

// Reverses construction: the resolver directory and the processes go first, and the namespaces
// they run in go last.
TunnelWorld::~TunnelWorld() {
  std::error_code ignored;
  if (!resolv_dir_.empty()) std::filesystem::remove_all(resolv_dir_, ignored);
  peers_.reset();
  v2ray_.reset();
  netns_.reset();
}

// Port 443 and the name match the server set up in the constructor.
std::string TunnelWorld::share_link() const {
  return std::string("vless://") + kUser + "@" + kProxyAddress +
         ":443?encryption=none&security=tls&type=tcp&sni=" + kProxyName + "#e2e";
}

std::string TunnelWorld::peers_log() const {
  return read_text(dir_ / "peers.log");
}

EnteredNetns::EnteredNetns(const std::string& netns) {
  // Keeps the thread's current namespace open so the destructor can return to it.
  original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = ::open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
  const bool entered = original_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
  // The target descriptor is closed either way; setns stays in effect after it is closed.
  if (target >= 0) ::close(target);
  if (!entered) {
    if (original_ >= 0) ::close(original_);
    throw std::runtime_error("cannot enter network namespace " + netns);
  }
}

// setns affects only the calling thread, so the object must be destroyed on the thread that made
// it.
EnteredNetns::~EnteredNetns() {
  ::setns(original_, CLONE_NEWNET);
  ::close(original_);
}

}  // namespace zelmor::test
