// Building the outbounds of a parsed configuration: which dialer a proxy uses, interface
// binding, the DNS hook, and settings that load but cannot connect yet.
#include "outbound/outbound_factory.hpp"
#include "config/config_parser.hpp"
#include "transport/transport_error.hpp"
#include "transport_test_support.hpp"

#include <gtest/gtest.h>

namespace zelmor::engine {
namespace {

using namespace zelmor::test;

// The user id field every VLESS outbound built by vless() carries.
const std::string kUser = R"("id": "2d3f4a1e-4b5c-4d6e-8f90-123456789abc")";

// The stream argument is pasted in verbatim, so it must be a whole JSON object.
std::string vless(const std::string& tag, std::uint16_t port, const std::string& stream) {
  return R"({"tag": ")" + tag +
         R"(", "protocol": "vless", "settings": {"address": "127.0.0.1", "port": )" +
         std::to_string(port) + ", " + kUser + R"(, "encryption": "none"}, "streamSettings": )" +
         stream + "}";
}

class OutboundFactoryTest : public ::testing::Test {
 protected:
  // The parsed configuration is kept in config_, which lives as long as the fixture. Each call
  // replaces the previous one.
  OutboundSet build(const std::string& outbounds, OutboundEnvironment environment = {}) {
    config_ = config::parse_config(R"({"outbounds": [)" + outbounds + "]}");
    return build_outbounds(config_, environment);
  }

  // The error a TCP connection through `outbound` ends with, and its text.
  std::pair<boost::system::error_code, std::string> connect_error(Outbound& outbound) {
    // run_void drives the coroutine on io_. A failed connect surfaces here as a system_error,
    // whose code and text are returned.
    try {
      run_void(io_, [](Outbound& out) -> asio::awaitable<void> {
        const Destination to{std::string("example.com"), 443};
        co_await out.connect(to);
      }(outbound));
    } catch (const boost::system::system_error& error) {
      return {error.code(), error.what()};
    }
    // A connect that succeeded yields an empty code and empty text.
    return {};
  }

  asio::io_context io_;
  config::Config config_;
};

// all() keeps the configuration's order, and first() is the first listed. find() gives the same
// pointer as the matching all() entry, or nullptr for an unknown tag.
TEST_F(OutboundFactoryTest, KeepsConfigurationOrderAndFindsByTag) {
  const auto set =
      build(vless("proxy", 443, R"({"network": "raw", "security": "tls"})") +
            R"(, {"tag": "direct", "protocol": "freedom"}, {"tag": "dns-out", "protocol": "dns"})");
  ASSERT_EQ(set.all().size(), 3u);
  EXPECT_EQ(set.first()->tag(), "proxy");
  EXPECT_EQ(set.find("direct"), set.all()[1]);
  EXPECT_EQ(set.find("dns-out"), set.all()[2]);
  EXPECT_EQ(set.find("missing"), nullptr);
}

TEST_F(OutboundFactoryTest, ProxyDialsThroughTheOutboundItsDialerProxyNames) {
  // The named dialer is pinned to an interface that does not exist: reaching that failure
  // shows the connection was made through it, not directly.
  const auto set = build(
      vless(
          "proxy", 443,
          R"({"network": "raw", "security": "tls", "sockopt": {"dialerProxy": "fragment-dialer"}})") +
      R"(, {"tag": "fragment-dialer", "protocol": "freedom", "settings": {"fragment": {"length": "100", "interval": "10", "packets": "tlshello"}}, "streamSettings": {"sockopt": {"interface": "zelmor-none0"}}})");
  // The failure can only come from the named dialer's interface, because the proxy itself sets no
  // interface.
  EXPECT_EQ(connect_error(*set.first()).first,
            make_error_code(TransportError::interface_unavailable));
}

// Each interface name is one that does not exist, so failing with interface_unavailable shows
// which name the socket tried to bind.
TEST_F(OutboundFactoryTest, SocketsBindToTheOutboundsInterfaceOrElseTheEnginesDefault) {
  struct Case {
    const char* label;
    std::string sockopt;
    std::string default_interface;
  };
  // In the third case the default is the loopback interface, which exists, so the failure proves
  // the outbound's own interface was used instead.
  const Case cases[] = {
      {"own interface", R"(, "sockopt": {"interface": "zelmor-none1"})", ""},
      {"engine default", "", "zelmor-none2"},
      {"own interface wins", R"(, "sockopt": {"interface": "zelmor-none3"})", "lo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh environment per case, so one case's default cannot leak into the next.
    OutboundEnvironment environment;
    environment.default_interface = c.default_interface;
    const auto set =
        build(vless("proxy", 443, R"({"network": "raw", "security": "tls")" + c.sockopt + "}"),
              environment);
    EXPECT_EQ(connect_error(*set.first()).first,
              make_error_code(TransportError::interface_unavailable));
  }
}

TEST_F(OutboundFactoryTest, DnsOutboundComesFromTheHookOrRefuses) {
  // With no make_dns hook, a dns outbound still builds but refuses to connect with unsupported.
  const auto without = build(R"({"tag": "dns-out", "protocol": "dns"})");
  EXPECT_EQ(connect_error(*without.first()).first, make_error_code(TransportError::unsupported));

  std::vector<std::string> asked;
  auto stand_in = build(R"({"tag": "direct", "protocol": "freedom"})").first();
  OutboundEnvironment environment;
  // The hook is asked once, with the outbound's tag, and what it returns is used as the set's
  // entry itself.
  environment.make_dns = [&](const std::string& tag) {
    asked.push_back(tag);
    return stand_in;
  };
  const auto with = build(R"({"tag": "dns-out", "protocol": "dns"})", environment);
  EXPECT_EQ(with.first(), stand_in);
  EXPECT_EQ(asked, std::vector<std::string>{"dns-out"});
}

}  // namespace
}  // namespace zelmor::engine
