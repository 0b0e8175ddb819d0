#include "zelmor/engine/share_link.hpp"

#include <gtest/gtest.h>

namespace zelmor::engine {
namespace {

TEST(ParseShareLink, SplitsTheParts) {
  const auto link = parse_share_link(
      "vless://id%40x:pw@[2001:db8::1]:8443/p/"
      "a%20th?type=ws&path=%2Fws%3Fed%3D2048&x+y=a+b#My%20Node");
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->scheme, "vless");
  EXPECT_EQ(link->userinfo, "id%40x:pw");
  EXPECT_EQ(link->host, "2001:db8::1");
  EXPECT_EQ(link->port, "8443");
  EXPECT_EQ(link->path, "/p/a%20th");
  EXPECT_EQ(link->raw_query, "type=ws&path=%2Fws%3Fed%3D2048&x+y=a+b");
  const std::vector<QueryParameter> expected = {
      {"type", "ws"}, {"path", "/ws?ed=2048"}, {"x y", "a b"}};
  EXPECT_EQ(link->query, expected);
  EXPECT_EQ(link->fragment, "My%20Node");
}

TEST(ParseShareLink, RefusesWhatIsNotAUri) {
  const char* refused[] = {
      "vless:host",                  // no authority
      "://host",                     // no scheme
      "1ess://host",                 // scheme starts with a digit
      "vl ess://host",               // space in the scheme
      "vless://us er@host:1",        // space in the user information
      "vless://ho^st:1",             // character outside the grammar in the host
      "vless://host:1x",             // port is not digits
      "vless://host:123456",         // port has more than five digits
      "vless://[2001:db8::1:443",    // unclosed literal
      "vless://[zz]:443",            // not an address literal
      "vless://[2001:db8::1]x:443",  // junk after the literal
      "vless://host:1/%2",           // short escape in the path
      "vless://host:1?a=%G0",        // bad escape in the query
      "vless://host:1?a=1;b=2",      // semicolon separator
      "vless://host:1#%",            // bad escape in the fragment
      "vless://host:1?a=\x01",       // control byte
      "vless://host:1#\x7f",         // delete byte
      "vless://host:1/a b",          // space before the label
      "vless://host:1?a=\xc3\xa9",   // raw UTF-8 before the label
      "vless://a:1:2",               // an IPv6 address needs brackets
  };
  for (const char* text : refused) EXPECT_FALSE(parse_share_link(text).has_value()) << text;
  EXPECT_FALSE(parse_share_link("vless://h:1?a=" + std::string(kMaxShareLinkSize, 'a')));
}

TEST(ParseShareLink, SaysWhyWithoutQuotingTheLink) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"vless://secret-id@host:1?a=b\nc", "line break"},
      {"vless://secret-id@ho st:1", "white space"},
      {"vless://secret-id@[zz]:1", "brackets"},
      {"vless://secret-id@host:1?a=%zz", "percent escape"},
      {"vless://secret-id@host:x", "port"},
  };
  for (const auto& c : cases) {
    ShareLinkError error;
    EXPECT_FALSE(parse_share_link(c.text, &error).has_value()) << c.text;
    EXPECT_NE(error.reason.find(c.reason), std::string_view::npos) << error.reason;
    EXPECT_EQ(error.reason.find("secret-id"), std::string_view::npos) << error.reason;
  }
}

TEST(ParseShareLink, AcceptsLooseButWellFormedLinks) {
  const char* accepted[] = {
      "vless://host",
      "vless://host:",
      "vless://@host:80",
      "vless://u@host:80?",
      "vless://u@host:80?&&a&=b",
      "vless://u@host:80#Node name with spaces",
      "vless://u@host:80#\xd9\x86\xd9\x88\xd8\xaf",  // UTF-8 name
  };
  for (const char* text : accepted) EXPECT_TRUE(parse_share_link(text).has_value()) << text;
}

TEST(ParseQuery, DecodesPairsStrictly) {
  const auto query = parse_query("a=1&&b&c=&=d&e=%41%2b+");
  ASSERT_TRUE(query.has_value());
  const std::vector<QueryParameter> expected = {
      {"a", "1"}, {"b", ""}, {"c", ""}, {"", "d"}, {"e", "A+ "}};
  EXPECT_EQ(*query, expected);
  for (const char* bad : {"a=%", "a=%4", "%zz=1", "a;b", "a=\n"}) {
    EXPECT_FALSE(parse_query(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zelmor::engine
