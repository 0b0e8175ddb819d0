// Name resolution for dials keeps its deadline even while the system resolver is stuck: a
// getaddrinfo() waiting on a silent name server cannot be interrupted, so its result must not be
// waited for. Runs only inside the network and mount namespace that CTest's
// "transport_resolve_deadline_isolated" sets up, where the resolver asks a loopback server of
// this test that never answers.
#include "transport/tcp_dialer.hpp"
#include "transport/transport_error.hpp"
#include "transport_test_support.hpp"

#include <gtest/gtest.h>
#include <boost/asio/ip/udp.hpp>

#include <cstdlib>

namespace zelmor::engine {
namespace {

using namespace zelmor::test;
namespace asio = boost::asio;

TEST(ResolveDeadline, HoldsWhileTheSystemResolverIsStuck) {
  if (std::getenv("ZELMOR_SILENT_RESOLVER") == nullptr) {
    GTEST_SKIP() << "needs the isolated namespace of transport_resolve_deadline_isolated";
  }
  asio::io_context io;
  // Bound and never read: queries sit in its buffer and nothing answers, not even ICMP.
  asio::ip::udp::socket silent(io, {asio::ip::make_address("127.0.0.1"), 53});

  const auto started = std::chrono::steady_clock::now();
  boost::system::error_code code;
  try {
    run_void(io, [&]() -> asio::awaitable<void> {
      co_await resolve_host("stuck.zelmor-test.example", std::chrono::milliseconds(300));
    }());
  } catch (const boost::system::system_error& error) {
    code = error.code();
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(code, make_error_code(TransportError::timed_out));
  // The system resolver gives up only after 2 attempts of 5 s each (the namespace's resolver
  // configuration); the deadline must end the wait long before.
  EXPECT_LT(waited, std::chrono::seconds(4));
}

}  // namespace
}  // namespace zelmor::engine
