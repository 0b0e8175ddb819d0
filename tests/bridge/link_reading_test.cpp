// One reading of a share link, with the real engine's conversion: admission, the fragment rule and
// the conversion decide on the same parsed form, so what admission read is what the outbound
// carries, and a link the parser refuses never reaches the engine.
#include <gtest/gtest.h>
#include <zelmor/engine/engine.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "configuration_builder.hpp"

namespace zelmor::bridge {
namespace {

const std::string kUser = "b831381d-6324-4d53-ad4f-8cda48b30811";

std::string link(std::string_view authority, std::string_view query) {
  return "vless://" + kUser + "@" + std::string(authority) + "?" + std::string(query) + "#node";
}

struct Case {
  std::string name;
  std::string link;
  std::optional<std::string> code;  // none: admitted
  int conversions;                  // how often the engine converted
  // Values of the proxy outbound by JSON pointer, as admission read them from the link.
  std::vector<std::pair<std::string, Json>> expected = {};
  bool fragment = false;
};

TEST(LinkReading, AdmitsAndConvertsFromOneParse) {
  const Case cases[] = {
      {"tls over websocket",
       link("example.com:443", "type=ws&security=tls&path=%2Fws&sni=a.test"),
       std::nullopt,
       1,
       {{"/settings/address", "example.com"},
        {"/settings/port", 443},
        {"/settings/id", kUser},
        {"/streamSettings/wsSettings/path", "/ws"},
        {"/streamSettings/tlsSettings/serverName", "a.test"}}},
      // The engine writes the value admission decoded, not a decoding of its own.
      {"escaped plus in a path",
       link("example.com:443", "type=ws&security=tls&path=%2Fa%2Bb"),
       std::nullopt,
       1,
       {{"/streamSettings/wsSettings/path", "/a+b"}}},
      // '+' is a space to both readers: the engine refuses the path instead of reading a plus.
      {"plus in a path", link("example.com:443", "type=ws&security=tls&path=/a+b"),
       "CORE_OPERATION_FAILED", 1},
      {"escaped fragment setting",
       link("example.com:443", "security=tls&fragment=100%2C10%2Ctlshello"),
       std::nullopt,
       1,
       {{"/streamSettings/security", "tls"}},
       true},
      {"plain xhttp on port 80",
       link("192.0.2.7:80", "type=xhttp&security=none"),
       std::nullopt,
       1,
       {{"/streamSettings/network", "xhttp"}, {"/settings/port", 80}}},
      {"raw space in a value", link("example.com:443", "security=tls&sni=a b"), "PROFILE_INVALID",
       0},
      {"raw UTF-8 in a value", link("example.com:443", "security=tls&sni=\xc3\xa9"),
       "PROFILE_INVALID", 0},
      {"unbracketed IPv6 address", link("2001:db8::1:443", "security=tls"), "PROFILE_INVALID", 0},
      {"insecure flag", link("example.com:443", "security=tls&allowInsecure=1"), "INSECURE_PROFILE",
       0},
      {"escaped control byte", link("example.com:443", "security=tls&sni=a%0Ab"),
       "CORE_OPERATION_FAILED", 1},
      {"no port", "vless://" + kUser + "@example.com?security=tls", "CORE_OPERATION_FAILED", 1},
      {"plain on another port", link("192.0.2.7:8080", "type=xhttp&security=none"),
       "ENCRYPTION_REQUIRED", 1},
  };
  for (const auto& c : cases) {
    int conversions = 0;
    const ConfigurationSources sources{.engine = {},
                                       .convertLink =
                                           [&conversions](const ShareLink& parsed) {
                                             ++conversions;
                                             return engine::convert_share_link(parsed);
                                           },
                                       .routingData = {},
                                       .upstreamInterface = [] { return std::string("eth0"); }};
    const auto config = configuration(c.link, ConfigurationMode::probe, sources);
    EXPECT_EQ(conversions, c.conversions) << c.name;
    EXPECT_EQ(config.ok(), !c.code) << c.name;
    if (!config.ok()) {
      if (c.code) {
        EXPECT_EQ(config.error(), *c.code) << c.name;
      }
      continue;
    }
    const Json outbounds = Json::parse(*config).at("outbounds");
    const Json& proxy = outbounds.at(0);
    for (const auto& [pointer, value] : c.expected) {
      const Json::json_pointer where(pointer);
      ASSERT_TRUE(proxy.contains(where)) << c.name << " " << pointer;
      EXPECT_EQ(proxy[where], value) << c.name << " " << pointer;
    }
    EXPECT_EQ(outbounds.size(), c.fragment ? 2u : 1u) << c.name;
  }
}

}  // namespace
}  // namespace zelmor::bridge
