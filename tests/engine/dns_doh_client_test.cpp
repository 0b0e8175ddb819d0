/*
 * Tests a DNS-over-HTTPS client against a loopback HTTP server that runs on the test's own
 * io_context. FakeDohServer accepts connections in a coroutine and reads each request's head up to
 * the blank line, then a Content-Length body. It records the request in `requests` and writes
 * whatever the responder returns for that request's index on its connection. The fixture builds a
 * DohClient whose connector opens plain TCP to the server's port. exchange() then steps the
 * io_context until the client's coroutine finishes, turning thrown errors into "error: " text.
 */
#include "dns/doh_client.hpp"
#include "dns_test_support.hpp"
#include "transport/tcp_stream.hpp"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <string>
#include <vector>

namespace zelmor::engine::dns {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace test;

// One request as the server read it; `head` ends with the blank line that closes the headers.
struct Request {
  std::string head;  // request line and headers
  std::string body;
};

// What the loopback server does with the n-th request of a connection.
struct Response {
  std::string text;    // written as is; empty: write nothing and keep the connection open
  bool close = false;  // close the connection after writing
};

// A loopback HTTP server that records requests and answers them with `respond`.
class FakeDohServer {
 public:
  using Responder = std::function<Response(const Request&, int index)>;

  // Binding port 0 lets the system pick a free loopback port, which port() reads back; the accept
  // loop only makes progress while the test drives `io`.
  FakeDohServer(asio::io_context& io, Responder respond)
      : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        respond_(std::move(respond)) {
    asio::co_spawn(io, accept(), asio::detached);
  }
  ~FakeDohServer() { stop(); }

  // Closing the acceptor makes the pending accept fail, which ends the accept loop, and closing
  // each socket ends its serve coroutine on a read error; the destructor does this so each test
  // case's server lets go of its connections.
  void stop() {
    boost::system::error_code ec;
    acceptor_.close(ec);
    for (auto& socket : sockets_) socket->close(ec);
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Requests from all connections in arrival order; `connections` counts accepted sockets and
  // tells connection reuse apart from reconnecting.
  std::vector<Request> requests;
  int connections = 0;

 private:
  asio::awaitable<void> accept() {
    while (true) {
      // as_tuple turns the failure caused by stop() into a value, so the loop ends without an
      // exception escaping a detached coroutine.
      auto [error, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      ++connections;
      // The socket is shared between sockets_, so stop() can close it, and the serve coroutine
      // that reads from it.
      auto shared = std::make_shared<tcp::socket>(std::move(socket));
      sockets_.push_back(shared);
      asio::co_spawn(acceptor_.get_executor(), serve(shared), asio::detached);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket) {
    asio::streambuf buffer;
    // `index` counts requests on this connection only, from 0, and is what the responder sees.
    for (int index = 0;; ++index) {
      // read_until may read past the delimiter; `size` covers the head through "\r\n\r\n" only, so
      // any bytes left in the buffer are the start of the body.
      auto [error, size] = co_await asio::async_read_until(*socket, buffer, "\r\n\r\n",
                                                           asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      Request request;
      request.head.assign(asio::buffers_begin(buffer.data()),
                          asio::buffers_begin(buffer.data()) + size);
      buffer.consume(size);
      // The match is exact and case-sensitive; 16 is the length of "Content-Length: ", and stoul
      // stops at the "\r", so "Content-Length: 29\r\n" gives 29, and no header means an empty
      // body.
      const auto at = request.head.find("Content-Length: ");
      const std::size_t length =
          at == std::string::npos ? 0 : std::stoul(request.head.substr(at + 16));
      // Only the missing part is read: with 10 body bytes already buffered and a length of 29,
      // transfer_exactly asks for 19.
      if (buffer.size() < length) {
        auto [read_error, n] = co_await asio::async_read(
            *socket, buffer, asio::transfer_exactly(length - buffer.size()),
            asio::as_tuple(asio::use_awaitable));
        if (read_error) co_return;
      }
      request.body.assign(asio::buffers_begin(buffer.data()),
                          asio::buffers_begin(buffer.data()) + length);
      buffer.consume(length);
      requests.push_back(request);
      // The request is recorded before the responder runs, so tests see it even when no answer is
      // written.
      const Response response = respond_(request, index);
      // An empty text writes nothing and loops back to reading, leaving the client waiting on an
      // open connection.
      if (!response.text.empty()) {
        co_await asio::async_write(*socket, asio::buffer(response.text),
                                   asio::as_tuple(asio::use_awaitable));
      }
      if (response.close) {
        boost::system::error_code ec;
        socket->close(ec);
        co_return;
      }
    }
  }

  tcp::acceptor acceptor_;
  Responder respond_;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;
};

// The last address octet makes each reply distinguishable; the wire bytes come back as a string so
// they compare directly with exchange()'s result.
std::string reply_body(std::uint8_t last_octet) {
  Message reply;
  reply.flags = 0x8180;
  reply.questions = {{"doh.example", type::a, 1}};
  reply.answers = {a_record("doh.example", {192, 0, 2, last_octet}, 60)};
  const auto wire = serialize_message(reply);
  return std::string(reinterpret_cast<const char*>(wire.data()), wire.size());
}

// `extra` goes before the blank line, so each extra header must end in "\r\n".
std::string ok(const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/dns-message\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

class DohClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<DohClient> client(FakeDohServer& server,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const std::uint16_t port = server.port();
    return std::make_shared<DohClient>(
        [port](const config::DnsServer&) -> asio::awaitable<std::unique_ptr<ByteStream>> {
          tcp::socket socket(co_await asio::this_coro::executor);
          co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                        asio::use_awaitable);
          co_return std::make_unique<TcpStream>(std::move(socket));
        },
        timeout);
  }
  // The reply's body, or the error text.
  std::string exchange(DohClient& doh) {
    // Catching here means the future always holds a string, and a failed exchange becomes a
    // comparable "error: " text.
    auto task = [&]() -> asio::awaitable<std::string> {
      try {
        const auto body =
            co_await doh.exchange(server("1.1.1.1"), query_wire(0, "doh.example", type::a));
        co_return std::string(reinterpret_cast<const char*>(body.data()), body.size());
      } catch (const std::exception& error) {
        co_return std::string("error: ") + error.what();
      }
    };
    auto future = asio::co_spawn(io_, task(), asio::use_future);
    // The loop stops as soon as the future is ready rather than calling run(), because the
    // server's accept loop keeps io_ from ever running out of work.
    io_.restart();
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) io_.run_one();
    return future.get();
  }

  asio::io_context io_;
};

TEST_F(DohClientTest, PostsTheQueryAsADnsMessage) {
  FakeDohServer server(io_, [](const Request&, int) { return Response{ok(reply_body(1))}; });
  auto doh = client(server);
  EXPECT_EQ(exchange(*doh), reply_body(1));
  ASSERT_EQ(server.requests.size(), 1u);
  const std::string& head = server.requests[0].head;
  // rfind at position 0 is a starts-with check on the request line.
  EXPECT_EQ(head.rfind("POST /dns-query HTTP/1.1\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nHost: 1.1.1.1\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Type: application/dns-message\r\n"), std::string::npos) << head;
  const auto query = query_wire(0, "doh.example", type::a);
  EXPECT_EQ(server.requests[0].body,
            std::string(reinterpret_cast<const char*>(query.data()), query.size()));
}

TEST_F(DohClientTest, ReadsTheResponseForms) {
  const std::string body = reply_body(2);
  struct Case {
    const char* name;
    std::string response;
    std::string expected;  // the body, or the start of an error text
  };
  // The header name and value are in mixed case, so the client must match them case-insensitively.
  std::string chunked =
      "HTTP/1.1 200 OK\r\ncontent-type: Application/DNS-Message\r\nTransfer-Encoding: "
      "chunked\r\n\r\n";
  // The body is split into a 5-byte chunk and a rest whose size is written in hex with a ";ext=1"
  // extension the client must skip; a 45-byte body would give a second size of "28", and
  // "0\r\n\r\n" ends the body.
  chunked += "5\r\n" + body.substr(0, 5) + "\r\n";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size() - 5);
  chunked += std::string(size) + ";ext=1\r\n" + body.substr(5) + "\r\n0\r\n\r\n";
  // The error cases compare only the "error: " prefix, not the exact text; "too large" announces
  // 70000 bytes but sends none, and "no length" sends a body with neither a length nor chunking.
  const std::vector<Case> cases = {
      {"content length", ok(body), body},
      {"chunked", chunked, body},
      {"server error", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n", "error: "},
      {"not a DNS message",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nhi", "error: "},
      {"too large",
       "HTTP/1.1 200 OK\r\nContent-Type: application/dns-message\r\nContent-Length: 70000\r\n\r\n",
       "error: "},
      {"no length", "HTTP/1.1 200 OK\r\nContent-Type: application/dns-message\r\n\r\n" + body,
       "error: "},
      {"malformed header", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", "error: "},
      {"not HTTP", "SSH-2.0-x\r\n\r\n", "error: "},
  };
  for (const Case& c : cases) {
    // Each case gets its own server that closes after answering; `c` is captured by reference and
    // stays valid while this iteration's server lives.
    FakeDohServer server(io_, [&](const Request&, int) { return Response{c.response, true}; });
    auto doh = client(server);
    const std::string got = exchange(*doh);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name;
    if (c.expected != "error: ") {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

// The index counts requests per connection, so reply_body(1) on the second exchange together with
// one connection proves reuse; a reconnect would have answered reply_body(0) and counted 2.
TEST_F(DohClientTest, ReusesKeptConnections) {
  FakeDohServer server(io_, [](const Request&, int index) {
    return Response{ok(reply_body(static_cast<std::uint8_t>(index)))};
  });
  auto doh = client(server);
  EXPECT_EQ(exchange(*doh), reply_body(0));
  EXPECT_EQ(exchange(*doh), reply_body(1));
  EXPECT_EQ(server.connections, 1);
}

TEST_F(DohClientTest, OpensANewConnectionWhenTheServerClosesIt) {
  struct Case {
    const char* name;
    Response response;
  };
  // The server ends the connection either by announcing it in a header while keeping the socket
  // open, or by closing silently after the reply; either way the second exchange must succeed on a
  // new connection.
  const std::vector<Case> cases = {
      {"announced close", {ok(reply_body(3), "Connection: close\r\n"), false}},
      {"silent close after the reply", {ok(reply_body(3)), true}},
  };
  for (const Case& c : cases) {
    FakeDohServer server(io_, [&](const Request&, int) { return c.response; });
    auto doh = client(server);
    EXPECT_EQ(exchange(*doh), reply_body(3)) << c.name;
    EXPECT_EQ(exchange(*doh), reply_body(3)) << c.name;
    EXPECT_EQ(server.connections, 2) << c.name;
  }
}

TEST_F(DohClientTest, GivesUpOnASilentServer) {
  // The server reads the request but never answers, so only the 200 ms timeout can end the
  // exchange, and the exact error text is checked.
  FakeDohServer server(io_, [](const Request&, int) { return Response{}; });
  auto doh = client(server, std::chrono::milliseconds(200));
  EXPECT_EQ(exchange(*doh), "error: DNS-over-HTTPS query timed out");
}

}  // namespace
}  // namespace zelmor::engine::dns
