/*
 * Checks that DomainMatcher accepts a pattern per kind and rejects unusable ones, leaving the
 * matcher empty. The tests pass names through normalized_domain, which lowercases them and drops a
 * trailing dot. A name matches if any pattern matches: domain on itself or a label-bounded
 * subdomain, full exactly, keyword as a substring, and regexp by search.
 */
#include "routing/domain_matcher.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zelmor::engine::routing {
namespace {

using Kind = config::DomainPattern::Kind;

struct PatternCase {
  Kind kind;
  const char* pattern;
  const char* name;
  bool matches;
};

// Each case gets a fresh matcher, so only one pattern decides it. The "Example.COM." pattern shows
// patterns are normalized too.
TEST(RoutingDomainMatcher, EachKindMatchesItsOwnWay) {
  const std::vector<PatternCase> cases = {
      {Kind::domain, "example.com", "example.com", true},
      {Kind::domain, "example.com", "www.example.com", true},
      {Kind::domain, "example.com", "a.b.example.com", true},
      {Kind::domain, "example.com", "badexample.com", false},
      {Kind::domain, "example.com", "example.com.evil.net", false},
      {Kind::domain, "example.com", "com", false},
      {Kind::domain, "ir", "digikala.ir", true},
      {Kind::domain, "ir", "iran.com", false},
      {Kind::domain, "Example.COM.", "www.example.com", true},
      {Kind::full, "example.com", "example.com", true},
      {Kind::full, "example.com", "www.example.com", false},
      {Kind::keyword, "ads", "myads.example", true},
      {Kind::keyword, "ads", "example.com", false},
      {Kind::regexp, "^ad[0-9]+\\.", "ad12.example.com", true},
      {Kind::regexp, "^ad[0-9]+\\.", "bad12.example.com", false},
      {Kind::regexp, "\\.ir$", "shop.ir", true},
  };
  for (const PatternCase& c : cases) {
    DomainMatcher matcher;
    // The third field is empty for inline kinds. It carries a file name only for external
    // patterns.
    ASSERT_TRUE(matcher.add({c.kind, c.pattern, {}})) << c.pattern;
    EXPECT_EQ(matcher.matches(normalized_domain(c.name)), c.matches)
        << c.pattern << " vs " << c.name;
  }
}

TEST(RoutingDomainMatcher, AnyPatternOfAMixedSetMatches) {
  DomainMatcher matcher;
  ASSERT_TRUE(matcher.add({Kind::domain, "digikala.com", {}}));
  ASSERT_TRUE(matcher.add({Kind::full, "only.example", {}}));
  ASSERT_TRUE(matcher.add({Kind::keyword, "shaparak", {}}));
  ASSERT_TRUE(matcher.add({Kind::regexp, "^cdn[0-9]\\.", {}}));
  EXPECT_TRUE(matcher.matches("img.digikala.com"));
  EXPECT_TRUE(matcher.matches("only.example"));
  EXPECT_TRUE(matcher.matches("pay.shaparak.ir"));
  EXPECT_TRUE(matcher.matches("cdn7.example.org"));
  EXPECT_FALSE(matcher.matches("www.only.example"));
  EXPECT_FALSE(matcher.matches("example.org"));
  // An empty name matches no kind, not even the keyword or regexp patterns.
  EXPECT_FALSE(matcher.matches(""));
}

TEST(RoutingDomainMatcher, RefusesWhatItCannotMatch) {
  DomainMatcher matcher;
  EXPECT_FALSE(matcher.add({Kind::regexp, "([a-z", {}}));
  // External lists are refused by add, not loaded.
  EXPECT_FALSE(matcher.add({Kind::external, "all", "iran.dat"}));
  EXPECT_FALSE(matcher.add({Kind::domain, "", {}}));
  // Failed adds leave nothing behind.
  EXPECT_TRUE(matcher.empty());
}

TEST(RoutingDomainMatcher, NormalizesCaseAndTrailingDot) {
  EXPECT_EQ(normalized_domain("WWW.Example.COM."), "www.example.com");
  EXPECT_EQ(normalized_domain("a.b"), "a.b");
  // A lone dot normalizes to the empty name.
  EXPECT_EQ(normalized_domain("."), "");
}

}  // namespace
}  // namespace zelmor::engine::routing
