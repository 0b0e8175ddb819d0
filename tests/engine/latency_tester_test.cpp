// The batch latency test against a loopback HTTP server, through a direct outbound.
#include "latency/latency_tester.hpp"
#include "api/http_url.hpp"
#include "config/config_parser.hpp"
#include "transport_test_support.hpp"

#include <gtest/gtest.h>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <thread>

namespace zelmor::engine {
namespace {

using namespace zelmor::test;
using boost::asio::ip::tcp;
namespace http = boost::beast::http;

// Serves on its own thread: "/ok" answers "hello", "/exact" a body of exactly 64 KiB, "/big"
// one byte more, "/missing" 404, "/slow" never answers.
class HttpServer {
 public:
  // The acceptor is listening before the accept loop is spawned, and io_ runs on its own thread so
  // the tester in the test body can connect while the test blocks; the empty completion handlers
  // drop any exception from the loop or a connection.
  HttpServer() : acceptor_(loopback_acceptor(io_)) {
    asio::co_spawn(io_, accept_loop(acceptor_), [](std::exception_ptr) {});
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HttpServer() {
    // stop() makes run() return without finishing pending work, so a /slow handler still sleeping
    // its 30 s does not hold up the destructor; join must follow so the thread is gone before io_
    // and the acceptor are destroyed.
    io_.stop();
    thread_.join();
  }

  std::string url(const std::string& path) const {
    // The port is whatever the acceptor bound, read back on each call, so no test hard-codes one.
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }

 private:
  static asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
    for (;;) {
      // Each connection gets its own coroutine, so a /slow request never blocks the next accept; a
      // failed accept throws and ends the loop.
      auto socket = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), [](std::exception_ptr) {});
    }
  }

  static asio::awaitable<void> serve(tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    // Reads exactly one request; the connection closes when the coroutine returns and socket is
    // destroyed.
    co_await http::async_read(socket, buffer, request, asio::use_awaitable);
    const std::string target(request.target());
    if (target == "/slow") {
      // Keeps the connection open without writing anything, so only the tester's own timeout can
      // end the measurement.
      asio::steady_timer wait(socket.get_executor(), std::chrono::seconds(30));
      co_await wait.async_wait(asio::use_awaitable);
      co_return;
    }
    // 11 is HTTP/1.1 in Beast's version encoding; the status starts at 200 and only the fallback
    // branch changes it.
    http::response<http::string_body> response(http::status::ok, 11);
    if (target == "/ok") {
      response.body() = "hello";
    } else if (target == "/exact") {
      response.body() = std::string(kMaxLocationBody, 'e');
    } else if (target == "/big") {
      response.body() = std::string(kMaxLocationBody + 1, 'b');
    } else {
      response.result(http::status::not_found);
      response.body() = "no";
    }
    // Sets Content-Length from the body, so the kMaxLocationBody and kMaxLocationBody + 1 bodies
    // arrive with exact lengths.
    response.prepare_payload();
    co_await http::async_write(socket, response, asio::use_awaitable);
  }

  // Declared before acceptor_, which is built from it in the initializer list, so it must be
  // constructed first.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

api::LatencyTarget direct_target() {
  // One freedom outbound tagged direct, so traffic goes straight to the loopback server without a
  // proxy.
  return {config::parse_config(R"({"outbounds": [{"tag": "direct", "protocol": "freedom"}]})"),
          "direct"};
}

api::LatencyRequest request_for(std::vector<api::LatencyTarget> targets, const std::string& url,
                                const std::string& location,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  api::LatencyRequest request;
  request.targets = std::move(targets);
  request.timeout = timeout;
  // Both parse results are dereferenced unchecked, so callers must pass URLs that parse_http_url
  // accepts.
  request.url = *api::parse_http_url(url);
  request.location_url = *api::parse_http_url(location);
  return request;
}

TEST(LatencyTester, ReportsTheDelayAndTheLocationBodyOnlyAfterA200WithinTheLimit) {
  HttpServer server;
  struct Case {
    const char* location;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/ok", "hello"},
      {"/exact", std::string(kMaxLocationBody, 'e')},
      {"/big", std::nullopt},
      {"/missing", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    // The delay is always measured against /ok and only the location URL changes, so success stays
    // true while location_json shows whether the body was kept. /exact, at exactly
    // kMaxLocationBody bytes, is returned. /big, one byte longer, and the 404 from /missing both
    // give nullopt.
    const auto results =
        test_latency(request_for({direct_target()}, server.url("/ok"), server.url(c.location)));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].success);
    EXPECT_GE(results[0].delay_ms, 0);
    EXPECT_LT(results[0].delay_ms, 5000);
    EXPECT_EQ(results[0].location_json, c.expected);
  }
}

TEST(LatencyTester, FailedTargetsReportAtLeast10000WhileTheOthersAreMeasured) {
  HttpServer server;
  asio::io_context scratch;
  // Binding then closing an acceptor yields a loopback port with nothing listening, so connections
  // to it are refused; scratch is never run and only lends the acceptor an executor.
  tcp::acceptor closed = loopback_acceptor(scratch);
  const auto dead_port = closed.local_endpoint().port();
  closed.close();

  auto mixed = request_for({direct_target(), direct_target(), direct_target()}, server.url("/ok"),
                           server.url("/ok"));
  // The URL is the same for the whole batch; the middle target fails through its own
  // configuration, whose outbound pins to an interface that does not exist.
  mixed.targets[1] = {
      config::parse_config(
          R"({"outbounds": [{"tag": "direct", "protocol": "freedom", "streamSettings": {"sockopt": {"interface": "zelmor-none0"}}}]})"),
      "direct"};
  // Results come back in target order, so index 1 is the pinned configuration. Its failure reports
  // a delay of 10000 or more and no location, while its neighbours are still measured normally.
  const auto results = test_latency(mixed);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].success);
  EXPECT_FALSE(results[1].success);
  EXPECT_GE(results[1].delay_ms, 10000);
  EXPECT_EQ(results[1].location_json, std::nullopt);
  EXPECT_TRUE(results[2].success);
  EXPECT_EQ(results[2].location_json, "hello");

  const auto unreachable = test_latency(request_for(
      {direct_target()}, "http://127.0.0.1:" + std::to_string(dead_port) + "/", server.url("/ok")));
  EXPECT_FALSE(unreachable[0].success);
  EXPECT_GE(unreachable[0].delay_ms, 10000);
}

TEST(LatencyTester, ASilentServerEndsTheMeasurementAtTheTimeout) {
  HttpServer server;
  const auto started = std::chrono::steady_clock::now();
  const auto results = test_latency(request_for({direct_target()}, server.url("/slow"),
                                                server.url("/ok"), std::chrono::milliseconds(300)));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(results[0].success);
  // A timeout is reported like any other failure, with a delay of at least 10000.
  EXPECT_GE(results[0].delay_ms, 10000);
  // Bounded by the timeout rather than by the server; generous for slow machines.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST(LatencyTester, AnAnswerWithoutA200StillMeasuresTheDelay) {
  HttpServer server;
  const auto results =
      test_latency(request_for({direct_target()}, server.url("/missing"), server.url("/missing")));
  // Any answer, even a 404, counts as reaching the URL, so success is true; the location body is
  // still dropped because the status is not 200.
  EXPECT_TRUE(results[0].success);
  EXPECT_EQ(results[0].location_json, std::nullopt);
}

}  // namespace
}  // namespace zelmor::engine
