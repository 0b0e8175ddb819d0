#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::engine {

// One decoded query parameter, in the order the link lists them.
struct QueryParameter {
  std::string key;
  std::string value;
  friend bool operator==(const QueryParameter&, const QueryParameter&) = default;
};

// A share link read once, in URI terms. Whoever decides about a link (the bridge's admission, its
// fragment rule, the engine's conversion) reads this one form, so no two of them can read the
// same text two ways. Text parts are kept as written (still percent-encoded) except `query`,
// which holds the decoded parameters.
struct ShareLink {
  std::string scheme;
  std::string userinfo;
  std::string host;  // without the brackets of an IPv6 literal
  std::optional<std::string> port;
  std::string path;
  std::string raw_query;
  std::vector<QueryParameter> query;
  std::string fragment;  // the label, as written
};

// Longest share link read, in bytes.
inline constexpr std::size_t kMaxShareLinkSize = 65536;

// Why a text is not a share link. The text names what is wrong and never quotes the link: links
// carry the user's id.
struct ShareLinkError {
  std::string_view reason;
};

// Parses `scheme://authority[path][?query][#fragment]` strictly: control bytes anywhere, white
// space or non-ASCII bytes before the label, broken percent escapes, characters outside the URI
// grammar in the scheme, user information, host and port, and a query that `parse_query` refuses
// all make the text unparseable. A query read differently by two readers could hide a parameter
// from the admission checks, so it is refused rather than guessed at.
std::optional<ShareLink> parse_share_link(std::string_view text, ShareLinkError* error = nullptr);

// Decodes `key[=value]` pairs joined by '&' ('+' is a space, %HH an octet), the way the servers
// that hand out these links encode them. Empty pairs are skipped. A broken escape, a control byte
// or a ';' (which some readers take as a separator) makes the whole query malformed.
std::optional<std::vector<QueryParameter>> parse_query(std::string_view raw_query);

}  // namespace zelmor::engine
