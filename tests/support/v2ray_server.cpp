/*
 * Starts a v2ray VLESS server for tests, with TCP port helpers that can run inside a network
 * namespace. The constructor fills in a free port when none is given and builds a JSON
 * configuration from the options: transport, TLS, allow-list routing and an optional host map. It
 * writes that configuration, launches v2ray (through "ip netns exec" when a namespace is set) and
 * polls until the port accepts connections. Both port helpers go through in_netns, so they probe
 * from the same namespace the server listens in.
 */
#include "support/v2ray_server.hpp"

#include "support/netns_pair.hpp"
#include "support/test_pki.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zelmor::test {

namespace {

using nlohmann::json;

// A socket address for an IPv4 or IPv6 literal.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
};

// Tries IPv4 first, then IPv6, so "::1" fails the AF_INET parse and becomes a sockaddr_in6. A host
// name or any other text throws invalid_argument, so callers must pass address literals; the
// zeroed storage leaves flowinfo and scope id at 0.
SocketAddress socket_address(const std::string& address, std::uint16_t port) {
  SocketAddress out;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    out.length = sizeof(sockaddr_in);
    out.family = AF_INET;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    out.length = sizeof(sockaddr_in6);
    out.family = AF_INET6;
  } else {
    throw std::invalid_argument("not an IP address: " + address);
  }
  return out;
}

// Without a namespace the work runs on the calling thread in its current namespace.
void in_netns(const std::optional<std::string>& netns, const std::function<void()>& work) {
  if (netns) {
    run_in_netns(*netns, work);
  } else {
    work();
  }
}

}  // namespace

// Binding to port 0 makes the kernel choose a port, which getsockname reads back; the socket is
// closed before returning, so the port is only known to be unused at that moment.
std::uint16_t free_tcp_port(const std::string& address, const std::optional<std::string>& netns) {
  std::uint16_t port = 0;
  in_netns(netns, [&] {
    auto where = socket_address(address, 0);
    const int fd = ::socket(where.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where.storage), where.length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&where.storage), &where.length) != 0) {
      ::close(fd);
      throw std::runtime_error("bind: " + std::string(std::strerror(errno)));
    }
    ::close(fd);
    port = where.family == AF_INET
               ? ntohs(reinterpret_cast<sockaddr_in*>(&where.storage)->sin_port)
               : ntohs(reinterpret_cast<sockaddr_in6*>(&where.storage)->sin6_port);
  });
  return port;
}

// A failed socket() or a refused connection both give false; a non-literal address still throws
// from socket_address.
bool tcp_port_accepts(const std::string& address, std::uint16_t port,
                      const std::optional<std::string>& netns) {
  bool accepted = false;
  in_netns(netns, [&] {
    const auto where = socket_address(address, port);
    const int fd = ::socket(where.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&where.storage), where.length) == 0;
    ::close(fd);
  });
  return accepted;
}

bool V2rayVlessServer::available() {
  try {
    return run_command({"v2ray", "-version"}, std::chrono::seconds(10)).ok();
  } catch (const std::exception&) {
    return false;
  }
}

V2rayVlessServer::V2rayVlessServer(V2rayVlessOptions options) : options_(std::move(options)) {
  // The TLS settings name the PKI's chain and key files, so they cannot be written without it.
  if (options_.tls && options_.pki == nullptr) {
    throw std::invalid_argument("a TLS server needs certificates (V2rayVlessOptions::pki)");
  }
  // Resolved before the configuration is built, so the file, port() and share_link all use the
  // same number.
  if (options_.port == 0) options_.port = free_tcp_port(options_.listen, options_.netns);

  const bool ws = options_.transport == V2rayVlessOptions::Transport::ws;
  json stream = {{"network", ws ? "ws" : "tcp"}, {"security", options_.tls ? "tls" : "none"}};
  if (ws) stream["wsSettings"] = {{"path", options_.ws_path}};
  if (options_.tls) {
    stream["tlsSettings"] = {{"certificates",
                              {{{"certificateFile", options_.pki->chain_pem().string()},
                                {"keyFile", options_.pki->server_key().string()}}}}};
    // WebSocket needs HTTP/1.1; without this the server would also offer h2.
    if (ws) stream["tlsSettings"]["alpn"] = {"http/1.1"};
  }
  // Only destinations in allowed_destinations match the single rule and go out "direct".
  // Everything else falls to the first outbound, the blackhole. With AsIs, a domain destination is
  // never resolved, so it matches no ip rule and is dropped.
  json config = {
      {"log", {{"loglevel", "warning"}}},
      {"inbounds",
       {{{"listen", options_.listen},
         {"port", options_.port},
         {"protocol", "vless"},
         {"settings", {{"clients", {{{"id", options_.user_id}}}}, {"decryption", "none"}}},
         {"streamSettings", stream}}}},
      // The first outbound takes whatever no rule matches: drop it.
      {"outbounds",
       {{{"tag", "drop"}, {"protocol", "blackhole"}},
        {{"tag", "direct"}, {"protocol", "freedom"}}}},
      {"routing",
       {{"domainStrategy", "AsIs"},
        {"rules",
         {{{"type", "field"}, {"ip", options_.allowed_destinations}, {"outboundTag", "direct"}}}}}},
  };
  // With hosts, the server's own DNS maps those names, freedom resolves by IP, and IPOnDemand lets
  // routing resolve a domain so it can match the ip rule.
  if (!options_.hosts.empty()) {
    config["dns"] = {{"hosts", options_.hosts}};
    config["outbounds"][1]["settings"] = {{"domainStrategy", "UseIP"}};
    config["routing"]["domainStrategy"] = "IPOnDemand";
  }
  const auto config_path = dir_ / "server.json";
  std::ofstream(config_path) << config.dump(2);

  std::vector<std::string> argv;
  if (options_.netns) argv = {"ip", "netns", "exec", *options_.netns};
  argv.insert(argv.end(), {"v2ray", "-config", config_path.string()});
  process_ = std::make_unique<ChildProcess>(argv, dir_ / "server.log");

  // Bounded wait: 200 tries, 50 ms apart.
  for (int attempt = 0; attempt < 200; ++attempt) {
    // A v2ray that exits, for example on a bad configuration, fails at once with its log instead
    // of after the full wait.
    if (!process_->running()) throw std::runtime_error("v2ray ended early:\n" + log());
    if (tcp_port_accepts(options_.listen, options_.port, options_.netns)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // 200 tries at 50 ms apart is about 10 s, plus the time each connect takes.
  throw std::runtime_error("v2ray did not open its port within 10 s:\n" + log());
}

V2rayVlessServer::~V2rayVlessServer() = default;

std::string V2rayVlessServer::share_link(const std::string& server_name) const {
  const bool ipv6 = options_.listen.find(':') != std::string::npos;
  std::string link = "vless://" + options_.user_id + "@" +
                     (ipv6 ? "[" + options_.listen + "]" : options_.listen) + ":" +
                     std::to_string(options_.port) + "?encryption=none";
  if (options_.transport == V2rayVlessOptions::Transport::ws) {
    link += "&type=ws&path=" + options_.ws_path;
  } else {
    link += "&type=tcp";
  }
  // server_name is used only with TLS; without it, no sni is sent.
  link += options_.tls ? "&security=tls&sni=" + server_name : "&security=none";
  return link + "#v2ray-test-peer";
}

std::string V2rayVlessServer::log() const {
  // Returns whatever v2ray has written to its log so far, which the constructor's errors include.
  std::ifstream file(dir_ / "server.log");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace zelmor::test
