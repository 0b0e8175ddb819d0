/*
 * Builds bracket-only JSON of a chosen depth and feeds it through three inputs from outside:
 * control request lines, bootstrap files and engine replies. Each input must accept the nesting
 * one level below the shared bound and refuse it one level above. The deep value always sits as a
 * member of an outer object, so that object adds one level to the array nesting.
 */
#include <gtest/gtest.h>

#include <string>

#include "bootstrap_file.hpp"
#include "control_request.hpp"
#include "engine_call.hpp"
#include "fake_engine.hpp"
#include "zelmor/engine/json_nesting.hpp"

// Every JSON the bridge reads from outside is refused when it nests deeper than the shared bound,
// before anything copies or walks it.
namespace zelmor::bridge {
namespace {

// Gives depth opening brackets followed by as many closing ones; for example, depth 3 gives
// "[[[]]]", an array nested three deep, and depth 0 gives an empty string.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// With the outer object counted as one level, kDeepest arrays reach exactly the bound, and
// kTooDeep arrays reach the bound plus two.
constexpr std::size_t kTooDeep = engine::kMaxJsonNesting + 1;
constexpr std::size_t kDeepest = engine::kMaxJsonNesting - 1;  // inside the outer object

// Places the nested value as an extra member of an otherwise ordinary snapshot request, so that
// only its depth can decide the outcome.
std::string requestLine(const std::string& extra) {
  return R"({"id":1,"method":"snapshot","extra":)" + extra + "}";
}

TEST(OutsideJsonNesting, ControlLinesAreRefusedPastTheBound) {
  EXPECT_TRUE(decodeRequest(requestLine(nested(kDeepest))).has_value());
  EXPECT_FALSE(decodeRequest(requestLine(nested(kTooDeep))).has_value());
}

TEST(OutsideJsonNesting, BootstrapFilesAreRefusedPastTheBound) {
  const std::string token(64, 'a');
  const auto file = [&](std::size_t depth) {
    return R"({"port":1234,"token":")" + token + R"(","x":)" + nested(depth) + "}";
  };
  EXPECT_TRUE(decodeBootstrap(file(kDeepest)).has_value());
  EXPECT_FALSE(decodeBootstrap(file(kTooDeep)).has_value());
}

TEST(OutsideJsonNesting, EngineRepliesArePastTheBoundAFailedOperation) {
  testing::FakeEngine engine;
  // The fake reply always reports success and only the depth of its data changes, so the refused
  // second call can only come from the depth check. That refusal surfaces as the generic
  // failed-operation code.
  const auto reply = [](std::size_t depth) {
    return [depth](const Json&) {
      return R"({"success":true,"error":"","data":)" + nested(depth) + "}";
    };
  };
  engine.on("convertShareLink", reply(kDeepest));
  EXPECT_TRUE(invoke(engine.entry(), "convertShareLink", Json{{"text", "x"}}).ok());
  engine.on("convertShareLink", reply(kTooDeep));
  const auto refused = invoke(engine.entry(), "convertShareLink", Json{{"text", "x"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "CORE_OPERATION_FAILED");
}

}  // namespace
}  // namespace zelmor::bridge
