/*
 * Splits a share link into a ShareLink by cutting parts off the text in a fixed order: the scheme
 * before the first ':', the required "//", the fragment after the first '#', the query after the
 * first '?', the path from the first '/', and what remains as the authority. Each part is checked
 * as it is cut, and any refusal makes the whole parse return none with no partial link. The query
 * is decoded into parameters by parseQuery, while the path, fragment, user information and host
 * keep their escapes. The character tests cover single ASCII characters, so bytes above 0x7f fail
 * the component checks but pass validEscapes.
 */
#include "share_link.hpp"

#include <algorithm>

namespace zelmor::bridge {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isControl(char c) {
  // Compared as unsigned char so that bytes above 0x7f, which are negative where char is signed,
  // are not taken as control bytes.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}
bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelimiter(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Only called on characters isHex accepted, so the last branch covers 'A' to 'F'; 'c' gives 12.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Every '%' starts a two-digit escape and no byte is a control byte.
bool validEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isControl(text[i])) return false;
    if (text[i] == '%') {
      // An escape needs two characters after '%': for "%4" at i = 0, i + 2 is 2, which is not
      // below the size 2, so it fails.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      // Skips the two hex digits; the loop's own increment then moves past the escape.
      i += 2;
    }
  }
  return true;
}

// Characters of the URI grammar's user information and registered names, escapes included.
bool validComponent(std::string_view text, std::string_view alsoAllowed) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    } else if (!isUnreserved(c) && !isSubDelimiter(c) &&
               alsoAllowed.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> decodeQueryPart(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isControl(c)) return std::nullopt;
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
      // Two hex digits give one octet: "%4a" gives 4 * 16 + 10 = 74.
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool parseAuthority(std::string_view authority, ShareLink& link) {
  // Splits at the last '@'; any earlier '@' stays in the user information, which validComponent
  // then refuses.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    link.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (!validComponent(link.userinfo, ":")) return false;
  }
  std::string_view rest;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    // close is at least 1 because index 0 is '['; close 1 is the empty literal "[]".
    if (close == std::string_view::npos || close < 2) return false;
    const auto literal = authority.substr(1, close - 1);
    const bool literalChars = std::all_of(literal.begin(), literal.end(),
                                          [](char c) { return isHex(c) || c == ':' || c == '.'; });
    if (!literalChars || literal.find(':') == std::string_view::npos) return false;
    link.host = literal;
    rest = authority.substr(close + 1);
    // After ']' only a port part may follow.
    if (!rest.empty() && rest.front() != ':') return false;
  } else {
    const auto colon = authority.find(':');
    // With no ':' the substring with npos keeps the whole authority as the host.
    link.host = authority.substr(0, colon);
    if (!validComponent(link.host, "")) return false;
    // rest keeps its leading ':' so both branches share the stripping below.
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (!rest.empty()) {
    rest.remove_prefix(1);  // the ':'
    // Allows zero to five ASCII digits, so "host:" gives an empty port string rather than none.
    if (rest.size() > 5 || !std::all_of(rest.begin(), rest.end(), isDigit)) return false;
    link.port = std::string(rest);
  }
  return true;
}

}  // namespace

std::optional<std::vector<QueryParameter>> parseQuery(std::string_view rawQuery) {
  std::vector<QueryParameter> parameters;
  // Walks '&'-separated pairs left to right; the first '=' splits a pair, so "a=b=c" gives key "a"
  // and value "b=c", and a pair without '=' gets an empty value.
  while (!rawQuery.empty()) {
    const auto amp = rawQuery.find('&');
    const auto pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    // Empty pairs come from "a=1&&b=2" or a trailing '&'.
    if (pair.empty()) continue;
    // The ';' test looks at the raw pair, so an escaped "%3B" is decoded and accepted.
    if (pair.find(';') != std::string_view::npos) return std::nullopt;
    const auto equals = pair.find('=');
    auto key = decodeQueryPart(pair.substr(0, equals));
    auto value = decodeQueryPart(equals == std::string_view::npos ? std::string_view()
                                                                  : pair.substr(equals + 1));
    if (!key || !value) return std::nullopt;
    parameters.push_back({std::move(*key), std::move(*value)});
  }
  return parameters;
}

std::optional<ShareLink> parseShareLink(std::string_view text) {
  // Control bytes are refused across the whole text before any part is cut.
  if (std::any_of(text.begin(), text.end(), isControl)) return std::nullopt;

  ShareLink link;
  const auto colon = text.find(':');
  // The scheme must be non-empty and start with a letter, so ":x" and "1x:" fail.
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text.front())) return std::nullopt;
  link.scheme = text.substr(0, colon);
  const bool schemeChars = std::all_of(link.scheme.begin(), link.scheme.end(), [](char c) {
    return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.';
  });
  if (!schemeChars) return std::nullopt;
  text.remove_prefix(colon + 1);
  // Only links with an authority are accepted; "mailto:x" fails here.
  if (!text.starts_with("//")) return std::nullopt;
  text.remove_prefix(2);

  // The fragment is cut first, so a '?' after '#' belongs to the fragment.
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    link.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
    if (!validEscapes(link.fragment)) return std::nullopt;
  }
  // The query is cut before the path, so a '/' inside the query does not start the path.
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    link.rawQuery = text.substr(question + 1);
    text = text.substr(0, question);
    auto query = parseQuery(link.rawQuery);
    if (!query) return std::nullopt;
    link.query = std::move(*query);
  }
  // With no '/' the path stays empty and substr(0, npos) below hands the whole remainder to
  // parseAuthority.
  const auto slash = text.find('/');
  if (slash != std::string_view::npos) {
    link.path = text.substr(slash);
    if (!validEscapes(link.path)) return std::nullopt;
  }
  if (!parseAuthority(text.substr(0, slash), link)) return std::nullopt;
  return link;
}

}  // namespace zelmor::bridge
