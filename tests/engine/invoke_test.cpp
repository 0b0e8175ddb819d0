/*
 * Tests EngineService::invoke. It takes a JSON request of apiVersion, method and payload, and
 * returns a reply of success, error and data, plus a code when a run fails to start. Starting an
 * engine and testing latency go through the EngineHooks the service is built with. The fixture's
 * hooks count starts and stops in a Recorder and make up latency results; an empty EngineHooks
 * shows how a method behaves with no hook. Cases cover malformed requests, share link conversion,
 * the run and stop lifecycle, how start failures are classed, latency payloads and results, the
 * process-level entry points, and parse_http_url.
 */
#include "api/engine_service.hpp"
#include "api/http_url.hpp"
#include "system/route_error.hpp"
#include "zelmor/engine/engine.hpp"
#include "zelmor/version.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace zelmor::engine::api {
namespace {

using nlohmann::json;

const std::string kLink =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?security=tls&type=ws#label";

// The config travels as JSON text: RefusesMalformedEnvelopes shows that an object in
// payload.config is refused. The outbound's tag is what a latency entry's outboundTag must name.
std::string probe_config(const std::string& tag = "proxy") {
  return json{{"outbounds",
               {{{"tag", tag},
                 {"protocol", "vless"},
                 {"settings",
                  {{"address", "example.com"},
                   {"port", 443},
                   {"id", "b831381d-6324-4d53-ad4f-8cda48b30811"}}},
                 {"streamSettings", {{"network", "ws"}, {"security", "tls"}}}}}}}
      .dump();
}

std::string envelope(std::string_view method, json payload) {
  return json{{"apiVersion", 3}, {"method", method}, {"payload", std::move(payload)}}.dump();
}

// A reply must always be a JSON object with exactly these three members, and a failed start's
// reply its typed cause besides.
json decode_reply(const std::string& reply) {
  // json::parse throws on a reply that is not JSON, which fails the test at that point.
  const json decoded = json::parse(reply);
  EXPECT_TRUE(decoded.is_object());
  EXPECT_TRUE(decoded["success"].is_boolean());
  EXPECT_TRUE(decoded["error"].is_string());
  EXPECT_TRUE(decoded.contains("data"));
  EXPECT_EQ(decoded.size(), decoded.contains("code") ? 4u : 3u);
  if (decoded.contains("code")) {
    EXPECT_FALSE(decoded["success"].get<bool>());
  }
  return decoded;
}

// Records what the engine asked of its parts.
struct Recorder {
  int starts = 0;
  int stops = 0;
  std::vector<LatencyRequest> latency_requests;
};

class FakeInstance : public RunningInstance {
 public:
  // Holds a reference, so the Recorder must outlive every instance the service still owns.
  explicit FakeInstance(Recorder& recorder) : recorder_(recorder) {}
  // Each stop the service makes on its running instance is counted here.
  void stop() override { ++recorder_.stops; }

 private:
  Recorder& recorder_;
};

class EngineServiceTest : public testing::Test {
 protected:
  EngineHooks working_hooks() {
    EngineHooks hooks;
    hooks.start = [this](config::Config config) -> std::unique_ptr<RunningInstance> {
      // RunRefusesBadConfigurationsBeforeStarting shows that a config with no outbounds is refused
      // before start, so none should reach this hook.
      EXPECT_FALSE(config.outbounds.empty());
      ++recorder_.starts;
      return std::make_unique<FakeInstance>(recorder_);
    };
    hooks.test_latency = [this](const LatencyRequest& request) {
      recorder_.latency_requests.push_back(request);
      std::vector<LatencyResult> results;
      // Even-indexed targets succeed with a delay of 100 plus their index and a location; odd ones
      // fail with 10000 and no location. Three targets therefore give 100, 10000 and 102.
      for (std::size_t i = 0; i < request.targets.size(); ++i) {
        LatencyResult result;
        result.success = i % 2 == 0;
        result.delay_ms = result.success ? 100 + static_cast<std::int64_t>(i) : 10000;
        if (result.success) result.location_json = R"({"country":"NL"})";
        results.push_back(result);
      }
      return results;
    };
    return hooks;
  }

  // Wraps the payload in a version-3 request and checks the reply's shape before returning it.
  json call(EngineService& service, std::string_view method, json payload) {
    return decode_reply(service.invoke(envelope(method, std::move(payload))));
  }

  Recorder recorder_;
};

TEST_F(EngineServiceTest, RefusesMalformedEnvelopes) {
  EngineService service(working_hooks());
  // Each pair is a raw request and a fragment its error text must contain. apiVersion must be the
  // number 3, not a string. Unknown keys are refused both in the request and in the payload.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not valid JSON"},
      {"not json", "not valid JSON"},
      {"[]", "must be a JSON object"},
      {R"({"apiVersion": 2, "method": "stop", "payload": {}})", "apiVersion"},
      {R"({"apiVersion": "3", "method": "stop", "payload": {}})", "apiVersion"},
      {R"({"method": "stop", "payload": {}})", R"("request.apiVersion" is required)"},
      {R"({"apiVersion": 3, "payload": {}})", R"("request.method" is required)"},
      {R"({"apiVersion": 3, "method": 5, "payload": {}})", R"("request.method" must be a string)"},
      {R"({"apiVersion": 3, "method": "stop"})", R"("request.payload" is required)"},
      {R"({"apiVersion": 3, "method": "stop", "payload": []})", "must be an object"},
      {R"({"apiVersion": 3, "method": "frobnicate", "payload": {}})", "unknown method"},
      {R"({"apiVersion": 3, "method": "stop", "payload": {}, "id": 1})",
       R"(unknown key "request.id")"},
      {R"({"apiVersion": 3, "method": "stop", "payload": {"force": true}})",
       R"(unknown key "payload.force")"},
      {R"({"apiVersion": 3, "method": "convertShareLink", "payload": {}})",
       R"("payload.text" is required)"},
      {R"({"apiVersion": 3, "method": "convertShareLink", "payload": {"text": 5}})",
       R"("payload.text" must be a string)"},
      {R"({"apiVersion": 3, "method": "run", "payload": {"config": {}}})",
       R"("payload.config" must be a string)"},
  };
  for (const auto& [request, expected] : cases) {
    SCOPED_TRACE(request);
    const auto reply = decode_reply(service.invoke(request));
    EXPECT_FALSE(reply["success"].get<bool>());
    EXPECT_TRUE(reply["data"].is_null());
    EXPECT_NE(reply["error"].get<std::string>().find(expected), std::string::npos)
        << reply["error"];
  }
  // No malformed request may reach the start hook.
  EXPECT_EQ(recorder_.starts, 0);
}

TEST_F(EngineServiceTest, ConvertsShareLinks) {
  // Conversion uses no hook, so an empty EngineHooks is enough.
  EngineService service(EngineHooks{});
  const auto reply = call(service, "convertShareLink", {{"text", kLink}});
  ASSERT_TRUE(reply["success"].get<bool>()) << reply["error"];
  EXPECT_EQ(reply["error"], "");
  ASSERT_EQ(reply["data"]["outbounds"].size(), 1u);
  EXPECT_EQ(reply["data"]["outbounds"][0]["streamSettings"]["network"], "ws");

  // Only vless links are accepted, and the error names that scheme.
  const auto refused = call(service, "convertShareLink", {{"text", "vmess://abc"}});
  EXPECT_FALSE(refused["success"].get<bool>());
  EXPECT_NE(refused["error"].get<std::string>().find("vless://"), std::string::npos);

  // A link parsed by the caller converts to the same answer as its text.
  const auto parsed = parse_share_link(kLink);
  ASSERT_TRUE(parsed.has_value());
  // The static converter and invoke must give identical replies for the same link.
  EXPECT_EQ(decode_reply(EngineService::convert_share_link(*parsed)), reply);
}

TEST_F(EngineServiceTest, RunFailsHonestlyWithoutATunnel) {
  EngineService service(EngineHooks{});
  const auto reply = call(service, "run", {{"config", probe_config()}});
  EXPECT_FALSE(reply["success"].get<bool>());
  EXPECT_EQ(reply["error"], "tunnel inbound is not available on this build");
  // With no start hook, run fails with a fixed text, and stop still succeeds because nothing is
  // running.
  EXPECT_TRUE(call(service, "stop", json::object())["success"].get<bool>());
}

TEST_F(EngineServiceTest, RunsOneEngineAndStopsIt) {
  EngineService service(working_hooks());
  // Stopping when nothing runs succeeds without calling any instance.
  EXPECT_TRUE(call(service, "stop", json::object())["success"].get<bool>());  // nothing runs
  EXPECT_EQ(recorder_.stops, 0);

  const auto started = call(service, "run", {{"config", probe_config()}});
  ASSERT_TRUE(started["success"].get<bool>()) << started["error"];
  EXPECT_TRUE(started["data"].is_null());

  // Only one engine may run at a time: a second run is refused and start is not called again.
  const auto second = call(service, "run", {{"config", probe_config()}});
  EXPECT_FALSE(second["success"].get<bool>());
  EXPECT_NE(second["error"].get<std::string>().find("already running"), std::string::npos);
  EXPECT_EQ(recorder_.starts, 1);

  // A latency test is refused while an engine runs, before the hook is reached.
  const auto probe = call(service, "testLatency",
                          {{"configs", {{{"config", probe_config()}, {"outboundTag", "proxy"}}}},
                           {"timeout", 5},
                           {"url", "http://127.0.0.1/"},
                           {"locationUrl", "http://127.0.0.1/"}});
  EXPECT_FALSE(probe["success"].get<bool>());
  EXPECT_TRUE(recorder_.latency_requests.empty());

  EXPECT_TRUE(call(service, "stop", json::object())["success"].get<bool>());
  EXPECT_EQ(recorder_.stops, 1);
  // A second stop is a successful no-op, because the instance was already stopped.
  EXPECT_TRUE(call(service, "stop", json::object())["success"].get<bool>());
  EXPECT_EQ(recorder_.stops, 1);

  // Once stopped, run can start a fresh instance.
  EXPECT_TRUE(call(service, "run", {{"config", probe_config()}})["success"].get<bool>());
  EXPECT_EQ(recorder_.starts, 2);
}

TEST_F(EngineServiceTest, StopsARunningEngineWhenDestroyed) {
  {
    EngineService service(working_hooks());
    ASSERT_TRUE(call(service, "run", {{"config", probe_config()}})["success"].get<bool>());
  }
  // Destroying the service stops its running instance exactly once.
  EXPECT_EQ(recorder_.stops, 1);
}

TEST_F(EngineServiceTest, RunRefusesBadConfigurationsBeforeStarting) {
  EngineService service(working_hooks());
  // Extra keys or an empty outbounds list are refused with a "configuration: " prefix, and start
  // is never called.
  const auto reply = call(service, "run", {{"config", R"({"outbounds": [], "extra": 1})"}});
  EXPECT_FALSE(reply["success"].get<bool>());
  // rfind at position 0 can only match at the start, so this checks the prefix.
  EXPECT_EQ(reply["error"].get<std::string>().rfind("configuration: ", 0), 0u) << reply["error"];
  EXPECT_EQ(recorder_.starts, 0);
}

TEST_F(EngineServiceTest, RunPassesStartErrorsThrough) {
  EngineHooks hooks;
  hooks.start = [](config::Config) -> std::unique_ptr<RunningInstance> {
    // The message ends in a byte that is not valid UTF-8. The reply must still parse as JSON and
    // keep the readable text.
    throw std::runtime_error("failed to add system route: file exists \xff");
  };
  EngineService service(std::move(hooks));
  const auto reply = call(service, "run", {{"config", probe_config()}});
  EXPECT_FALSE(reply["success"].get<bool>());
  EXPECT_NE(reply["error"].get<std::string>().find("failed to add system route: file exists"),
            std::string::npos);
  // A plain error names no cause the engine knows.
  EXPECT_EQ(reply["code"], "startFailed");
  // The failed start left nothing running.
  EXPECT_TRUE(call(service, "stop", json::object())["success"].get<bool>());
}

// The cause travels as a code, whatever the text says: a programme must not read texts.
TEST_F(EngineServiceTest, RunFailuresCarryTheirTypedCause) {
  // Builds generic-category error codes from errno values.
  const auto code = [](int value) { return std::error_code(value, std::generic_category()); };
  struct Case {
    std::string name;
    std::exception_ptr failure;
    std::string cause;
  };
  // RouteError with EEXIST, ENETUNREACH and EPERM must give routeConflict, routeFailed and
  // permissionDenied. A system_error with EACCES also gives permissionDenied. A runtime_error
  // whose text mentions "file exists", and a system_error with ENODEV, both give startFailed.
  const Case cases[] = {
      {"route taken", std::make_exception_ptr(system::RouteError(code(EEXIST), true, "a")),
       "routeConflict"},
      {"route refused", std::make_exception_ptr(system::RouteError(code(ENETUNREACH), false, "b")),
       "routeFailed"},
      {"route not permitted", std::make_exception_ptr(system::RouteError(code(EPERM), false, "c")),
       "permissionDenied"},
      {"adapter not permitted", std::make_exception_ptr(std::system_error(code(EACCES), "d")),
       "permissionDenied"},
      {"file exists in a text only",
       std::make_exception_ptr(std::runtime_error("route: file exists")), "startFailed"},
      {"other system error", std::make_exception_ptr(std::system_error(code(ENODEV), "e")),
       "startFailed"},
  };
  for (const auto& c : cases) {
    EngineHooks hooks;
    // c is captured by reference, and it outlives the service built in the same iteration.
    hooks.start = [&c](config::Config) -> std::unique_ptr<RunningInstance> {
      std::rethrow_exception(c.failure);
    };
    EngineService service(std::move(hooks));
    const auto reply = call(service, "run", {{"config", probe_config()}});
    EXPECT_FALSE(reply["success"].get<bool>()) << c.name;
    EXPECT_EQ(reply["code"], c.cause) << c.name;
  }
}

TEST_F(EngineServiceTest, TestsLatencyInOrder) {
  EngineService service(working_hooks());
  json configs = json::array();
  for (int i = 0; i < 3; ++i) {
    configs.push_back({{"config", probe_config("p" + std::to_string(i))},
                       {"outboundTag", "p" + std::to_string(i)}});
  }
  // The 2.5-second timeout must reach the hook as 2500 ms. Both URLs must arrive split into their
  // parts, with the IPv6 host stripped of its brackets.
  const auto reply = call(service, "testLatency",
                          {{"configs", configs},
                           {"timeout", 2.5},
                           {"url", "https://check.example.com/success.txt"},
                           {"locationUrl", "http://[::1]:8080/where?x=1"}});
  ASSERT_TRUE(reply["success"].get<bool>()) << reply["error"];
  const auto& results = reply["data"]["results"];
  ASSERT_EQ(results.size(), 3u);
  // delay_ms becomes "delay", and location_json is passed through as a string, or as null when
  // absent.
  EXPECT_EQ(results[0],
            json::parse(R"({"success":true,"delay":100,"locationJson":"{\"country\":\"NL\"}"})"));
  EXPECT_EQ(results[1], json::parse(R"({"success":false,"delay":10000,"locationJson":null})"));
  EXPECT_EQ(results[2]["delay"], 102);

  // A single call to the hook covers all three targets, which keep their order and tags.
  ASSERT_EQ(recorder_.latency_requests.size(), 1u);
  const auto& request = recorder_.latency_requests[0];
  EXPECT_EQ(request.timeout, std::chrono::milliseconds(2500));
  ASSERT_EQ(request.targets.size(), 3u);
  EXPECT_EQ(request.targets[2].outbound_tag, "p2");
  EXPECT_TRUE(request.url.https);
  EXPECT_EQ(request.url.host, "check.example.com");
  EXPECT_EQ(request.url.target, "/success.txt");
  EXPECT_EQ(request.location_url.host, "::1");
  EXPECT_EQ(request.location_url.port, 8080);
}

TEST_F(EngineServiceTest, RefusesBadLatencyPayloads) {
  EngineService service(working_hooks());
  const json entry = {{"config", probe_config()}, {"outboundTag", "proxy"}};
  // Builds a valid payload around the given configs; the loop below changes one key of it at a
  // time.
  auto payload = [&](json configs) {
    return json{{"configs", std::move(configs)},
                {"timeout", 5},
                {"url", "http://127.0.0.1/"},
                {"locationUrl", "http://127.0.0.1/"}};
  };
  struct Case {
    std::string name;
    json payload;
    std::string expected;
  };
  // One to five configs are allowed. Each entry needs a valid config, an outboundTag that names
  // one of that config's outbounds, and no other keys. Error texts name the entry's index.
  std::vector<Case> cases = {
      {"NoConfigs", payload(json::array()), "1 to 5"},
      {"SixConfigs", payload(json::array({entry, entry, entry, entry, entry, entry})), "1 to 5"},
      {"ConfigsNotList", payload(entry), "1 to 5"},
      {"EntryNotObject", payload(json::array({"x"})), R"("payload.configs[0]" must be an object)"},
      {"BadConfig", payload(json::array({entry, {{"config", "{}"}, {"outboundTag", "proxy"}}})),
       "payload.configs[1].config: "},
      {"TagNotInConfig", payload(json::array({{{"config", probe_config()}, {"outboundTag", "x"}}})),
       R"("payload.configs[0].outboundTag" names no outbound)"},
      {"TagMissing", payload(json::array({{{"config", probe_config()}}})),
       R"("payload.configs[0].outboundTag" is required)"},
      {"UnknownEntryKey",
       payload(json::array({{{"config", probe_config()}, {"outboundTag", "proxy"}, {"x", 1}}})),
       R"(unknown key "payload.configs[0].x")"},
  };
  // Each variant breaks one key of an otherwise valid payload. Refused are: timeouts of 0, -1, 601
  // and a string; non-http schemes; user info; port 0; an empty host; a non-string locationUrl;
  // and an unknown key.
  for (const auto& [key, value, expected] : std::vector<std::tuple<std::string, json, std::string>>{
           {"timeout", 0, "payload.timeout"},
           {"timeout", -1, "payload.timeout"},
           {"timeout", "5", "payload.timeout"},
           {"timeout", 601, "payload.timeout"},
           {"url", "ftp://127.0.0.1/", "payload.url"},
           {"url", "http://user@127.0.0.1/", "payload.url"},
           {"url", "http://127.0.0.1:0/", "payload.url"},
           {"url", "http:///path", "payload.url"},
           {"locationUrl", 7, "payload.locationUrl"},
           {"extra", 1, R"(unknown key "payload.extra")"}}) {
    auto p = payload(json::array({entry}));
    p[key] = value;
    cases.push_back({key + "=" + value.dump(), p, expected});
  }
  auto missing = payload(json::array({entry}));
  missing.erase("locationUrl");
  // locationUrl is required, not optional.
  cases.push_back({"NoLocationUrl", missing, R"("payload.locationUrl" is required)"});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = call(service, "testLatency", c.payload);
    EXPECT_FALSE(reply["success"].get<bool>());
    EXPECT_NE(reply["error"].get<std::string>().find(c.expected), std::string::npos)
        << reply["error"];
  }
  // No bad payload may reach the hook.
  EXPECT_TRUE(recorder_.latency_requests.empty());
}

TEST_F(EngineServiceTest, LatencyFailsWhenTheTesterMisbehavesOrIsMissing) {
  const json payload = {{"configs", {{{"config", probe_config()}, {"outboundTag", "proxy"}}}},
                        {"timeout", 5},
                        {"url", "http://127.0.0.1/"},
                        {"locationUrl", "http://127.0.0.1/"}};
  {
    // Without a latency hook, the method fails with a fixed text.
    EngineService service(EngineHooks{});
    const auto reply = call(service, "testLatency", payload);
    EXPECT_FALSE(reply["success"].get<bool>());
    EXPECT_EQ(reply["error"], "latency test is not available on this build");
  }
  EngineHooks hooks;
  // A hook that returns two results for one target is refused instead of being passed on.
  hooks.test_latency = [](const LatencyRequest&) { return std::vector<LatencyResult>(2); };
  EngineService service(std::move(hooks));
  const auto reply = call(service, "testLatency", payload);
  EXPECT_FALSE(reply["success"].get<bool>());
  EXPECT_NE(reply["error"].get<std::string>().find("2 results for 1"), std::string::npos);
}

// The free functions name, version and invoke answer through the process engine. stop succeeds on
// it even when nothing was started, and a request that is not JSON is refused.
TEST(EngineEntry, AnswersThroughTheProcessEngine) {
  EXPECT_EQ(name(), "zelmor-engine");
  EXPECT_EQ(version(), zelmor::kAppVersion) << "the version the build generates";
  const auto converted = decode_reply(invoke(envelope("convertShareLink", {{"text", kLink}})));
  EXPECT_TRUE(converted["success"].get<bool>()) << converted["error"];
  const auto stopped = decode_reply(invoke(envelope("stop", json::object())));
  EXPECT_TRUE(stopped["success"].get<bool>());
  const auto refused = decode_reply(invoke("{"));
  EXPECT_FALSE(refused["success"].get<bool>());
}

TEST(HttpUrl, ParsesAddressesForRequests) {
  struct Case {
    const char* text;
    bool https;
    const char* host;
    int port;
    const char* target;
    const char* authority;
  };
  // In these cases a missing port becomes 80 or 443, a missing path becomes "/", and a query with
  // no path gets "/" in front of it. The authority keeps brackets for IPv6 and shows the port only
  // where the text gives one.
  const std::vector<Case> cases = {
      {"http://127.0.0.1", false, "127.0.0.1", 80, "/", "127.0.0.1"},
      {"https://example.com/cdn-cgi/trace", true, "example.com", 443, "/cdn-cgi/trace",
       "example.com"},
      {"http://example.com:8080?q=1", false, "example.com", 8080, "/?q=1", "example.com:8080"},
      {"https://[::1]:8443/x", true, "::1", 8443, "/x", "[::1]:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = parse_http_url(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->https, c.https);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target, c.target);
    EXPECT_EQ(url->authority(), c.authority);
  }
  // Refused are: empty text, other or upper-case schemes, a missing host, spaces, empty or
  // out-of-range ports, unbalanced brackets or brackets around a non-IPv6 host, user info,
  // fragments and control characters.
  for (const char* bad : {"", "ftp://x/", "HTTP://x/", "http://", "http://a b/", "http://x:/",
                          "http://x:65536/", "http://[::1/", "http://[example.com]/",
                          "http://u:p@x/", "http://x/#frag", "http://x/\r\n"}) {
    EXPECT_FALSE(parse_http_url(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zelmor::engine::api
