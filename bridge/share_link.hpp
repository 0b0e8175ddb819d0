#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmor::bridge {

// One decoded query parameter, in the order the link lists them.
struct QueryParameter {
  std::string key;
  std::string value;
  friend bool operator==(const QueryParameter&, const QueryParameter&) = default;
};

// A share link split into its URI parts. Text parts are kept as written (still percent-encoded)
// except `query`, which holds the decoded parameters.
struct ShareLink {
  std::string scheme;
  std::string userinfo;
  std::string host;  // without the brackets of an IPv6 literal
  std::optional<std::string> port;
  std::string path;
  std::string rawQuery;
  std::vector<QueryParameter> query;
  std::string fragment;
};

// Parses `scheme://authority[path][?query][#fragment]` strictly: control bytes anywhere, broken
// percent escapes, characters outside the URI grammar in the scheme, user information, host and
// port, and a query that `parseQuery` refuses all make the link unparseable. A query the engine
// might read differently from us could hide a parameter from the admission checks, so it is refused
// rather than guessed at.
std::optional<ShareLink> parseShareLink(std::string_view text);

// Decodes `key[=value]` pairs joined by '&' ('+' is a space, %HH an octet). Empty pairs are
// skipped. A broken escape, a control byte or a ';' (which some readers take as a separator) makes
// the whole query malformed.
std::optional<std::vector<QueryParameter>> parseQuery(std::string_view rawQuery);

}  // namespace zelmor::bridge
