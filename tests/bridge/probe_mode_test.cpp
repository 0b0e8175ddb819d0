/*
 * Tests probe mode: which replies count as a passed probe for each kind, the endpoint each kind
 * uses, how a list of share links becomes one latency batch through the engine, and how probe
 * input and output lines are decoded and written. The fixture's fake engine converts each link
 * into a TLS outbound addressed at the link's host and answers latency batches by that host. It
 * also counts the batches, so a test can see how many engine calls a set of links cost.
 */
#include "probe_mode.hpp"

#include <gtest/gtest.h>

#include "fake_engine.hpp"

namespace zelmor::bridge {
namespace {

using testing::FakeEngine;

// A TLS link on port 443 in which only the host varies; the fake engine keys its answers on that
// host.
std::string linkTo(std::string_view host) {
  return "vless://5c8ed3a4-2f0e-4d0b-9b0e-3a9d2c1b7e11@" + std::string(host) +
         ":443?type=tcp&security=tls#n";
}

TEST(AcceptedProbe, ChecksDelayAndBodyByKind) {
  struct Case {
    std::string name;
    bool success;
    std::int64_t delay;
    std::optional<std::string> body;
    std::int64_t kind;
    bool accepted;
  };
  // A kind 2 body passes here when it has a nonempty ip line and a nonempty colo line; the other
  // lines are ignored.
  const std::string trace = "fl=1\nh=www.cloudflare.com\nip=203.0.113.9\nts=1\ncolo=FRA\n";
  // Kind 0 needs exactly success after white space is trimmed at both ends, with the same case.
  // Kind 1 needs a line that starts, after leading white space, with user-agent in any case, so a
  // commented or mid-line mention fails. Delays pass only from 0 to 9999, and a failed probe or a
  // missing body fails.
  const Case cases[] = {
      {"success body", true, 120, "success", 0, true},
      {"success with line feed", true, 120, "success\n", 0, true},
      {"surrounding white space", true, 120, " \r\n success \t", 0, true},
      {"wrong case", true, 120, "Success", 0, false},
      {"longer text", true, 120, "success!", 0, false},
      {"no body", true, 120, std::nullopt, 0, false},
      {"not successful", false, 120, "success", 0, false},
      {"delay 9999", true, 9999, "success", 0, true},
      {"delay 10000", true, 10000, "success", 0, false},
      {"delay 0", true, 0, "success", 0, true},
      {"negative delay", true, -5, "success", 0, false},
      {"robots", true, 80, "# comment\n\t  User-Agent: *\nDisallow: /search", 1, true},
      {"robots lower case", true, 80, "user-agent:*", 1, true},
      {"robots without agent line", true, 80, "Disallow: /\n# user-agent: x", 1, false},
      {"robots agent inside a line", true, 80, "x User-agent: *", 1, false},
      {"trace", true, 50, trace, 2, true},
      {"trace with carriage returns", true, 50, "ip=1.2.3.4\r\ncolo=AMS\r\n", 2, true},
      {"trace without colo", true, 50, "ip=203.0.113.9\nloc=DE", 2, false},
      {"trace with empty ip", true, 50, "ip=\ncolo=FRA", 2, false},
      {"trace with empty colo", true, 50, "ip=1.2.3.4\ncolo=\r\n", 2, false},
      {"unknown kind", true, 50, "success", 3, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acceptedProbe(c.success, c.delay, c.body, c.kind), c.accepted) << c.name;
  }
}

// Kind 1 waits 8 seconds, and kinds 0 and 2 wait 5. Any other kind, negative ones included, has no
// endpoint.
TEST(ProbeEndpoint, KnowsThreeKinds) {
  EXPECT_EQ(probeEndpoint(0)->url, "http://detectportal.firefox.com/success.txt");
  EXPECT_EQ(probeEndpoint(0)->timeout, std::chrono::seconds(5));
  EXPECT_EQ(probeEndpoint(1)->url, "https://www.google.com/robots.txt");
  EXPECT_EQ(probeEndpoint(1)->timeout, std::chrono::seconds(8));
  EXPECT_EQ(probeEndpoint(2)->url, "https://www.cloudflare.com/cdn-cgi/trace");
  EXPECT_EQ(probeEndpoint(2)->timeout, std::chrono::seconds(5));
  EXPECT_FALSE(probeEndpoint(3).has_value());
  EXPECT_FALSE(probeEndpoint(-1).has_value());
}

// A probe-mode setup whose engine measures each configuration by the host in its link:
// "fast.test" 40 ms, "slow.test" 900 ms, "dead.test" a failed probe, and "broken.test" a
// configuration the engine refuses to load (the whole batch fails).
class ProbesWithKindTest : public ::testing::Test {
 protected:
  ProbesWithKindTest() {
    // Copies the parsed host into the outbound's address, so the latency handler can tell the
    // configurations apart.
    engine_.on("convertShareLink", [](const Json& payload) {
      Json outbound = FakeEngine::vlessOutbound(FakeEngine::tlsStream());
      outbound["settings"]["address"] = payload.at("host");
      return FakeEngine::success(Json{{"outbounds", Json::array({outbound})}});
    });
    // Each call counts as one batch, and a broken.test entry fails the whole batch. Dead entries
    // report delay 10000 and no body, while the others carry body_, so tests can change what the
    // probe reads.
    engine_.on("testLatency", [this](const Json& payload) {
      ++batches_;
      Json results = Json::array();
      for (const auto& entry : payload.at("configs")) {
        const Json config = Json::parse(entry.at("config").get<std::string>());
        const std::string host = config.at("outbounds")[0].at("settings").at("address");
        if (host == "broken.test") return FakeEngine::failure("cannot load config");
        const bool dead = host == "dead.test";
        results.push_back(Json{{"success", !dead},
                               {"delay", dead ? 10000 : (host == "fast.test" ? 40 : 900)},
                               {"locationJson", dead ? Json() : Json(body_)}});
      }
      return FakeEngine::success(Json{{"results", results}});
    });
  }

  // The upstream lambda reads upstream_ on each call, so changing it between probes takes effect.
  ConfigurationSources sources() {
    return ConfigurationSources{.engine = engine_.entry(),
                                .convertLink = engine_.converter(),
                                .routingData = {},
                                .upstreamInterface = [this] { return upstream_; }};
  }

  FakeEngine engine_;
  std::string upstream_ = "eth0";
  std::string body_ = "success\n";
  int batches_ = 0;
};

TEST_F(ProbesWithKindTest, MeasuresEveryAdmittedPayloadInOneBatch) {
  const auto delays = probesWithKind(
      {linkTo("fast.test"), "ss://not-vless", linkTo("slow.test"), linkTo("dead.test")}, 0,
      sources());
  // The ss link is refused at admission and gets -1 without entering the batch, which holds three
  // configs. dead.test is measured but fails its probe, so it also gets -1, and the delays keep
  // the input order.
  EXPECT_EQ(delays, (std::vector<std::int64_t>{40, -1, 900, -1}));
  EXPECT_EQ(batches_, 1);
  const Json& payload = engine_.calls().back().payload;
  // Both the probe URL and the location URL are the kind 0 endpoint, and the timeout is that
  // endpoint's 5 seconds.
  EXPECT_EQ(payload.at("url"), "http://detectportal.firefox.com/success.txt");
  EXPECT_EQ(payload.at("locationUrl"), "http://detectportal.firefox.com/success.txt");
  EXPECT_EQ(payload.at("timeout"), 5);
  ASSERT_EQ(payload.at("configs").size(), 3u);
  EXPECT_EQ(payload.at("configs")[0].at("outboundTag"), "proxy");
  const Json config = Json::parse(payload.at("configs")[0].at("config").get<std::string>());
  // Each config binds its proxy outbound to the upstream interface through sockopt.
  EXPECT_EQ(config.at("outbounds")[0].at("streamSettings").at("sockopt"),
            (Json{{"interface", "eth0"}}));
}

TEST_F(ProbesWithKindTest, AFailedBatchFallsBackToOneEntryAtATime) {
  const auto delays = probesWithKind(
      {linkTo("fast.test"), linkTo("broken.test"), linkTo("slow.test")}, 0, sources());
  EXPECT_EQ(delays, (std::vector<std::int64_t>{40, -1, 900}));
  // Four batches in all: the three-entry batch fails on broken.test, and then each link is tried
  // alone. broken.test fails again and gets -1, while the others keep their delays.
  EXPECT_EQ(batches_, 4);
}

TEST_F(ProbesWithKindTest, AWrongBodyFailsTheProbe) {
  // The fake reports a successful 40 ms probe, so only the body check can turn the result into -1.
  body_ = "Success";
  EXPECT_EQ(probesWithKind({linkTo("fast.test")}, 0, sources()), (std::vector<std::int64_t>{-1}));
  body_ = "ip=1.2.3.4\nloc=DE";
  EXPECT_EQ(probesWithKind({linkTo("fast.test")}, 2, sources()), (std::vector<std::int64_t>{-1}));
  body_ = "ip=1.2.3.4\ncolo=FRA";
  EXPECT_EQ(probesWithKind({linkTo("fast.test")}, 2, sources()), (std::vector<std::int64_t>{40}));
  EXPECT_EQ(engine_.calls().back().payload.at("url"), "https://www.cloudflare.com/cdn-cgi/trace");
}

TEST_F(ProbesWithKindTest, NothingIsMeasuredWithoutAKindUpstreamOrRoom) {
  struct Case {
    std::string name;
    std::vector<std::string> payloads;
    std::int64_t kind;
    std::string upstream;
  };
  const std::vector<std::string> six(6, linkTo("fast.test"));
  // An unknown kind, an empty upstream interface or more than five payloads each give -1 for every
  // payload without a single batch, and an empty list gives an empty result.
  const Case cases[] = {
      {"kind 3", {linkTo("fast.test"), linkTo("slow.test")}, 3, "eth0"},
      {"kind -1", {linkTo("fast.test")}, -1, "eth0"},
      {"no upstream interface", {linkTo("fast.test"), linkTo("slow.test")}, 0, ""},
      {"six payloads", six, 0, "eth0"},
  };
  for (const auto& c : cases) {
    upstream_ = c.upstream;
    batches_ = 0;
    const auto delays = probesWithKind(c.payloads, c.kind, sources());
    EXPECT_EQ(delays, std::vector<std::int64_t>(c.payloads.size(), -1)) << c.name;
    EXPECT_EQ(batches_, 0) << c.name;
  }
  EXPECT_TRUE(probesWithKind({}, 0, sources()).empty());
}

TEST(ProbeBatch, RefusesAResultCountMismatch) {
  FakeEngine engine;
  engine.on("testLatency", [](const Json&) {
    return FakeEngine::success(Json{{"results", Json::array()}});
  });
  // One config is sent and no results come back, so the batch is refused rather than pairing
  // results with configs.
  const auto result = probeBatch(Json::array({Json{{"config", "{}"}}}), 0, engine.entry());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "probe result count mismatch");
}

TEST(DecodeProbeInput, AcceptsTheShapeAndRefusesTheRest) {
  // Keys are read regardless of case, so Payloads and PROOF_KIND are recognised, while unknown
  // keys such as timeout_seconds are ignored.
  const auto input =
      decodeProbeInput(R"({"Payloads": ["a", "b"], "PROOF_KIND": 2, "timeout_seconds": 8})");
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->payloads, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(input->proofKind, 2);
  // An empty object decodes to no payloads and kind 0.
  const auto defaults = decodeProbeInput("{}");
  ASSERT_TRUE(defaults.has_value());
  EXPECT_TRUE(defaults->payloads.empty());
  EXPECT_EQ(defaults->proofKind, 0);
  EXPECT_TRUE(decodeProbeInput(R"({"payloads": ["1","2","3","4","5"]})").has_value());

  // Refused inputs: empty or non-object text, six payloads, payloads that are not a list of
  // strings, a proof kind given as text or as a fraction, and truncated JSON.
  const char* refused[] = {
      "",
      "payloads",
      "[]",
      R"({"payloads": ["1","2","3","4","5","6"]})",
      R"({"payloads": "vless://x"})",
      R"({"payloads": [1]})",
      R"({"proof_kind": "1"})",
      R"({"proof_kind": 1.5})",
      R"({"payloads": [)",
  };
  for (const char* text : refused) EXPECT_FALSE(decodeProbeInput(text).has_value()) << text;

  // Only the first 400000 bytes count: an object that ends later does not decode.
  const std::string head = R"({"payloads": [], "pad": ")";
  // The pad is sized so the whole text is exactly 400000 bytes in the first call and 400001 in the
  // second.
  const std::string tail = R"("})";
  EXPECT_TRUE(decodeProbeInput(head + std::string(400000 - head.size() - tail.size(), 'x') + tail)
                  .has_value());
  EXPECT_FALSE(decodeProbeInput(head + std::string(400001 - head.size() - tail.size(), 'x') + tail)
                   .has_value());
}

TEST(ProbeOutputLine, IsOneJsonLine) {
  // Delays are written compactly in input order, with -1 kept as it is and the line ending in a
  // newline.
  EXPECT_EQ(probeOutputLine({}), "{\"delays\":[]}\n");
  EXPECT_EQ(probeOutputLine({40, -1, 9999}), "{\"delays\":[40,-1,9999]}\n");
}

}  // namespace
}  // namespace zelmor::bridge
