/*
 * Checks how bootstrap data is read: decodeBootstrap turns JSON text into an optional port and
 * token, readBootstrapFile does the same from a file path, and validToken decides whether a token
 * has the required form. The cases fix the rules: keys match in any case, missing keys leave zero
 * and empty values, wrong types and non-objects refuse, and only the first 2048 bytes count.
 */
#include "bootstrap_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zelmor::bridge {
namespace {

// Sixty-four lower-case 'a' characters, so validToken accepts it.
const std::string kToken(64, 'a');

// Port range is not checked at this level: 70000 decodes, and only the JSON shape and value types
// decide success.
TEST(DecodeBootstrap, ReadsPortAndTokenInAnyCase) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::int64_t> port;  // none: no decode
    std::string token;
  };
  const Case cases[] = {
      {"exact keys", R"({"Port": 40000, "Token": ")" + kToken + R"("})", 40000, kToken},
      {"lower case", R"({"port": 1024, "token": "x"})", 1024, "x"},
      {"other keys ignored", R"({"PORT": 65535, "extra": [1, 2], "tOkEn": "t"})", 65535, "t"},
      {"missing keys stay zero", R"({})", 0, ""},
      {"port out of range still decodes", R"({"Port": 70000})", 70000, ""},
      {"trailing bytes ignored", R"({"Port": 2000} and more)", 2000, ""},
      {"port as text", R"({"Port": "2000"})", std::nullopt, ""},
      {"fractional port", R"({"Port": 2000.5})", std::nullopt, ""},
      {"token as number", R"({"Token": 5})", std::nullopt, ""},
      {"not an object", R"([1, 2])", std::nullopt, ""},
      {"not json", "Port=2000", std::nullopt, ""},
      {"empty", "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto bootstrap = decodeBootstrap(c.text);
    // A case with no port expects decoding to fail, so the port field doubles as the expected
    // success flag.
    EXPECT_EQ(bootstrap.has_value(), c.port.has_value()) << c.name;
    if (bootstrap && c.port) {
      EXPECT_EQ(bootstrap->port, *c.port) << c.name;
      EXPECT_EQ(bootstrap->token, c.token) << c.name;
    }
  }
}

TEST(DecodeBootstrap, LooksOnlyAtTheFirst2048Bytes) {
  const std::string head = R"({"Port": 2000, "pad": ")";
  const std::string tail = R"("})";
  // The head is 23 bytes and the tail 2, so 2023 pad bytes put the closing brace at byte 2048; the
  // "garbage" after it is never read.
  std::string fits = head + std::string(2048 - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(fits.size(), 2048u);
  EXPECT_TRUE(decodeBootstrap(fits + "garbage").has_value());
  // One more pad byte pushes the closing brace to byte 2049, so the object is unterminated within
  // the limit and decoding fails.
  std::string tooLong = head + std::string(2049 - head.size() - tail.size(), 'x') + tail;
  EXPECT_FALSE(decodeBootstrap(tooLong).has_value());
}

TEST(ReadBootstrapFile, MissingFileDoesNotDecode) {
  EXPECT_FALSE(readBootstrapFile("/nonexistent/zelmor/bootstrap.json").has_value());
  const auto path = std::filesystem::temp_directory_path() / "zelmor-bootstrap-test.json";
  std::ofstream(path) << R"({"port": 5000, "token": ")" << kToken << R"("})";
  // The file is narrowed to owner read and write before it is read, the same mode TempFile gives
  // bootstrap files.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto bootstrap = readBootstrapFile(path);
  // Removed before the assertions, because a failing ASSERT returns early and would leave the file
  // behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(bootstrap.has_value());
  EXPECT_EQ(bootstrap->port, 5000);
}

TEST(ValidToken, IsSixtyFourLowerCaseHexCharacters) {
  // All zeros then all f's covers both ends of the hex range; the failing cases vary length (63,
  // 65, empty) and one character ('A' upper case, 'g' just past 'f').
  EXPECT_TRUE(validToken(std::string(32, '0') + std::string(32, 'f')));
  EXPECT_FALSE(validToken(std::string(63, 'a')));
  EXPECT_FALSE(validToken(std::string(65, 'a')));
  EXPECT_FALSE(validToken(std::string(63, 'a') + "A"));
  EXPECT_FALSE(validToken(std::string(63, 'a') + "g"));
  EXPECT_FALSE(validToken(""));
}

}  // namespace
}  // namespace zelmor::bridge
