/*
 * Tests invoke, which sends a method and its payload through an EngineEntry and turns the JSON
 * reply into the reply's data or an error code, and tunnelFailureCode, which maps the engine's
 * typed cause of a failed run to a TUN_ code. The first invoke test goes through FakeEngine to
 * check the request that was sent. The others use bare lambdas that return fixed reply text, so
 * that malformed, differently cased or throwing replies can be fed in directly.
 */
#include "engine_call.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "fake_engine.hpp"

namespace zelmor::bridge {
namespace {

// Only the exact, case-sensitive engine codes map to their own TUN_ codes; any other spelling, or
// an empty code, falls back to TUN_START_FAILED.
TEST(TunnelFailureCode, MapsTheEngineCodeNotTheText) {
  struct Case {
    std::string engineCode;
    std::string code;
  };
  const Case cases[] = {
      {"permissionDenied", "TUN_PERMISSION_DENIED"},
      {"routeConflict", "TUN_ROUTE_CONFLICT"},
      {"routeFailed", "TUN_ROUTE_FAILED"},
      {"startFailed", "TUN_START_FAILED"},
      {"PermissionDenied", "TUN_START_FAILED"},
      {"permission denied", "TUN_START_FAILED"},
      {"", "TUN_START_FAILED"},
  };
  for (const auto& c : cases) EXPECT_EQ(tunnelFailureCode(c.engineCode), c.code) << c.engineCode;
}

// The payload reaches the engine unchanged, and the reply's data object alone is returned.
TEST(Invoke, SendsTheEnvelopeAndReturnsData) {
  testing::FakeEngine engine;
  engine.on("convertShareLink", [](const Json& payload) {
    return testing::FakeEngine::success(Json{{"echo", payload.at("text")}});
  });
  const auto result = invoke(engine.entry(), "convertShareLink", Json{{"text", "vless://x"}});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, (Json{{"echo", "vless://x"}}));
  ASSERT_EQ(engine.calls().size(), 1u);
  EXPECT_EQ(engine.calls()[0].payload, (Json{{"text", "vless://x"}}));
}

// Only a decodable failed "run" reply gets a TUN_ code, chosen from its code field and not its
// error text; every other failed or malformed reply becomes CORE_OPERATION_FAILED.
TEST(Invoke, TurnsEveryFailedReplyIntoACode) {
  struct Case {
    std::string name;
    std::string method;
    std::string reply;
    std::string code;
  };
  const Case cases[] = {
      {"failure", "stop", R"({"success":false,"error":"permission denied"})",
       "CORE_OPERATION_FAILED"},
      {"not json", "convertShareLink", "<html>", "CORE_OPERATION_FAILED"},
      {"not an object", "convertShareLink", "[true]", "CORE_OPERATION_FAILED"},
      {"success not boolean", "convertShareLink", R"({"success":"true","data":{}})",
       "CORE_OPERATION_FAILED"},
      {"success missing", "convertShareLink", R"({"data":{}})", "CORE_OPERATION_FAILED"},
      {"run permission", "run",
       R"({"success":false,"error":"cannot open","code":"permissionDenied"})",
       "TUN_PERMISSION_DENIED"},
      {"run keys in any case", "run", R"({"SUCCESS":false,"Error":"x","CODE":"routeConflict"})",
       "TUN_ROUTE_CONFLICT"},
      // The text is for people: a route conflict named only in the text is not one.
      {"run text without code", "run", R"({"success":false,"error":"route: file exists"})",
       "TUN_START_FAILED"},
      {"run without error text", "run", R"({"success":false})", "TUN_START_FAILED"},
      {"run reply undecodable", "run", "garbage", "CORE_OPERATION_FAILED"},
  };
  for (const auto& c : cases) {
    // The entry ignores the request and returns the case's reply text as it is.
    const EngineEntry entry = [&c](std::string_view) { return c.reply; };
    const auto result = invoke(entry, c.method, Json::object());
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.code) << c.name;
  }
}

// "Success" and "DATA" are found despite their case, as in the failed "run" case at 355.
TEST(Invoke, MatchesReplyKeysWithoutCase) {
  const EngineEntry entry = [](std::string_view) {
    return std::string(R"({"Success":true,"DATA":{"outbounds":[]}})");
  };
  const auto result = invoke(entry, "convertShareLink", Json::object());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, (Json{{"outbounds", Json::array()}}));
}

// An exception from the entry is caught and reported as a failed operation instead of propagating.
TEST(Invoke, AnEngineThatThrowsIsAFailedOperation) {
  const EngineEntry entry = [](std::string_view) -> std::string {
    throw std::runtime_error("boom");
  };
  const auto result = invoke(entry, "run", Json::object());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "CORE_OPERATION_FAILED");
}

}  // namespace
}  // namespace zelmor::bridge
