// The running engine inside a pair of network namespaces of its own: side a is the machine
// with the tunnel (its "physical" interface is the veth, default route via side b), side b is
// the internet, where servers listen on addresses that side a reaches only through its default
// route, so every test connection crosses the tunnel, the system stack and the engine.

#include "config/config_parser.hpp"
#include "runtime/engine_instance.hpp"

#include "support/netns_pair.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sched.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace zelmor::engine::runtime {
namespace {

using test::NetnsPair;

// These addresses are added to side b's loopback in SetUp. Side a reaches them only by its default
// route, which the engine's routes then take over.
constexpr const char* kServer4 = "198.51.100.10";
constexpr const char* kServer6 = "2001:db8:5::10";

// Builds the engine's JSON: a tun inbound with MTU 1280, an IPv4 gateway prefix and an IPv6 one,
// routes covering both whole address spaces, and one rule sending port 53 from the tunnel to
// dns-out. All other traffic uses the first outbound, direct. The IPv4 prefix can be overridden so
// a start-failure case can pass one that is too small.
std::string tunnel_config(const std::string& gateway4 = "172.28.199.1/30") {
  return R"({"log":{"loglevel":"none"},
    "outbounds":[{"tag":"direct","protocol":"freedom"},{"tag":"dns-out","protocol":"dns"}],
    "inbounds":[{"tag":"tun-in","protocol":"tun","port":0,"settings":{
      "mtu":1280,"desc":"Zelmor","gateway":[")" +
         gateway4 + R"(","fdfe:dcba:9876::1/126"],
      "dns":["1.1.1.1","8.8.8.8"],"autoSystemRoutingTable":["0.0.0.0/0","::/0"],
      "autoOutboundsInterface":"auto"}}],
    "routing":{"domainStrategy":"AsIs","rules":[{"type":"field","inboundTag":["tun-in"],
      "network":"udp,tcp","port":"53","outboundTag":"dns-out"}]}})";
}

// A socket address from text, either family.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;

  // The family is chosen by whether the text holds a colon. Port 0 lets bind pick a free port.
  SocketAddress(const std::string& address, std::uint16_t port) {
    if (address.find(':') == std::string::npos) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
      length = sizeof(sockaddr_in);
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
      length = sizeof(sockaddr_in6);
      family = AF_INET6;
    }
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// Owns a descriptor and closes it on destruction. A move leaves -1 in the source, so only one
// owner closes it. The declared move constructor suppresses the implicit copy.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// With both timeouts set, a blocked recv or send returns an error after the given seconds instead
// of hanging the test.
void set_timeouts(int fd, int seconds) {
  timeval timeout{.tv_sec = seconds, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// Echo servers on side b: TCP echoes until the client's end of stream, then closes its own
// side; UDP answers every datagram. Sockets are made inside side b and served from here.
class EchoServers {
 public:
  // Binding to port 0 picks free ports, and getsockname reads them back. The port is read through
  // sockaddr_in for both families; sin_port and sin6_port share the same offset.
  EchoServers(const NetnsPair& netns, const std::string& address) {
    netns.run_in(netns.b(), [&] {
      const SocketAddress where(address, 0);
      tcp_ = ::socket(where.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      udp_ = ::socket(where.family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      ::setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      if (::bind(tcp_, where.get(), where.length) != 0 || ::listen(tcp_, 16) != 0 ||
          ::bind(udp_, where.get(), where.length) != 0) {
        throw std::runtime_error(std::string("echo server: ") + std::strerror(errno));
      }
      sockaddr_storage bound{};
      socklen_t size = sizeof bound;
      ::getsockname(tcp_, reinterpret_cast<sockaddr*>(&bound), &size);
      tcp_port_ = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
      size = sizeof bound;
      ::getsockname(udp_, reinterpret_cast<sockaddr*>(&bound), &size);
      udp_port_ = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    });
    // The serving thread starts only after setup, so serve always sees bound sockets.
    thread_ = std::thread([this] { serve(); });
  }
  // serve checks stop_ at least every 100 ms, so join returns soon after unless a TCP client is
  // still being served. The sockets close only after the thread is done with them.
  ~EchoServers() {
    stop_ = true;
    thread_.join();
    ::close(tcp_);
    ::close(udp_);
  }
  std::uint16_t tcp_port() const { return tcp_port_; }
  std::uint16_t udp_port() const { return udp_port_; }

 private:
  // One thread serves both sockets. Each poll round answers one pending datagram, then serves one
  // whole TCP connection, so a TCP client holds up UDP until it ends or stalls past the 10-second
  // timeouts.
  void serve() {
    while (!stop_) {
      pollfd fds[2] = {{tcp_, POLLIN, 0}, {udp_, POLLIN, 0}};
      if (::poll(fds, 2, 100) <= 0) continue;
      if (fds[1].revents & POLLIN) {
        char buffer[2048];
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        const ssize_t got =
            ::recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (got > 0)
          ::sendto(udp_, buffer, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from),
                   size);
      }
      if (fds[0].revents & POLLIN) {
        Fd client(::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC));
        if (client.fd < 0) continue;
        // After the echo loop, shutdown half-closes the server side so the client reads end of
        // stream. The Fd destructor then closes the socket at the end of the block.
        set_timeouts(client.fd, 10);
        char buffer[16384];
        for (;;) {
          const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
          // recv returns 0 at the client's end of stream, which ends the echo. A short or failed
          // send ends it too.
          if (got <= 0) break;
          if (::send(client.fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) break;
        }
        ::shutdown(client.fd, SHUT_WR);
      }
    }
  }

  int tcp_ = -1;
  int udp_ = -1;
  std::uint16_t tcp_port_ = 0;
  std::uint16_t udp_port_ = 0;
  // Atomic because the destructor writes it on the test thread while serve reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sends `payload`, half-closes, and returns everything read until the server's end of stream
// (or what arrived before an error). Runs on the calling thread's namespace.
std::string tcp_exchange(const std::string& address, std::uint16_t port, const std::string& payload,
                         int* error_out = nullptr) {
  const SocketAddress where(address, port);
  Fd socket(::socket(where.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  set_timeouts(socket.fd, 10);
  if (::connect(socket.fd, where.get(), where.length) != 0) {
    if (error_out) *error_out = errno;
    return {};
  }
  std::string received;
  int writer_error = 0;
  // Writing on a second thread while this one reads avoids a stall. With multi-megabyte payloads
  // the echo fills the buffers in both directions, and a thread that only sent would block until
  // its send timeout. The writer's shutdown after the payload is the half-close the echo server
  // waits for.
  std::thread writer([&] {
    std::size_t sent = 0;
    while (sent < payload.size()) {
      const ssize_t n =
          ::send(socket.fd, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        writer_error = errno;
        break;
      }
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(socket.fd, SHUT_WR);
  });
  char buffer[16384];
  int error = 0;
  for (;;) {
    const ssize_t got = ::recv(socket.fd, buffer, sizeof buffer, 0);
    // Only a negative result records errno; 0 is the orderly end of stream.
    if (got < 0) error = errno;
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  writer.join();
  // A reset is reported once, to whichever call meets it first: the reader or the writer.
  if (error_out) *error_out = error ? error : writer_error;
  return received;
}

// Returns the first reply, or an empty string after three tries. Each try waits up to the 2-second
// receive timeout, so the call takes at most about 6 seconds.
std::string udp_exchange(const std::string& address, std::uint16_t port,
                         const std::string& payload) {
  const SocketAddress where(address, port);
  Fd socket(::socket(where.family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  set_timeouts(socket.fd, 2);
  // Datagrams may be lost while the flow opens; a few tries keep the test honest but steady.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ::sendto(socket.fd, payload.data(), payload.size(), 0, where.get(), where.length);
    char buffer[2048];
    const ssize_t got = ::recv(socket.fd, buffer, sizeof buffer, 0);
    if (got > 0) return std::string(buffer, static_cast<std::size_t>(got));
  }
  return {};
}

class EngineInstanceTest : public test::NetnsPairTest {
 protected:
  // When the base fixture has skipped the test, nothing else may run.
  void SetUp() override {
    NetnsPairTest::SetUp();
    if (IsSkipped()) return;
    const auto& a = netns().a();
    const auto& b = netns().b();
    // Puts both server addresses on side b's loopback and gives side a default routes via side b
    // for both families. It also routes the tunnel's IPv6 gateway prefix from side b back to side
    // a, so replies addressed into that prefix can return.
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {"ip", "-n", b.netns, "addr", "add", std::string(kServer4) + "/32", "dev", "lo"},
             {"ip", "-n", b.netns, "-6", "addr", "add", std::string(kServer6) + "/128", "dev",
              "lo"},
             {"ip", "-n", a.netns, "route", "add", "default", "via", b.ipv4},
             {"ip", "-n", a.netns, "-6", "route", "add", "default", "via", b.ipv6},
             {"ip", "-n", b.netns, "-6", "route", "add", "fdfe:dcba:9876::/126", "via", a.ipv6}}) {
      const auto result = test::run_command(argv);
      ASSERT_TRUE(result.ok()) << result.output;
    }
    // Waits until the IPv6 server address is usable before any test binds to it.
    test::wait_for_address(b.netns, kServer6);
  }

  // The namespace's routes and links, to compare before and after.
  std::string network_state() { return test::routes_and_links(netns().a()); }

  // The engine is constructed inside side a, so its adapter and routes are made there. The
  // returned pointer stops the engine when the test drops it.
  std::unique_ptr<EngineInstance> start(const std::string& text = tunnel_config(),
                                        EngineInstance::Options options = {}) {
    std::unique_ptr<EngineInstance> engine;
    netns().run_in(netns().a(), [&] {
      engine = std::make_unique<EngineInstance>(config::parse_config(text), options);
    });
    return engine;
  }

  // Runs client work in side a, where traffic to the servers crosses the tunnel, and hands back
  // its string result.
  std::string in_client(const std::function<std::string()>& work) {
    std::string out;
    netns().run_in(netns().a(), [&] { out = work(); });
    return out;
  }
};

class EngineInstanceFamily : public EngineInstanceTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(EngineInstanceFamily, RelaysTcpBothWaysWithHalfClose) {
  const std::string server = GetParam();
  EchoServers servers(netns(), server);
  auto engine = start();
  // Two sizes: 1 byte and 3 MiB (3,145,728 bytes). The large payload far exceeds socket buffers,
  // so the relay must carry both directions at once.
  for (std::size_t size : {std::size_t{1}, std::size_t{3} << 20}) {
    std::string payload(size, '\0');
    // A 23-letter cycle makes shifted or misordered data differ from the original.
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>('a' + i % 23);
    const std::string echoed =
        in_client([&] { return tcp_exchange(server, servers.tcp_port(), payload); });
    // Sizes are compared first, and equality through EXPECT_TRUE, so a mismatch does not print
    // megabytes of string.
    EXPECT_EQ(echoed.size(), payload.size());
    EXPECT_TRUE(echoed == payload) << "size " << size;
  }
}

TEST_P(EngineInstanceFamily, RelaysUdpFlows) {
  const std::string server = GetParam();
  EchoServers servers(netns(), server);
  auto engine = start();
  // Each exchange opens a new socket and so a new source port, so the two datagrams travel as
  // separate flows.
  for (const std::string payload : {"first datagram", "second, from another flow"}) {
    EXPECT_EQ(in_client([&] { return udp_exchange(server, servers.udp_port(), payload); }),
              payload);
  }
}

TEST_P(EngineInstanceFamily, ResetsConnectionsItCannotMake) {
  const std::string server = GetParam();
  auto engine = start();
  // Nothing listens on port 9 on side b: the outbound fails and the application is reset.
  int error = 0;
  const std::string got = in_client([&] { return tcp_exchange(server, 9, "hello", &error); });
  EXPECT_TRUE(got.empty());
  // tcp_exchange reports either the connect's errno or the first recv or send error. So both a
  // refused connect and a reset after connecting pass.
  EXPECT_TRUE(error == ECONNRESET || error == ECONNREFUSED) << std::strerror(error);
}

TEST_P(EngineInstanceFamily, RefusesUdpFlowsItCannotOpenWithPortUnreachable) {
  const std::string server = GetParam();
  auto engine = start();
  // Port 53 goes to "dns-out", which this configuration (no "dns" section) cannot answer: the
  // application learns it at once from the ICMP error, as a refused connected socket.
  const int error = std::stoi(in_client([&] {
    const SocketAddress where(server, 53);
    Fd socket(::socket(where.family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    set_timeouts(socket.fd, 2);
    // Connecting the UDP socket is what lets an ICMP port-unreachable surface as ECONNREFUSED on a
    // later recv.
    if (::connect(socket.fd, where.get(), where.length) != 0) return std::string("-1");
    // Each datagram opens (and has refused) a flow of its own; a few tries ride out a loaded
    // machine dropping one.
    int result = EAGAIN;
    // The loop retries only on EAGAIN, which is the receive timeout. A reply or any other error
    // stops it at once.
    for (int attempt = 0; attempt < 3 && result == EAGAIN; ++attempt) {
      const char query[] = "not really a query";
      ::send(socket.fd, query, sizeof query, 0);
      char buffer[512];
      result = ::recv(socket.fd, buffer, sizeof buffer, 0) < 0 ? errno : 0;
    }
    // in_client only carries a string, so the errno travels as decimal text and stoi turns it
    // back. -1 marks a failed connect.
    return std::to_string(result);
  }));
  EXPECT_EQ(error, ECONNREFUSED) << std::strerror(error);
}

// The family tests run once per server address and are named by family instead of the raw address.
INSTANTIATE_TEST_SUITE_P(Families, EngineInstanceFamily, ::testing::Values(kServer4, kServer6),
                         [](const auto& info) {
                           return std::string(info.param) == kServer4 ? "ipv4" : "ipv6";
                         });

// What an adapter of the calling thread's namespace has carried: "sent" is what the kernel
// handed to the engine, "received" what the engine wrote into it.
struct AdapterCounts {
  std::uint64_t received_bytes = 0;
  std::uint64_t received_packets = 0;
  std::uint64_t sent_bytes = 0;
  std::uint64_t sent_packets = 0;
};

// Reads /proc/thread-self/net/dev, which lists the devices of the calling thread's namespace.
// After the colon, fields 0 and 1 are received bytes and packets, and fields 8 and 9 transmitted
// ones. Throws when no device has that name.
AdapterCounts adapter_counts(const std::string& name) {
  std::ifstream in("/proc/thread-self/net/dev");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string device = line.substr(0, colon);
    // Device names are padded with leading spaces in this file, so they are trimmed before
    // comparing.
    device.erase(0, device.find_first_not_of(' '));
    if (device != name) continue;
    std::istringstream fields(line.substr(colon + 1));
    std::uint64_t value[16] = {};
    for (auto& field : value) fields >> field;
    return {value[0], value[1], value[8], value[9]};
  }
  throw std::runtime_error("no adapter " + name);
}

class EngineInstanceOffload : public EngineInstanceTest,
                              public ::testing::WithParamInterface<std::tuple<const char*, bool>> {
};

// With offload, bulk TCP crosses the adapter both ways in segments larger than its MTU (1280),
// translated whole; without, one MTU-sized packet at a time. The bytes arrive intact either way.
TEST_P(EngineInstanceOffload, RelaysBulkTcpInSegmentsLargerThanTheMtuOnlyWithOffload) {
  const auto [server, offload] = GetParam();
  EchoServers servers(netns(), server);
  EngineInstance::Options options;
  options.adapter_offload = offload;
  auto engine = start(tunnel_config(), options);
  std::string payload(std::size_t{4} << 20, '\0');
  // The byte value grows by about one per position (131/128, wrapping), so a repeated or swapped
  // segment shows up as a mismatch.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 >> 7);
  const std::string echoed =
      in_client([&] { return tcp_exchange(server, servers.tcp_port(), payload); });
  EXPECT_EQ(echoed.size(), payload.size());
  EXPECT_TRUE(echoed == payload);

  AdapterCounts counts;
  // Counts are read in side a, where the adapter is; run_in puts the thread there, and
  // /proc/thread-self follows the thread's namespace.
  netns().run_in(netns().a(), [&] { counts = adapter_counts(engine->adapter_name()); });
  ASSERT_GT(counts.sent_packets, 0u);
  ASSERT_GT(counts.received_packets, 0u);
  // Averages bytes per packet. For example, 4 MiB carried in 2,000 packets averages about 2,097
  // bytes, which one packet per MTU of 1280 cannot reach.
  const double sent = static_cast<double>(counts.sent_bytes) / counts.sent_packets;
  const double received = static_cast<double>(counts.received_bytes) / counts.received_packets;
  std::cout << "adapter: " << counts.sent_packets << " packets handed over (" << sent
            << " bytes on average), " << counts.received_packets << " written (" << received
            << ")\n";
  if (offload) {
    // Acknowledgements are small, so an average above the MTU needs segments far above it.
    EXPECT_GT(sent, 1280) << counts.sent_packets << " packets handed over";
    EXPECT_GT(received, 1280) << counts.received_packets << " packets written";
  } else {
    // Without offload every packet fits the MTU, so even the average stays at or below 1280.
    EXPECT_LE(sent, 1280);
    EXPECT_LE(received, 1280);
  }
}

INSTANTIATE_TEST_SUITE_P(Families, EngineInstanceOffload,
                         ::testing::Combine(::testing::Values(kServer4, kServer6),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           const std::string family =
                               std::string(std::get<0>(info.param)) == kServer4 ? "ipv4" : "ipv6";
                           return family + (std::get<1>(info.param) ? "_offload" : "_per_packet");
                         });

TEST_F(EngineInstanceTest, InstallsTheAdapterAndRoutesAndRemovesThemOnStop) {
  const std::string before = network_state();
  for (int round = 0; round < 2; ++round) {  // a second start after a stop works the same way
    auto engine = start();
    // The adapter takes its name from the inbound's desc setting. The outbound interface must be
    // side a's veth, the one holding the default route.
    EXPECT_EQ(engine->adapter_name(), "Zelmor");
    EXPECT_EQ(engine->outbound_interface(), netns().a().veth);
    const std::string routes =
        test::run_command({"ip", "-n", netns().a().netns, "route"}).output +
        test::run_command({"ip", "-n", netns().a().netns, "-6", "route"}).output;
    // Each family's space is split into two halves. Being longer prefixes than the defaults, these
    // routes win over side a's default routes without replacing them.
    for (const char* expected : {"0.0.0.0/1 dev Zelmor", "128.0.0.0/1 dev Zelmor",
                                 "::/1 dev Zelmor", "8000::/1 dev Zelmor"}) {
      EXPECT_NE(routes.find(expected), std::string::npos) << expected << " in\n" << routes;
    }
    const auto rp_filter =
        netns().exec(netns().a(), {"cat", "/proc/sys/net/ipv4/conf/Zelmor/rp_filter"});
    // A value of 2 is loose reverse-path filtering for the adapter.
    EXPECT_EQ(rp_filter.output, "2\n");
    const auto link = test::run_command({"ip", "-n", netns().a().netns, "link", "show", "Zelmor"});
    EXPECT_NE(link.output.find("mtu 1280"), std::string::npos) << link.output;
    engine->stop();
    // stop must restore every route and link, so the second round starts from the same state.
    EXPECT_EQ(network_state(), before);
  }
}

// A server on side b that answers every connection with one byte and closes first, as short
// HTTP exchanges end: the engine passes the close on, so the listener's side of each
// connection is the one that closes first and keeps TIME_WAIT.
class ByteAndCloseServer {
 public:
  ByteAndCloseServer(const NetnsPair& netns, const std::string& address) {
    netns.run_in(netns.b(), [&] {
      const SocketAddress where(address, 0);
      listener_ = ::socket(where.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      // A backlog of 4096 lets bursts of up to 512 concurrent connects queue while the single
      // thread accepts them.
      if (::bind(listener_, where.get(), where.length) != 0 || ::listen(listener_, 4096) != 0) {
        throw std::runtime_error(std::string("server: ") + std::strerror(errno));
      }
      sockaddr_storage bound{};
      socklen_t size = sizeof bound;
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &size);
      port_ = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    });
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        // Fd closes the accepted socket at the end of each iteration, right after the one byte is
        // sent.
        Fd client(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
        if (client.fd >= 0) ::send(client.fd, "x", 1, MSG_NOSIGNAL);
      }
    });
  }
  ~ByteAndCloseServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct ConnectionRun {
  std::size_t succeeded = 0;
  std::size_t failed = 0;
  int first_error = 0;
  double seconds = 0;
};

// Opens `total` connections, a new one every `interval` (never more than `open_at_most` at
// once), and counts those that got the server's byte and its end of stream.
ConnectionRun open_connections(const std::string& address, std::uint16_t port, std::size_t total,
                               std::chrono::microseconds interval, std::size_t open_at_most) {
  const SocketAddress where(address, port);
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  struct Open {
    Fd socket;
    bool got_byte = false;
    std::chrono::steady_clock::time_point started;
  };
  // Open connections are keyed by descriptor. Erasing an entry destroys its Fd and closes the
  // socket, so finish removes it from epoll first.
  std::map<int, Open> open;
  ConnectionRun run;
  auto finish = [&](int fd, bool ok, int error) {
    if (ok) {
      ++run.succeeded;
    } else {
      ++run.failed;
      // A failure that carries no errno, such as end of stream before the byte arrived, is
      // recorded as ETIMEDOUT.
      if (run.first_error == 0) run.first_error = error ? error : ETIMEDOUT;
    }
    ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
    open.erase(fd);
  };
  const auto start = std::chrono::steady_clock::now();
  std::size_t started = 0;
  while (started < total || !open.empty()) {
    const auto now = std::chrono::steady_clock::now();
    // Connection n is due at start plus n times interval. If the loop falls behind, every overdue
    // connection starts at once, up to open_at_most open. For example, with a 1000 µs interval the
    // 5,000th connection is due 5 seconds after start.
    while (started < total && open.size() < open_at_most && start + started * interval <= now) {
      Fd socket(::socket(where.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      ++started;
      const int fd = socket.fd;
      // A non-blocking connect normally returns EINPROGRESS, and its outcome arrives later through
      // epoll. On an immediate failure, the local Fd closes the socket at continue.
      if (::connect(fd, where.get(), where.length) != 0 && errno != EINPROGRESS) {
        ++run.failed;
        if (run.first_error == 0) run.first_error = errno;
        continue;
      }
      // EPOLLRDHUP also wakes the loop on the peer's close. Level-triggered readiness keeps
      // reporting data that is still unread.
      epoll_event event{.events = EPOLLIN | EPOLLRDHUP, .data = {.fd = fd}};
      ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
      open.emplace(fd, Open{std::move(socket), false, now});
    }
    epoll_event events[256];
    // A 1 ms wait keeps the start schedule close to its interval.
    const int count = ::epoll_wait(poller, events, 256, 1);
    for (int i = 0; i < count; ++i) {
      const int fd = events[i].data.fd;
      auto found = open.find(fd);
      if (found == open.end()) continue;
      char buffer[16];
      // Reads until EAGAIN. Data sets got_byte; 0 means end of stream and counts as success only
      // if the byte came first; any other error fails the connection.
      for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
          found->second.got_byte = true;
          continue;
        }
        if (got == 0) {
          finish(fd, found->second.got_byte, 0);
        } else if (errno != EAGAIN) {
          finish(fd, false, errno);
        }
        break;
      }
    }
    // A connection that hangs counts as failed too.
    const auto late = std::chrono::steady_clock::now() - std::chrono::seconds(30);
    for (auto it = open.begin(); it != open.end();) {
      const int fd = it->first;
      // The iterator is advanced before finish, because finish erases the entry and would
      // invalidate it.
      ++it;
      if (open.at(fd).started < late) finish(fd, false, ETIMEDOUT);
    }
  }
  ::close(poller);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

TEST_F(EngineInstanceTest, KeepsUpWithAThousandNewConnectionsASecondForTwoMinutes) {
  ByteAndCloseServer server(netns(), kServer4);
  auto engine = start();
  // 120,000 connections, twice the address translation's 64,512 ports: every port is used
  // again while the listener may still hold its previous connection in TIME_WAIT.
  ConnectionRun run;
  netns().run_in(netns().a(), [&] {
    // 120,000 connections at one per 1000 µs take two minutes at a thousand a second, with at most
    // 512 open at once.
    run = open_connections(kServer4, server.port(), 120'000, std::chrono::microseconds(1000), 512);
  });
  std::cout << "connections: " << run.succeeded << " answered, " << run.failed << " failed, in "
            << run.seconds << " s (" << static_cast<int>(120'000 / run.seconds) << " a second)\n";
  EXPECT_EQ(run.failed, 0u) << "first error: " << std::strerror(run.first_error);
  EXPECT_EQ(run.succeeded, 120'000u);
}

// Each case prepares side a, starts the engine expecting an exception, and checks that the
// lower-cased message holds every word and that the network state is unchanged.
struct StartFailure {
  std::string name;
  std::vector<std::vector<std::string>> before_start;  // each run in side a as `ip -n <a> ...`
  std::string config;
  std::vector<std::string> words;  // all must appear in the lower-cased error text
};

class EngineInstanceStartFailure : public EngineInstanceTest,
                                   public ::testing::WithParamInterface<StartFailure> {};

TEST_P(EngineInstanceStartFailure, ReportsTheCauseAndLeavesNothingBehind) {
  const StartFailure& c = GetParam();
  // Each command gets the "ip -n <side a>" prefix before it runs.
  for (const auto& command : c.before_start) {
    std::vector<std::string> argv{"ip", "-n", netns().a().netns};
    argv.insert(argv.end(), command.begin(), command.end());
    const auto result = test::run_command(argv);
    ASSERT_TRUE(result.ok()) << result.output;
  }
  const std::string before = network_state();
  std::string error;
  try {
    auto engine = start(c.config);
    // Reaching this line means the constructor returned; the engine then stops as it leaves scope.
    ADD_FAILURE() << "started";
  } catch (const std::exception& failure) {
    error = failure.what();
  }
  // Error text is lower-cased so the expected words match whatever case the message uses.
  std::transform(error.begin(), error.end(), error.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  for (const auto& word : c.words) EXPECT_NE(error.find(word), std::string::npos) << error;
  // A failed start must undo whatever it had installed before failing.
  EXPECT_EQ(network_state(), before);
}

// The route-taken cases pre-add one of the half-space routes the engine installs, so the kernel
// refuses its add with "file exists". no_default_route removes both defaults. A /31 leaves only
// two IPv4 gateway addresses, which the engine rejects with "no room".
INSTANTIATE_TEST_SUITE_P(
    Causes, EngineInstanceStartFailure,
    ::testing::Values(StartFailure{"route_taken",
                                   {{"route", "add", "128.0.0.0/1", "via", "10.200.0.2"}},
                                   tunnel_config(),
                                   {"route", "file exists"}},
                      StartFailure{"ipv6_route_taken",
                                   {{"-6", "route", "add", "8000::/1", "via", "fd00:200::2"}},
                                   tunnel_config(),
                                   {"route", "file exists"}},
                      StartFailure{"no_default_route",
                                   {{"route", "del", "default"}, {"-6", "route", "del", "default"}},
                                   tunnel_config(),
                                   {"default route"}},
                      StartFailure{"prefix_without_room_for_the_nat",
                                   {},
                                   tunnel_config("172.28.199.1/31"),
                                   {"no room"}}),
    [](const auto& info) { return info.param.name; });

// A forked child starts an engine in side a and signals readiness over a pipe. SIGKILL gives it no
// chance to run destructors, yet the namespace's routes and links must still return to their
// earlier state.
TEST_F(EngineInstanceTest, LeavesNothingBehindWhenTheProcessIsKilled) {
  const std::string before = network_state();
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  // /run/netns holds the named namespace files that ip netns creates. setns on one moves the child
  // into side a.
  const std::string netns_path = "/run/netns/" + netns().a().netns;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child only starts an engine in side a and waits to be killed.
    const int fd = ::open(netns_path.c_str(), O_RDONLY);
    // Exit codes 2, 3 and 4 tell a namespace failure, a pipe failure and an engine failure apart
    // in the child's status.
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(2);
    try {
      EngineInstance engine(config::parse_config(tunnel_config()));
      const char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
      // pause loops forever, so only the signal ends the child.
      for (;;) ::pause();
    } catch (...) {
      ::_exit(4);
    }
  }
  ::close(ready[1]);
  // With its own write end closed, the parent's read sees end of stream if the child exits early.
  // poll waits up to 20 seconds for the ready byte.
  pollfd wait{ready[0], POLLIN, 0};
  char byte = 0;
  const bool started = ::poll(&wait, 1, 20000) == 1 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  EXPECT_TRUE(started);
  if (started) {
    // While the child runs, its adapter and routes must show in side a's state; this proves the
    // final comparison is meaningful.
    EXPECT_NE(network_state(), before);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // waitpid has reaped the child by now, so its death is complete before the final comparison.
  EXPECT_EQ(network_state(), before);
}

}  // namespace
}  // namespace zelmor::engine::runtime
