/*
 * Checks that JSON nested past a depth limit is refused before anything reads it recursively. It
 * tests json_nesting_within directly, then the share link converter, the configuration parser and
 * the invoke entry point. Each of the last three runs on a 1 MiB stack, so unguarded recursion on
 * the deep inputs would end the test binary instead of letting the test pass. Brackets inside
 * strings must not count toward the depth, and shallow settings must still convert.
 */
#include "zelmor/engine/json_nesting.hpp"
#include "config/config_parser.hpp"
#include "sharelink/share_link_conversion.hpp"
#include "zelmor/engine/engine.hpp"
#include "zelmor/engine/sized_thread.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace zelmor::engine {
namespace {

using nlohmann::json;

// The main thread of a Windows program has this much stack; everything that reads outside JSON
// must hold on it.
constexpr std::size_t kWindowsMainStack = 1024 * 1024;

// Builds depth opening brackets followed by as many closing ones, e.g. 3 gives [[[]]], so the text
// is twice depth bytes long.
std::string nested_array(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Runs `work` on a thread with a 1 MiB stack: a recursion that overflows it ends the test binary.
void on_small_stack(const std::function<void()>& work) {
  // join() blocks the caller, so anything work writes through captured references is complete
  // before the test reads it.
  SizedThread(kWindowsMainStack, work).join();
}

struct NestingCase {
  std::string name;
  std::string text;
  bool within;
};

class JsonNesting : public testing::TestWithParam<NestingCase> {};

TEST_P(JsonNesting, CountsOnlyBracketsOutsideStrings) {
  // Every case is judged against a limit of 3. AtTheLimit reaches depth 3 through array, object,
  // array and passes, while OneOverTheLimit adds a fourth array and fails.
  // EscapedBackslashEndsTheString fails because the backslash pair is one escape, so the next
  // quote closes the string and [[[1]]] inside the outer array reaches depth 4.
  EXPECT_EQ(json_nesting_within(GetParam().text, 3), GetParam().within);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonNesting,
    testing::Values(NestingCase{"AtTheLimit", "[{\"a\":[1]}]", true},
                    NestingCase{"OneOverTheLimit", "[{\"a\":[[1]]}]", false},
                    NestingCase{"SiblingsDoNotAdd", "[[[1]],[[2]],{\"b\":{\"c\":3}}]", true},
                    NestingCase{"BracketsInStrings", "[\"[[[[{{{{\"]", true},
                    NestingCase{"EscapedQuoteKeepsTheString", R"(["\"[[[[[["])", true},
                    NestingCase{"EscapedBackslashEndsTheString", R"(["\\",[[[1]]]])", false},
                    NestingCase{"Scalars", "\"text\" 12 true null", true}),
    [](const auto& info) { return info.param.name; });

TEST(JsonNestingOnASmallStack, LinkSettingsNestedDeeplyAreRefused) {
  // About 60 KB of brackets inside the XHTTP "extra" member, within the link size limit.
  const std::string link =
      "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=xhttp&extra="
      "%7B%22headers%22:" +
      nested_array(30000) + "%7D";
  std::string error;
  on_small_stack([&]() {
    try {
      sharelink::convert_share_link(link);
    } catch (const sharelink::LinkError& refused) {
      error = refused.what();
    }
  });
  // error stays empty if nothing is thrown, so find misses and the failure message prints the
  // empty text.
  EXPECT_NE(error.find("nests too deeply"), std::string::npos) << error;
}

TEST(JsonNestingOnASmallStack, ConfigurationsNestedDeeplyAreRefused) {
  // 200000 levels under outbounds; the parser's message says nests deeper, which is not the
  // converter's wording.
  const std::string config = "{\"outbounds\":" + nested_array(200000) + "}";
  std::string error;
  on_small_stack([&]() {
    try {
      config::parse_config(config);
    } catch (const config::ConfigError& refused) {
      error = refused.what();
    }
  });
  EXPECT_NE(error.find("nests deeper"), std::string::npos) << error;
}

TEST(JsonNestingOnASmallStack, CallsNestedDeeplyFailWithAReply) {
  const std::string request =
      "{\"apiVersion\":3,\"method\":\"convertShareLink\",\"payload\":{\"text\":" +
      nested_array(200000) + "}}";
  std::string reply;
  // invoke answers even this request with a JSON reply carrying success false and the converter's
  // message, rather than letting the error escape.
  on_small_stack([&]() { reply = invoke(request); });
  const json decoded = json::parse(reply);
  EXPECT_EQ(decoded["success"], false);
  EXPECT_NE(decoded["error"].get<std::string>().find("nests too deeply"), std::string::npos);
}

TEST(JsonNestingOnASmallStack, ShallowSettingsStillConvert) {
  json converted;
  on_small_stack([&]() {
    converted = sharelink::convert_share_link(
        "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=xhttp&extra="
        "%7B%22headers%22:%7B%22X-A%22:%22b%22%7D%7D");
  });
  // A one-level headers object passes the guard and lands in the XHTTP settings of the first
  // outbound.
  EXPECT_EQ(converted["outbounds"][0]["streamSettings"]["xhttpSettings"]["headers"]["X-A"], "b");
}

}  // namespace
}  // namespace zelmor::engine
