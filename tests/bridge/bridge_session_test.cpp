/*
 * Drives Bridge::handle directly over a FakeEngine, with the wall and monotonic clocks held in
 * fixture fields that each test moves by hand. Tests build a Bridge through makeBridge, send
 * Requests made by start or method, and check both the returned Result and the order of engine
 * methods FakeEngine recorded: a start calls stop, then convertShareLink, then run. The fixture
 * must outlive every bridge it makes, since the bridge's clocks and routing source read its
 * fields. The last tests cover decodeRequest's key-case tolerance and type checks, and the reply
 * shape that responseFor builds.
 */
#include "bridge_session.hpp"

#include <gtest/gtest.h>

#include <zelmor/engine/log.hpp>

#include "fake_engine.hpp"
#include "log_buffer.hpp"

namespace zelmor::bridge {
namespace {

using testing::FakeEngine;

// The host example.test:443 also serves as a marker: the log test checks it never appears in
// fetched log lines.
const std::string kLink =
    "vless://5c8ed3a4-2f0e-4d0b-9b0e-3a9d2c1b7e11@example.test:443?type=tcp&security=tls#n";
// Wall-clock time in milliseconds; start's default expiry is 60 seconds after it.
constexpr std::int64_t kNow = 1'800'000'000'000;

// A session over a fake engine and clocks the test moves by hand.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() { testing::convertToTls(engine_); }

  // The lambdas capture this, so every read of the clocks or routing data sees the fixture's
  // current fields; advancing monotonic_ moves the bridge's elapsed time.
  std::unique_ptr<Bridge> makeBridge() {
    ConfigurationSources sources{
        .engine = engine_.entry(),
        .convertLink = engine_.converter(),
        .routingData = [this]() -> const IranRoutingData& { return routing_; },
        .upstreamInterface = {}};
    // First function gives wall time in milliseconds, compared with expires_at_ms; second gives
    // the monotonic time behind elapsed_ms.
    BridgeClock clock{[this] { return wallMs_; }, [this] { return monotonic_; }};
    return std::make_unique<Bridge>(std::move(sources), std::move(clock));
  }

  // The default expiry is in the future so admission accepts the start unless a case overrides it.
  static Request start(std::string serverId = "srv-1", std::int64_t expires = kNow + 60'000) {
    return Request{.id = 7,
                   .method = "start",
                   .payload = kLink,
                   .serverId = std::move(serverId),
                   .expiresAtMs = expires,
                   .iranRouting = false};
  }
  // Only the method is set; every other field keeps Request's defaults.
  static Request method(std::string name) {
    Request request;
    request.method = std::move(name);
    return request;
  }

  // The snapshot reported whenever no tunnel runs: empty server_id, zero elapsed time, not ready.
  static Json disconnected() {
    return Json{{"bridge_version", 1},
                {"phase", "disconnected"},
                {"server_id", ""},
                {"elapsed_ms", 0},
                {"ready", false}};
  }

  FakeEngine engine_;
  // Empty routing data carrying the code IRAN_ROUTING_DATA_UNAVAILABLE, so any start asking for
  // domestic routing is refused with that code.
  IranRoutingData routing_{{}, {}, "IRAN_ROUTING_DATA_UNAVAILABLE"};
  std::int64_t wallMs_ = kNow;
  // Only differences from this value show up in elapsed_ms.
  std::chrono::steady_clock::time_point monotonic_{std::chrono::hours(1)};
};

TEST_F(BridgeTest, StartRunsTheEngineAndReportsConnected) {
  auto bridge = makeBridge();
  const auto result = bridge->handle(start());
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, (Json{{"bridge_version", 1},
                           {"phase", "connected"},
                           {"server_id", "srv-1"},
                           {"elapsed_ms", 0},
                           {"ready", true}}));
  // Even the first start calls stop before converting the link.
  EXPECT_EQ(engine_.methods(), (std::vector<std::string>{"stop", "convertShareLink", "run"}));
  // The third call is run; its config is a JSON string inside the payload, so it is parsed a
  // second time.
  const Json config = Json::parse(engine_.calls()[2].payload.at("config").get<std::string>());
  EXPECT_EQ(config.at("inbounds")[0].at("protocol"), "tun");

  // 2,500,900 microseconds is 2500.9 ms, and elapsed_ms reads 2500, so the value is truncated, not
  // rounded.
  monotonic_ += std::chrono::microseconds(2'500'900);
  const auto later = bridge->handle(method("snapshot"));
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later->at("elapsed_ms"), 2500);
}

TEST_F(BridgeTest, ExpiryAndServerIdLimits) {
  struct Case {
    std::string name;
    std::int64_t expires;
    std::size_t serverIdBytes;
    bool accepted;
  };
  // Expiry must be strictly after the wall clock (kNow refused, kNow + 1 accepted), zero counts as
  // expired, and a server id of 257 bytes fails with the same PROFILE_EXPIRED code as an expired
  // link.
  const Case cases[] = {
      {"expires now", kNow, 4, false},
      {"expires one millisecond later", kNow + 1, 4, true},
      {"already expired", kNow - 1, 4, false},
      {"no expiry", 0, 4, false},
      {"server id of 256 bytes", kNow + 1, 256, true},
      {"server id of 257 bytes", kNow + 1, 257, false},
  };
  for (const auto& c : cases) {
    auto bridge = makeBridge();
    const auto result = bridge->handle(start(std::string(c.serverIdBytes, 's'), c.expires));
    EXPECT_EQ(result.ok(), c.accepted) << c.name;
    // Code and state are checked only when the case was meant to fail and did.
    if (!c.accepted && !result.ok()) {
      EXPECT_EQ(result.error(), "PROFILE_EXPIRED") << c.name;
      EXPECT_EQ(bridge->snapshot(), disconnected()) << c.name;
    }
  }
}

TEST_F(BridgeTest, ARefusedStartAfterAConnectionLeavesItDisconnected) {
  auto bridge = makeBridge();
  ASSERT_TRUE(bridge->handle(start()).ok());
  Request refused = start("srv-2");
  // allowInsecure=1 makes admission refuse the link as INSECURE_PROFILE.
  refused.payload = "vless://u@host:443?allowInsecure=1";
  const auto result = bridge->handle(refused);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "INSECURE_PROFILE");
  EXPECT_EQ(bridge->snapshot(), disconnected());
  // The running engine was stopped before the new profile was looked at.
  EXPECT_EQ(engine_.methods(),
            (std::vector<std::string>{"stop", "convertShareLink", "run", "stop"}));
}

TEST_F(BridgeTest, AFailedRunStopsAgainAndReportsTheTunnelCode) {
  // The failure kind routeConflict comes back to the app as TUN_ROUTE_CONFLICT, and the bridge
  // calls stop once more after the failed run.
  engine_.on("run", [](const Json&) {
    return FakeEngine::runFailure("add route: file exists", "routeConflict");
  });
  auto bridge = makeBridge();
  const auto result = bridge->handle(start());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "TUN_ROUTE_CONFLICT");
  EXPECT_EQ(engine_.methods(),
            (std::vector<std::string>{"stop", "convertShareLink", "run", "stop"}));
  EXPECT_EQ(bridge->snapshot(), disconnected());
}

// A session with secrets in every input, over an engine that even quotes them in its error
// text: the lines the app fetches with "log" say what failed and carry none of them.
TEST_F(BridgeTest, LogLinesReachTheAppWithoutSecrets) {
  // The user id inside kLink, which must not appear in any log line.
  const std::string user = "5c8ed3a4-2f0e-4d0b-9b0e-3a9d2c1b7e11";
  engine_.on("run", [](const Json&) {
    return FakeEngine::runFailure(
        "cannot start " + kLink + " for " + "5c8ed3a4-2f0e-4d0b-9b0e-3a9d2c1b7e11",
        "permissionDenied");
  });
  // Engine log lines go to processLog, and take() empties it first so only this test's lines are
  // checked.
  engine::log::set_sink(processLog().sink());
  (void)processLog().take();
  auto bridge = makeBridge();
  EXPECT_EQ(bridge->handle(start()).error(), "TUN_PERMISSION_DENIED");
  Request broken = start();
  // Appending "%zz" makes a malformed percent escape, so conversion fails with PROFILE_INVALID and
  // the log says "percent escape".
  broken.payload = kLink + "%zz";
  EXPECT_EQ(bridge->handle(broken).error(), "PROFILE_INVALID");
  const auto log = bridge->handle(method("log"));
  // The sink is reset before the assertions, so a failing one cannot leave it set for later tests.
  engine::log::set_sink({});
  ASSERT_TRUE(log.ok());
  const std::string text = log->dump();
  EXPECT_EQ(text.find(user), std::string::npos) << text;
  EXPECT_EQ(text.find("example.test:443"), std::string::npos) << text;
  EXPECT_NE(text.find("TUN_PERMISSION_DENIED"), std::string::npos) << text;
  EXPECT_NE(text.find("PROFILE_INVALID"), std::string::npos) << text;
  EXPECT_NE(text.find("percent escape"), std::string::npos) << text;
  EXPECT_EQ(log->at("dropped"), 0);
  // Fetched lines are gone.
  EXPECT_EQ(bridge->handle(method("log"))->at("lines"), Json::array());
}

TEST_F(BridgeTest, DomesticRoutingFailureRefusesTheStart) {
  auto bridge = makeBridge();
  Request request = start();
  request.iranRouting = true;
  const auto result = bridge->handle(request);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "IRAN_ROUTING_DATA_UNAVAILABLE");
  // The routing check comes after conversion and before run, so the engine never runs.
  EXPECT_EQ(engine_.methods(), (std::vector<std::string>{"stop", "convertShareLink"}));
}

TEST_F(BridgeTest, StopSnapshotAndUnknownMethods) {
  auto bridge = makeBridge();
  const auto stopped = bridge->handle(method("stop"));
  ASSERT_TRUE(stopped.ok());
  EXPECT_EQ(*stopped, disconnected());
  // Method names must match exactly: changed case, a trailing space, the empty name and unknown
  // names are all refused.
  for (const char* name : {"Start", "STOP", "snapshot ", "", "restart"}) {
    const auto result = bridge->handle(method(name));
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_EQ(result.error(), "METHOD_UNSUPPORTED") << name;
  }
  ASSERT_TRUE(bridge->handle(start()).ok());
  const auto afterStop = bridge->handle(method("stop"));
  ASSERT_TRUE(afterStop.ok());
  EXPECT_EQ(*afterStop, disconnected());
}

TEST_F(BridgeTest, TheEngineIsStoppedWhenTheSessionEnds) {
  {
    auto bridge = makeBridge();
    ASSERT_TRUE(bridge->handle(start()).ok());
  }
  // Destroying a bridge after a successful start ends with an engine stop.
  EXPECT_EQ(engine_.methods().back(), "stop");
}

TEST(DecodeRequest, ReadsFieldsInAnyCaseAndRefusesWrongTypes) {
  // Keys match in any case, and the unknown "timeout" key is ignored rather than refused.
  const auto full = decodeRequest(
      R"({"ID": 9, "Method": "start", "PAYLOAD": "vless://x", "server_ID": "s",
          "expires_at_ms": 1800000000000, "Iran_Routing": true, "timeout": 5})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->id, 9);
  EXPECT_EQ(full->method, "start");
  EXPECT_EQ(full->payload, "vless://x");
  EXPECT_EQ(full->serverId, "s");
  EXPECT_EQ(full->expiresAtMs, 1800000000000);
  EXPECT_TRUE(full->iranRouting);

  const auto empty = decodeRequest(R"({"method": "snapshot"})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->id, 0);
  EXPECT_EQ(empty->expiresAtMs, 0);
  EXPECT_FALSE(empty->iranRouting);

  // Refused: wrong types, a fractional id, 2^63 (one past the int64 range), two objects on one
  // line, and an unterminated object.
  const char* refused[] = {
      "",
      "not json",
      "[1]",
      "\"start\"",
      R"({"id": "1"})",
      R"({"id": 1.5})",
      R"({"id": 9223372036854775808})",
      R"({"method": 3})",
      R"({"expires_at_ms": "1"})",
      R"({"iran_routing": 1})",
      R"({"id": 1} {"id": 2})",
      R"({"id": 1)",
  };
  for (const char* line : refused) EXPECT_FALSE(decodeRequest(line).has_value()) << line;
}

TEST(ResponseFor, CarriesErrorOnlyOnFailure) {
  // The error member appears only on failure, and then data is null.
  EXPECT_EQ(responseFor(3, Result<Json>(Json{{"phase", "connected"}})),
            (Json{{"id", 3}, {"data", {{"phase", "connected"}}}}));
  EXPECT_EQ(responseFor(0, Result<Json>(Failure{"METHOD_UNSUPPORTED"})),
            (Json{{"id", 0}, {"data", nullptr}, {"error", "METHOD_UNSUPPORTED"}}));
}

}  // namespace
}  // namespace zelmor::bridge
