/*
 * Matches domain names against full names, suffixes, keywords and regular expressions collected by
 * add. Full names, suffixes and keywords are normalized on insertion so matches can compare them
 * directly with a normalized name, while regular expressions are compiled from the pattern text as
 * given.
 */
#include "routing/domain_matcher.hpp"

#include <algorithm>

namespace zelmor::engine::routing {

std::string normalized_domain(std::string_view name) {
  // Only one trailing dot is removed, so "Example.COM." becomes "example.com"; only ASCII letters
  // are lowered.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string out(name);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

bool DomainMatcher::add(const config::DomainPattern& pattern) {
  using Kind = config::DomainPattern::Kind;
  // An empty pattern value is refused before its kind is considered.
  if (pattern.value.empty()) return false;
  switch (pattern.kind) {
    case Kind::full:
      full_.insert(normalized_domain(pattern.value));
      return true;
    case Kind::domain:
      suffixes_.insert(normalized_domain(pattern.value));
      return true;
    case Kind::keyword: {
      std::string keyword = normalized_domain(pattern.value);
      // A duplicate keyword is stored once, since every stored keyword is scanned on each lookup.
      if (std::find(keywords_.begin(), keywords_.end(), keyword) == keywords_.end()) {
        keywords_.push_back(std::move(keyword));
      }
      return true;
    }
    case Kind::regexp:
      try {
        // Compiled from the raw value, not the normalized one, so letter case in the expression is
        // kept.
        regexps_.emplace_back(pattern.value, std::regex::ECMAScript | std::regex::optimize);
      } catch (const std::regex_error&) {
        return false;
      }
      return true;
    case Kind::external:
      return false;
  }
  return false;
}

bool DomainMatcher::matches(std::string_view name) const {
  if (name.empty()) return false;
  if (full_.find(name) != full_.end()) return true;
  if (!suffixes_.empty()) {
    // "example.com" covers the name itself and every name ending in ".example.com".
    std::string_view rest = name;
    // For "a.b.example.com" the probes are "a.b.example.com", "b.example.com", "example.com" and
    // "com", stopping at the first hit.
    while (true) {
      if (suffixes_.find(rest) != suffixes_.end()) return true;
      const auto dot = rest.find('.');
      if (dot == std::string_view::npos) break;
      rest.remove_prefix(dot + 1);
    }
  }
  for (const std::string& keyword : keywords_) {
    // A keyword matches anywhere in the name, so "ample" matches "example.com".
    if (name.find(keyword) != std::string_view::npos) return true;
  }
  for (const std::regex& expression : regexps_) {
    // regex_search accepts a match anywhere in the name unless the expression anchors itself.
    if (std::regex_search(name.begin(), name.end(), expression)) return true;
  }
  return false;
}

bool DomainMatcher::empty() const {
  return full_.empty() && suffixes_.empty() && keywords_.empty() && regexps_.empty();
}

}  // namespace zelmor::engine::routing
