// The test peers themselves: certificates verify, commands run and end, v2ray really relays
// VLESS over TLS and WebSocket+TLS, and namespace pairs connect and disappear afterwards.

#include "support/child_process.hpp"
#include "support/netns_pair.hpp"
#include "support/test_pki.hpp"
#include "support/v2ray_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <utility>

namespace zelmor::test {
namespace {

// ---------------------------------------------------------------------------------------------
// Small socket helpers for the checks below.

struct Socket {
  // Owns one descriptor; -1 means none, and the destructor closes only non-negative ones.
  int fd = -1;
  explicit Socket(int f = -1) : fd(f) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
  // Moving leaves the source at -1, so the descriptor is closed exactly once.
  Socket(Socket&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  // Assignment swaps, so the descriptor this object held before goes to `other` and is closed when
  // that object is destroyed; `listener = Socket(...)`, for example, closes the old one at the end
  // of the statement.
  Socket& operator=(Socket&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
};

// Builds an IPv4 socket address with the port in network byte order. A literal that does not parse
// records a test failure but still returns the zero address.
sockaddr_in ipv4_address(const std::string& address, std::uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &out.sin_addr), 1) << address;
  return out;
}

// Opens a blocking TCP connection and throws with errno's text when it fails; a failed socket()
// leaves fd at -1, so connect then fails and throws too.
Socket connect_ipv4(const std::string& address, std::uint16_t port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto where = ipv4_address(address, port);
  if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    throw std::runtime_error("connect " + address + ": " + std::strerror(errno));
  }
  // After 5 s of silence, recv and SSL_read on this socket return an error. This is what ends
  // read_all when a peer never closes.
  const timeval timeout{5, 0};  // no read waits forever
  ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return socket;
}

// An HTTP origin that answers every request with a fixed body, on its own thread, for at most
// a few seconds. The listening socket is made in `netns` when given (and stays there).
class HttpOrigin {
 public:
  // Binds, learns its port and starts serving in the constructor, so port() is valid as soon as
  // the constructor returns.
  HttpOrigin(std::string body, const std::optional<std::string>& netns = std::nullopt)
      : body_(std::move(body)) {
    auto make = [this] {
      listener_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      auto where = ipv4_address("127.0.0.1", 0);
      socklen_t length = sizeof where;
      if (::bind(listener_.fd, reinterpret_cast<sockaddr*>(&where), length) != 0 ||
          ::listen(listener_.fd, 8) != 0 ||
          ::getsockname(listener_.fd, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
        throw std::runtime_error("origin listen failed");
      }
      port_ = ntohs(where.sin_port);
    };
    // run_in_netns runs `make` on a thread inside the namespace; the socket it creates keeps that
    // namespace after the thread ends.
    if (netns) {
      run_in_netns(*netns, make);
    } else {
      make();
    }
    // Started only after listener_ and port_ are set, so serve() reads them without a race.
    thread_ = std::thread([this] { serve(); });
  }
  // Setting stop_ ends serve() at its next round check, so the join waits at most one 50 ms poll
  // plus any client exchange in progress.
  ~HttpOrigin() {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    // 100 rounds of 50 ms: the origin never outlives its test by more than that.
    for (int round = 0; round < 100 && !stop_; ++round) {
      // Each round waits up to 50 ms for a connection; a timeout or poll error just moves on to
      // the next round.
      pollfd ready{listener_.fd, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      Socket client(::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (client.fd < 0) continue;
      // A 2 s limit per client keeps one silent client from holding the origin for its whole
      // lifetime.
      const timeval timeout{2, 0};
      ::setsockopt(client.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      std::string request;
      char buffer[1024];
      // Reads until the blank line ending the request head, or until the client closes, errors or
      // times out. The request is not parsed, and any request gets the same reply.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      // HTTP/1.0 with Content-Length lets the client find the end of the body. MSG_NOSIGNAL turns
      // a vanished client into an error return instead of SIGPIPE.
      const std::string reply =
          "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_;
      ::send(client.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }

  std::string body_;
  Socket listener_;
  std::uint16_t port_ = 0;
  // Written on the destructor's thread and read by serve() on thread_, hence atomic.
  std::atomic<bool> stop_{false};
  // Joined in the destructor body, before any member, including listener_, is destroyed.
  std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// A minimal VLESS client over OpenSSL, written from the protocol's byte layout, to check the
// launcher serves what our outbounds will speak.

struct SslDeleter {
  // Lets unique_ptr free both OpenSSL types with one deleter type.
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// A TLS client over an already connected socket. The handshake runs in the constructor, which
// throws on failure.
class TlsClient {
 public:
  TlsClient(Socket socket, const TestPki& pki, const std::string& server_name)
      : socket_(std::move(socket)), ctx_(SSL_CTX_new(TLS_client_method())) {
    // Peer verification trusts only the test authority, so a server certificate from any other
    // authority fails the handshake.
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(ctx_.get(), pki.ca_pem().c_str(), nullptr) != 1) {
      throw std::runtime_error("cannot load CA");
    }
    ssl_.reset(SSL_new(ctx_.get()));
    SSL_set_fd(ssl_.get(), socket_.fd);
    // SNI tells the server which name is wanted, and SSL_set1_host makes verification also require
    // that the certificate matches that name.
    SSL_set_tlsext_host_name(ssl_.get(), server_name.c_str());
    SSL_set1_host(ssl_.get(), server_name.c_str());
    // ALPN wire format is a length byte followed by the protocol name: here 8, then the 8
    // characters of http/1.1.
    static constexpr unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_set_alpn_protos(ssl_.get(), kAlpn, sizeof kAlpn);
    if (SSL_connect(ssl_.get()) != 1) throw std::runtime_error("TLS handshake failed");
  }

  void write(const std::string& bytes) {
    // The whole string goes in one SSL_write; a return of 0 or less throws.
    if (SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) <= 0) {
      throw std::runtime_error("TLS write failed");
    }
  }

  // Byte by byte up to and including `end`, so nothing after it is consumed.
  std::string read_until(std::string_view end, std::size_t limit = 16384) {
    std::string out;
    char byte = 0;
    // Stops at the limit, once the text ends with `end`, or on the first read that does not return
    // one byte; the result is whatever was read so far.
    while (out.size() < limit && !out.ends_with(end) && SSL_read(ssl_.get(), &byte, 1) == 1) {
      out.push_back(byte);
    }
    return out;
  }

  // Up to `limit` bytes until the peer closes or a read times out.
  std::string read_all(std::size_t limit = 1 << 20) {
    std::string out;
    char buffer[4096];
    while (out.size() < limit) {
      // A closed connection, an error or the socket's receive timeout all return 0 or less, ending
      // the loop with what has arrived.
      const int n = SSL_read(ssl_.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  Socket socket_;
  std::unique_ptr<SSL_CTX, SslDeleter> ctx_;
  std::unique_ptr<SSL, SslDeleter> ssl_;
};

// Turns the text form of a UUID into raw bytes: dashes are skipped and each two hex digits make
// one byte. For "12-34", i reads "12", steps past it, skips '-', then reads "34", giving 0x12
// 0x34. Digits must come in pairs between dashes, and stoi throws on non-hex text.
std::string uuid_bytes(const std::string& uuid) {
  std::string out;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (uuid[i] == '-') continue;
    out.push_back(static_cast<char>(std::stoi(uuid.substr(i, 2), nullptr, 16)));
    ++i;
  }
  return out;
}

// Version 0, the user, no addons, TCP to `host` (IPv4 literal or domain) and `port`, then data.
std::string vless_request(const std::string& uuid, const std::string& host, std::uint16_t port,
                          const std::string& payload) {
  // Request layout: version byte 0, the 16 id bytes, an addons length of 0, command 1 for TCP,
  // then the port big-endian; port 8080 = 0x1F90 gives 0x1F 0x90.
  std::string out(1, '\0');
  out += uuid_bytes(uuid);
  out += '\0';
  out += '\x01';
  out += static_cast<char>(port >> 8);
  out += static_cast<char>(port & 0xFF);
  in_addr v4{};
  // An IPv4 literal goes as address type 1 with its 4 bytes in network order. Anything else goes
  // as type 2 with a one-byte length, so names over 255 characters do not fit.
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    out += '\x01';
    out.append(reinterpret_cast<const char*>(&v4), 4);
  } else {
    out += '\x02';
    out += static_cast<char>(host.size());
    out += host;
  }
  return out + payload;
}

// One client-to-server WebSocket frame: binary, final, masked.
std::string ws_frame(const std::string& payload) {
  // 0x82 is the final-frame bit plus opcode 2, binary.
  std::string out = "\x82";
  // Short payloads carry their length in the second byte. Payloads of 126 to 65535 bytes use the
  // marker 126 and a 16-bit big-endian length; 300 bytes gives 0xFE 0x01 0x2C. The 0x80 bit marks
  // the frame as masked, which client frames must be.
  if (payload.size() < 126) {
    out += static_cast<char>(0x80 | payload.size());
  } else {
    out += static_cast<char>(0x80 | 126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
  }
  // A fixed masking key: each payload byte is XORed with key byte i % 4, which the server undoes.
  const std::array<char, 4> mask = {0x11, 0x22, 0x33, 0x44};
  out.append(mask.begin(), mask.end());
  for (std::size_t i = 0; i < payload.size(); ++i)
    out += static_cast<char>(payload[i] ^ mask[i % 4]);
  return out;
}

// The payloads of the unmasked server frames in `bytes`.
std::string ws_payloads(const std::string& bytes) {
  // Walks the frames in order, stopping at a truncated frame or a 64-bit length. Payloads of
  // binary (2) and continuation (0) frames are joined; others, such as close, are skipped.
  std::string out;
  std::size_t at = 0;
  while (at + 2 <= bytes.size()) {
    const auto opcode = static_cast<unsigned char>(bytes[at]) & 0x0F;
    std::size_t length = static_cast<unsigned char>(bytes[at + 1]) & 0x7F;
    at += 2;
    if (length == 126) {
      if (at + 2 > bytes.size()) break;
      length =
          (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
      at += 2;
    } else if (length == 127) {
      break;  // not needed for these small replies
    }
    // A frame cut off by the end of `bytes` ends the walk, and its partial payload is dropped.
    if (at + length > bytes.size()) break;
    if (opcode == 0x2 || opcode == 0x0) out += bytes.substr(at, length);
    at += length;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

TEST(ChildProcess, RunsCommandsWithoutAShell) {
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    std::string output;
  };
  // The echo case passes text a shell would expand; output equal to the arguments shows they
  // reached echo verbatim. The sh case shows that stdout and stderr both land in `output`, in
  // order.
  const std::vector<Case> cases = {
      {{"echo", "a b", "$HOME;", "`x`"}, 0, "a b $HOME; `x`\n"},
      {{"sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\nerr\n"},
      {{"false"}, 1, ""},
  };
  for (const auto& c : cases) {
    const auto result = run_command(c.argv);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.argv[0];
    EXPECT_EQ(result.output, c.output) << c.argv[0];
  }
  // A program that cannot be started throws rather than returning an exit code.
  EXPECT_THROW(run_command({"zelmor-no-such-program"}), std::system_error);
}

TEST(ChildProcess, KillsCommandsThatOverrunTheirTime) {
  // An exit code of -1 is expected for a command killed at its timeout, here 100 ms into a 30 s
  // sleep.
  const auto result = run_command({"sleep", "30"}, std::chrono::milliseconds(100));
  EXPECT_EQ(result.exit_code, -1);
}

TEST(ChildProcess, EndsARunningProgramWhenDestroyed) {
  TempDir dir;
  pid_t pid = -1;
  {
    // The child's log goes into the temporary directory, which outlives the child.
    ChildProcess child({"sleep", "30"}, dir / "log");
    pid = child.pid();
    EXPECT_TRUE(child.running());
  }
  // Reaped: the id no longer names a process of ours.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(TestPki, IssuesACertificateForEveryName) {
  // Two host names and two IP addresses, so both DNS and IP subject names are checked below.
  const TestPki pki({"localhost", "peer.test", "127.0.0.1", "::1"});
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pki.server_pem().c_str(), "r"),
                                             std::fclose);
  ASSERT_TRUE(file);
  std::unique_ptr<X509, void (*)(X509*)> leaf(PEM_read_X509(file.get(), nullptr, nullptr, nullptr),
                                              X509_free);
  ASSERT_TRUE(leaf);

  // The leaf must chain to the authority in ca.pem.
  std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> store(X509_STORE_new(), X509_STORE_free);
  ASSERT_EQ(X509_STORE_load_file(store.get(), pki.ca_pem().c_str()), 1);
  std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX*)> ctx(X509_STORE_CTX_new(),
                                                                 X509_STORE_CTX_free);
  ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), nullptr), 1);
  EXPECT_EQ(X509_verify_cert(ctx.get()), 1);

  for (const char* name : {"localhost", "peer.test"}) {
    EXPECT_EQ(X509_check_host(leaf.get(), name, 0, 0, nullptr), 1) << name;
  }
  // These negative cases show that names outside the list are rejected.
  EXPECT_NE(X509_check_host(leaf.get(), "other.test", 0, 0, nullptr), 1);
  for (const char* ip : {"127.0.0.1", "::1"}) {
    EXPECT_EQ(X509_check_ip_asc(leaf.get(), ip, 0), 1) << ip;
  }
  EXPECT_NE(X509_check_ip_asc(leaf.get(), "127.0.0.2", 0), 1);
  // The private key must not be readable by other users.
  EXPECT_EQ(
      std::filesystem::status(pki.server_key()).permissions() & std::filesystem::perms::others_read,
      std::filesystem::perms::none);
}

TEST(TestPki, RemovesItsDirectory) {
  std::filesystem::path dir;
  {
    const TestPki pki;
    dir = pki.dir();
    EXPECT_TRUE(std::filesystem::exists(pki.ca_pem()));
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// Skips every v2ray test where the server program is not installed.
class V2rayServerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!V2rayVlessServer::available()) GTEST_SKIP() << "v2ray is not installed";
  }
};

TEST_F(V2rayServerTest, RelaysVlessOverTls) {
  const TestPki pki;
  HttpOrigin origin("hello over raw TLS");
  V2rayVlessOptions options;
  options.pki = &pki;
  V2rayVlessServer server(options);

  // SNI and the host check use localhost, one of TestPki's default names.
  TlsClient client(connect_ipv4("127.0.0.1", server.port()), pki, "localhost");
  // The destination is the origin on loopback, and the HTTP request rides in the same write as the
  // VLESS header.
  client.write(vless_request(server.options().user_id, "127.0.0.1", origin.port(),
                             "GET / HTTP/1.0\r\n\r\n"));
  const auto reply = client.read_all();
  ASSERT_GE(reply.size(), 2u) << server.log();
  // The first two reply bytes are the VLESS response header, ahead of the relayed HTTP reply.
  EXPECT_EQ(reply.substr(0, 2), std::string("\0\0", 2));  // response version 0, no addons
  EXPECT_NE(reply.find("hello over raw TLS"), std::string::npos) << reply;
}

TEST_F(V2rayServerTest, RelaysVlessOverWebSocketTls) {
  const TestPki pki;
  HttpOrigin origin("hello over WebSocket");
  V2rayVlessOptions options;
  options.transport = V2rayVlessOptions::Transport::ws;
  options.pki = &pki;
  options.ws_path = "/tunnel";
  V2rayVlessServer server(options);

  TlsClient client(connect_ipv4("127.0.0.1", server.port()), pki, "localhost");
  // A WebSocket upgrade request for the configured path, with a fixed key.
  client.write(
      "GET /tunnel HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\n\r\n");
  // The server refuses frames that arrive before its 101 answer.
  const auto head = client.read_until("\r\n\r\n");
  // rfind at position 0 is a prefix test: the answer must begin with the 101 status line.
  ASSERT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head << server.log();
  // The VLESS request travels as one masked binary frame; the reply is read until close or timeout
  // and then unwrapped from its frames.
  client.write(ws_frame(vless_request(server.options().user_id, "127.0.0.1", origin.port(),
                                      "GET / HTTP/1.0\r\n\r\n")));
  const auto payload = ws_payloads(client.read_all());
  ASSERT_GE(payload.size(), 2u) << server.log();
  EXPECT_EQ(payload.substr(0, 2), std::string("\0\0", 2));
  EXPECT_NE(payload.find("hello over WebSocket"), std::string::npos) << payload;
}

TEST_F(V2rayServerTest, DropsDestinationsOutsideTheAllowedNetworks) {
  const TestPki pki;
  V2rayVlessOptions options;
  options.pki = &pki;
  V2rayVlessServer server(options);
  // A domain never matches the address rules, so the server drops it without resolving it.
  TlsClient client(connect_ipv4("127.0.0.1", server.port()), pki, "localhost");
  client.write(
      vless_request(server.options().user_id, "blocked.invalid", 80, "GET / HTTP/1.0\r\n\r\n"));
  // read_all ends when the server closes or after the 5 s receive timeout; in neither case may an
  // HTTP reply have come through.
  EXPECT_EQ(client.read_all().find("HTTP/"), std::string::npos);
}

TEST_F(V2rayServerTest, RefusesAServerWithoutCertificates) {
  V2rayVlessOptions options;
  options.tls = true;
  // Asking for TLS without a PKI throws std::invalid_argument from the constructor.
  EXPECT_THROW(V2rayVlessServer{options}, std::invalid_argument);
}

TEST_F(V2rayServerTest, WritesShareLinksTheEngineConverts) {
  const TestPki pki;
  V2rayVlessOptions options;
  options.transport = V2rayVlessOptions::Transport::ws;
  options.pki = &pki;
  V2rayVlessServer server(options);
  const auto link = server.share_link();
  // The link must start with the user id, the loopback address and the port, with transport and
  // TLS settings in the query.
  EXPECT_EQ(link.rfind("vless://" + server.options().user_id +
                           "@127.0.0.1:" + std::to_string(server.port()) + "?",
                       0),
            0u)
      << link;
  EXPECT_NE(link.find("type=ws"), std::string::npos);
  EXPECT_NE(link.find("security=tls&sni=localhost"), std::string::npos);
}

using NetnsPairFixture = NetnsPairTest;

TEST_F(NetnsPairFixture, JoinsTwoNamespaces) {
  const auto& a = netns().a();
  const auto& b = netns().b();
  // Both names appear in `ip netns list` while the pair exists.
  const auto listing = run_command({"ip", "netns", "list"});
  EXPECT_NE(listing.output.find(a.netns), std::string::npos);
  EXPECT_NE(listing.output.find(b.netns), std::string::npos);

  // Addresses are read inside b, with the prefix lengths the pair sets.
  const auto addresses = netns().exec(b, {"ip", "-o", "addr", "show", "dev", b.veth});
  ASSERT_TRUE(addresses.ok()) << addresses.output;
  EXPECT_NE(addresses.output.find(b.ipv4 + "/24"), std::string::npos) << addresses.output;
  EXPECT_NE(addresses.output.find(b.ipv6 + "/64"), std::string::npos) << addresses.output;

  // A TCP connection from a to b over the veth pair; b's listener lives in b.
  Socket listener;
  std::uint16_t port = 0;
  // The listener is created inside b, on b's veth address with a kernel-chosen port; its
  // descriptor stays usable from this thread afterwards.
  netns().run_in(b, [&] {
    listener = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto where = ipv4_address(b.ipv4, 0);
    socklen_t length = sizeof where;
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&where), length), 0);
    ASSERT_EQ(::listen(listener.fd, 1), 0);
    ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&where), &length), 0);
    port = ntohs(where.sin_port);
  });
  Socket client;
  // The client socket is made in a, so the connection crosses the veth pair.
  netns().run_in(a, [&] { client = connect_ipv4(b.ipv4, port); });
  // accept runs on the test thread, while the listening socket still belongs to b.
  Socket accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(accepted.fd, 0);
  ASSERT_EQ(::send(client.fd, "ping", 4, MSG_NOSIGNAL), 4);
  char buffer[4] = {};
  // MSG_WAITALL waits for all 4 bytes or the end of the connection.
  EXPECT_EQ(::recv(accepted.fd, buffer, sizeof buffer, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");

  // Neither end of the pair is left in the test machine's own namespace. (No probe connection
  // from here: the machine's default route would carry it off the machine.)
  const auto own = run_command({"ip", "-o", "addr", "show"});
  // Neither veth name nor b's IPv4 address may appear in the host's own address list.
  ASSERT_TRUE(own.ok()) << own.output;
  EXPECT_EQ(own.output.find(a.veth), std::string::npos) << own.output;
  EXPECT_EQ(own.output.find(b.veth), std::string::npos) << own.output;
  EXPECT_EQ(own.output.find(b.ipv4 + "/"), std::string::npos) << own.output;
}

TEST_F(NetnsPairFixture, RunsV2rayInsideANamespace) {
  if (!V2rayVlessServer::available()) GTEST_SKIP() << "v2ray is not installed";
  const auto& a = netns().a();
  const auto& b = netns().b();
  // The certificate is for b's IPv4 address, which the client then uses as the name to verify.
  const TestPki pki({b.ipv4});
  // The origin listens on b's loopback, which is reachable only from inside b.
  HttpOrigin origin("hello from namespace b", b.netns);
  V2rayVlessOptions options;
  options.pki = &pki;
  options.listen = b.ipv4;
  options.netns = b.netns;
  // v2ray runs in b and listens on b's veth address.
  V2rayVlessServer server(options);

  Socket socket;
  // The socket is created in a, then used for TLS on this thread.
  netns().run_in(a, [&] { socket = connect_ipv4(b.ipv4, server.port()); });
  TlsClient client(std::move(socket), pki, b.ipv4);
  client.write(vless_request(server.options().user_id, "127.0.0.1", origin.port(),
                             "GET / HTTP/1.0\r\n\r\n"));
  EXPECT_NE(client.read_all().find("hello from namespace b"), std::string::npos) << server.log();
}

TEST(NetnsPair, RemovesEverythingAfterwards) {
  if (auto reason = NetnsPair::unavailable_reason()) GTEST_SKIP() << *reason;
  std::string a;
  std::string b;
  {
    NetnsPair pair;
    a = pair.a().netns;
    b = pair.b().netns;
  }
  const auto listing = run_command({"ip", "netns", "list"});
  EXPECT_EQ(listing.output.find(a), std::string::npos);
  EXPECT_EQ(listing.output.find(b), std::string::npos);
  // `ip netns add` keeps a named namespace as a file under /run/netns, and that file must be gone
  // too.
  EXPECT_FALSE(std::filesystem::exists("/run/netns/" + a));
}

}  // namespace
}  // namespace zelmor::test
