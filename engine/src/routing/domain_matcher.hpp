#pragma once

#include "config/config.hpp"

#include <regex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zelmor::engine::routing {

// Lower case, one trailing dot removed: the form every name is compared in.
std::string normalized_domain(std::string_view name);

// The matcher behind "domainMatcher" "hybrid": full names and suffixes sit in hash sets, so a
// lookup costs one probe per label of the name whatever the list size; keywords and regular
// expressions, usually few, are tried one after another.
class DomainMatcher {
 public:
  // Adds a keyword, domain, full or regexp pattern (external lists are expanded by the caller).
  // Returns false, adding nothing, for an external pattern or a regular expression that does
  // not compile.
  bool add(const config::DomainPattern& pattern);
  // `name` must already be normalized.
  bool matches(std::string_view name) const;
  bool empty() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  using NameSet = std::unordered_set<std::string, Hash, std::equal_to<>>;

  NameSet full_;
  NameSet suffixes_;
  std::vector<std::string> keywords_;
  std::vector<std::regex> regexps_;
};

}  // namespace zelmor::engine::routing
