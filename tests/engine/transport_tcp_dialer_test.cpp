// The TCP dialer: address literals and names, refusals, interface binding.
#include "transport/tcp_dialer.hpp"
#include "transport/transport_error.hpp"
#include "transport_test_support.hpp"

#include <gtest/gtest.h>

namespace zelmor::engine {
namespace {

using namespace zelmor::test;
using boost::asio::ip::tcp;

class TcpDialerTest : public ::testing::Test {
 protected:
  // Runs one dial to completion on io_ and returns the code of any thrown system_error. An empty
  // code means the dial connected, and peer_ then holds the remote endpoint it reached.
  boost::system::error_code dial_error(std::string host, std::uint16_t port, DialOptions options) {
    try {
      run_void(io_, [&]() -> asio::awaitable<void> {
        auto socket = co_await dial_tcp(host, port, options);
        peer_ = socket.remote_endpoint();
      }());
    } catch (const boost::system::system_error& error) {
      return error.code();
    }
    return {};
  }

  asio::io_context io_;
  // Declared after io_ so that io_ already exists when the acceptor is built from it; every dial
  // in these tests aims at this listener's port.
  tcp::acceptor acceptor_ = loopback_acceptor(io_);
  tcp::endpoint peer_;
};

TEST_F(TcpDialerTest, ReachesTheListenerByAddressNameAndBracketedLiteral) {
  const auto port = acceptor_.local_endpoint().port();
  for (const char* host : {"127.0.0.1", "localhost", "[127.0.0.1]"}) {
    SCOPED_TRACE(host);
    // Cleared on each round so that a port left from the previous host cannot pass the check.
    peer_ = {};
    EXPECT_FALSE(dial_error(host, port, DialOptions{}));
    EXPECT_EQ(peer_.port(), port);
  }
}

TEST_F(TcpDialerTest, ClosedPortIsRefused) {
  const auto port = acceptor_.local_endpoint().port();
  // The port is read before closing, so the dial goes to a loopback port that no longer has a
  // listener.
  acceptor_.close();
  EXPECT_EQ(dial_error("127.0.0.1", port, DialOptions{}), asio::error::connection_refused);
}

TEST_F(TcpDialerTest, UnresolvableNamesFailToResolve) {
  // Refused before any resolver is asked (tests never query outside name servers).
  for (const std::string& host : {std::string(), std::string(300, 'a')}) {
    // Traced by size, since the 300-character name would flood the output.
    SCOPED_TRACE(host.size());
    EXPECT_EQ(dial_error(host, 80, DialOptions{}), make_error_code(TransportError::resolve_failed));
  }
}

TEST_F(TcpDialerTest, BindsToANamedInterface) {
  DialOptions on_loopback;
  on_loopback.interface = "lo";
  EXPECT_FALSE(dial_error("127.0.0.1", acceptor_.local_endpoint().port(), on_loopback));

  DialOptions missing;
  // A name assumed absent on the test host, so the dial fails at binding rather than at
  // connecting.
  missing.interface = "zelmor-none0";
  EXPECT_EQ(dial_error("127.0.0.1", acceptor_.local_endpoint().port(), missing),
            make_error_code(TransportError::interface_unavailable));
}

}  // namespace
}  // namespace zelmor::engine
