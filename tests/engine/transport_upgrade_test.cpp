// WebSocket and HTTPUpgrade transports against small loopback servers: what the client sends
// in its upgrade request, data both ways, and refusals.
#include "transport/http_upgrade_stream.hpp"
#include "transport/tcp_dialer.hpp"
#include "transport/tcp_stream.hpp"
#include "transport/transport_error.hpp"
#include "transport/websocket_stream.hpp"
#include "transport_test_support.hpp"

#include <gtest/gtest.h>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace zelmor::engine {
namespace {

using namespace zelmor::test;
using boost::asio::ip::tcp;
namespace beast = boost::beast;
namespace http = beast::http;

// Each test owns an io_context and a loopback acceptor on a port the kernel picked. The server
// coroutines run on the same io_context as the client, so they only make progress while run_void
// drives it. They record what they received in the seen_ fields, and the test checks those fields
// after run_void returns.
class UpgradeTest : public ::testing::Test {
 protected:
  // Opens a plain TCP connection to this fixture's acceptor and returns it as a ByteStream, which
  // the upgrade transports then take over as their lower layer.
  asio::awaitable<std::unique_ptr<ByteStream>> dial() {
    const DialOptions options;
    auto socket = co_await dial_tcp("127.0.0.1", acceptor_.local_endpoint().port(), options);
    co_return std::make_unique<TcpStream>(std::move(socket));
  }

  // The handler drops any exception, so a server that ends by throwing (for example, when the
  // client closes) does not fail the test. Results are judged only from the client's side and the
  // seen_ fields.
  void spawn(asio::awaitable<void> server) {
    asio::co_spawn(io_, std::move(server), [](std::exception_ptr) {});
  }

  // A WebSocket server that accepts requests for `path` and echoes each message; any other
  // path gets 404. It records the request it saw.
  asio::awaitable<void> websocket_server(std::string path) {
    // Accepts exactly one connection; every test here has a single client.
    auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    co_await http::async_read(socket, buffer, request, asio::use_awaitable);
    // Target and Host are recorded before the path check, so a refused request can still be
    // inspected.
    seen_target_ = std::string(request.target());
    seen_host_ = std::string(request[http::field::host]);
    if (request.target() != path) {
      // The 11 is HTTP version 1.1. prepare_payload sets Content-Length for the empty body, so the
      // client can tell where the refusal ends.
      http::response<http::string_body> refusal(http::status::not_found, 11);
      refusal.prepare_payload();
      co_await http::async_write(socket, refusal, asio::use_awaitable);
      co_return;
    }
    // The request already read is handed to async_accept, so Beast answers the handshake without
    // reading the request a second time.
    beast::websocket::stream<tcp::socket> ws(std::move(socket));
    co_await ws.async_accept(request, asio::use_awaitable);
    for (;;) {
      beast::flat_buffer message;
      co_await ws.async_read(message, asio::use_awaitable);
      // got_binary reports the frame type of the message just read. The echo is always sent as
      // binary, whatever type came in.
      seen_binary_ = ws.got_binary();
      ws.binary(true);
      co_await ws.async_write(message.data(), asio::use_awaitable);
    }
  }

  // An HTTPUpgrade server: answers `status` and, on 101, sends `early` in the same write as
  // the answer head, then echoes.
  asio::awaitable<void> upgrade_server(int status, std::string early) {
    auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
    asio::streambuf head;
    // read_until may pull bytes past the blank line into head. size counts only up to and
    // including the delimiter, so exactly the request head is copied and consumed.
    const auto size =
        co_await asio::async_read_until(socket, head, "\r\n\r\n", asio::use_awaitable);
    seen_request_.assign(asio::buffers_begin(head.data()),
                         asio::buffers_begin(head.data()) + static_cast<std::ptrdiff_t>(size));
    head.consume(size);
    // For 403 with no early bytes this becomes "HTTP/1.1 403 Forbidden\r\nContent-Length:
    // 0\r\n\r\n". For 101, early follows the blank line in the same write, so the client must keep
    // bytes it read past the answer head and hand them out as stream data.
    const std::string answer = "HTTP/1.1 " + std::to_string(status) +
                               (status == 101 ? " Switching Protocols\r\nConnection: Upgrade\r\n"
                                                "Upgrade: websocket\r\n\r\n"
                                              : " Forbidden\r\nContent-Length: 0\r\n\r\n") +
                               early;
    co_await asio::async_write(socket, asio::buffer(answer), asio::use_awaitable);
    if (status != 101) co_return;
    std::array<char, 4096> buffer{};
    // This echo loop ends only when a read or write throws after the client closes; spawn's
    // handler drops that exception.
    for (;;) {
      const auto count = co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
      co_await asio::async_write(socket, asio::buffer(buffer.data(), count), asio::use_awaitable);
    }
  }

  // Returns the system_error code the coroutine threw, or an empty code on success. Other
  // exception types propagate and fail the test.
  template <typename Connect>
  boost::system::error_code error_of(Connect connect) {
    try {
      run_void(io_, connect());
    } catch (const boost::system::system_error& error) {
      return error.code();
    }
    return {};
  }

  asio::io_context io_;
  tcp::acceptor acceptor_ = loopback_acceptor(io_);
  std::string seen_target_;
  std::string seen_host_;
  std::string seen_request_;
  bool seen_binary_ = false;
};

// A 5-second handshake limit makes a failed handshake end well inside run_task's 20-second bound.
WebSocketOptions websocket_options(std::string host, std::string path) {
  WebSocketOptions options;
  options.host = std::move(host);
  options.path = std::move(path);
  options.handshake_timeout = std::chrono::seconds(5);
  return options;
}

HttpUpgradeOptions upgrade_options(std::string host, std::string path) {
  HttpUpgradeOptions options;
  options.host = std::move(host);
  options.path = std::move(path);
  options.handshake_timeout = std::chrono::seconds(5);
  return options;
}

TEST_F(UpgradeTest, WebSocketSendsPathAndHostAndCarriesBinaryMessages) {
  spawn(websocket_server("/tunnel?ed=2048"));
  std::string echoed;
  run_void(io_, [&]() -> asio::awaitable<void> {
    const auto options = websocket_options("cdn.example", "/tunnel?ed=2048");
    auto stream = co_await WebSocketStream::connect(co_await dial(), options);
    co_await stream->write(bytes_of("hello through websocket"));
    // 23 is the length of "hello through websocket".
    echoed = co_await read_exactly(*stream, 23);
  }());
  EXPECT_EQ(seen_target_, "/tunnel?ed=2048");
  EXPECT_EQ(seen_host_, "cdn.example");
  EXPECT_TRUE(seen_binary_);
  EXPECT_EQ(echoed, "hello through websocket");
}

TEST_F(UpgradeTest, WebSocketWithAnEmptyPathAsksForTheRoot) {
  spawn(websocket_server("/"));
  EXPECT_FALSE(error_of([&]() -> asio::awaitable<void> {
    // The server accepts only "/", so a successful connect shows that the empty path was sent as
    // the root.
    const auto options = websocket_options("h", "");
    co_await WebSocketStream::connect(co_await dial(), options);
  }));
  EXPECT_EQ(seen_target_, "/");
}

TEST_F(UpgradeTest, WebSocketRefusedByTheServerIsAnUpgradeError) {
  spawn(websocket_server("/right"));
  EXPECT_EQ(error_of([&]() -> asio::awaitable<void> {
              const auto options = websocket_options("h", "/wrong");
              // The server answers 404 to any path other than "/right", and the client must report
              // that as upgrade_refused.
              co_await WebSocketStream::connect(co_await dial(), options);
            }),
            make_error_code(TransportError::upgrade_refused));
}

TEST_F(UpgradeTest, HttpUpgradeSendsTheUpgradeRequestAndKeepsBytesAfterTheAnswer) {
  spawn(upgrade_server(101, "early"));
  std::string first;
  std::string echoed;
  run_void(io_, [&]() -> asio::awaitable<void> {
    const auto options = upgrade_options("up.example", "/up");
    auto stream = co_await HttpUpgradeStream::connect(co_await dial(), options);
    // "early" arrived in the same write as the 101 head, so reading it first proves those bytes
    // were kept rather than dropped with the head.
    first = co_await read_exactly(*stream, 5);
    co_await stream->write(bytes_of("raw bytes"));
    echoed = co_await read_exactly(*stream, 9);
  }());
  EXPECT_TRUE(seen_request_.starts_with("GET /up HTTP/1.1\r\n"));
  EXPECT_NE(seen_request_.find("\r\nHost: up.example\r\n"), std::string::npos);
  EXPECT_NE(seen_request_.find("\r\nUpgrade: websocket\r\n"), std::string::npos);
  EXPECT_NE(seen_request_.find("\r\nConnection: Upgrade\r\n"), std::string::npos);
  EXPECT_EQ(first, "early");
  EXPECT_EQ(echoed, "raw bytes");
}

TEST_F(UpgradeTest, HttpUpgradeAnswersOtherThan101AreRefusals) {
  spawn(upgrade_server(403, ""));
  EXPECT_EQ(error_of([&]() -> asio::awaitable<void> {
              const auto options = upgrade_options("h", "/");
              co_await HttpUpgradeStream::connect(co_await dial(), options);
            }),
            make_error_code(TransportError::upgrade_refused));
}

TEST_F(UpgradeTest, HttpUpgradeAnswerThatIsNotHttpIsMalformed) {
  // Spawned coroutines take what they use as parameters: a lambda's captures would dangle.
  spawn([](tcp::acceptor& acceptor) -> asio::awaitable<void> {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    // A complete head ending in a blank line whose first line is not an HTTP status line, so the
    // failure comes from parsing rather than from waiting.
    co_await asio::async_write(socket, asio::buffer(std::string("SSH-2.0-x\r\n\r\n")),
                               asio::use_awaitable);
    std::array<char, 64> sink{};
    // The server waits for input, so the connection stays open and the client's error cannot come
    // from the connection ending.
    co_await socket.async_read_some(asio::buffer(sink), asio::use_awaitable);
  }(acceptor_));
  EXPECT_EQ(error_of([&]() -> asio::awaitable<void> {
              const auto options = upgrade_options("h", "/");
              co_await HttpUpgradeStream::connect(co_await dial(), options);
            }),
            make_error_code(TransportError::bad_response));
}

// No server is spawned: the acceptor's backlog holds the connection and no byte ever comes back.
// Both handshakes can therefore end only by their 200 ms timeouts.
TEST_F(UpgradeTest, HandshakesWithASilentServerTimeOut) {
  // The kernel accepts the connection; nobody ever answers.
  auto quick_ws = websocket_options("h", "/");
  quick_ws.handshake_timeout = std::chrono::milliseconds(200);
  auto quick_up = upgrade_options("h", "/");
  quick_up.handshake_timeout = std::chrono::milliseconds(200);
  EXPECT_EQ(error_of([&]() -> asio::awaitable<void> {
              co_await WebSocketStream::connect(co_await dial(), quick_ws);
            }),
            make_error_code(TransportError::timed_out));
  EXPECT_EQ(error_of([&]() -> asio::awaitable<void> {
              co_await HttpUpgradeStream::connect(co_await dial(), quick_up);
            }),
            make_error_code(TransportError::timed_out));
}

}  // namespace
}  // namespace zelmor::engine
