#include "zelmor/engine/share_link.hpp"

#include <algorithm>

namespace zelmor::engine {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Only bytes below 0x20 and DEL count; bytes from 0x80 up do not, so UTF-8 passes this test.
bool is_control(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}
bool is_unreserved(char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool is_sub_delimiter(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Called only after is_hex has accepted the digit, so anything that is not a digit or a-f is taken
// as A-F; for example 'b' and 'B' both give 11.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// True when the '%' at i has two hex digits inside the text: "%41" (size 3, 2 < 3) passes, while
// "%4" and a trailing '%' fail.
bool escape_at(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2]);
}

// Every '%' starts a two-digit escape.
bool valid_escapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (!escape_at(text, i)) return false;
    i += 2;
  }
  return true;
}

// Characters of the URI grammar's user information and registered names, escapes included.
bool valid_component(std::string_view text, std::string_view also_allowed) {
  // also_allowed lets user information take ':' (as in user:password) while the host gets nothing
  // beyond the grammar.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (!escape_at(text, i)) return false;
      i += 2;
    } else if (!is_unreserved(c) && !is_sub_delimiter(c) &&
               also_allowed.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Form decoding of one key or value: '+' becomes a space and %XX becomes its byte. Control
// characters are checked only as written, before decoding.
std::optional<std::string> decode_query_part(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_control(c)) return std::nullopt;
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (!escape_at(text, i)) return std::nullopt;
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Returns nullopt in every case so callers can return its result directly; the reason is stored
// only when there is a place for it.
std::optional<ShareLink> refuse(ShareLinkError* error, std::string_view reason) {
  if (error != nullptr) error->reason = reason;
  return std::nullopt;
}

// Fills user information, host and port; the reason of a refusal, or empty.
std::string_view parse_authority(std::string_view authority, ShareLink& link) {
  // The last '@' splits, so "a@b@host" gives the user information "a@b", which the grammar check
  // then refuses.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    link.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (!valid_component(link.userinfo, ":")) {
      return "link user id has characters outside the URI grammar";
    }
  }
  std::string_view rest;
  // A bracketed host needs at least two characters of hex digits, ':' and '.', including a colon.
  // For example "[::1]:443" gives the host "::1" without brackets and leaves ":443".
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return "link has an unclosed IPv6 bracket";
    const auto literal = authority.substr(1, close - 1);
    const bool literal_chars = std::all_of(
        literal.begin(), literal.end(), [](char c) { return is_hex(c) || c == ':' || c == '.'; });
    if (literal.size() < 2 || !literal_chars || literal.find(':') == std::string_view::npos) {
      return "link has brackets around a host that is not an IPv6 address";
    }
    link.host = literal;
    rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return "link has characters after the IPv6 address";
  } else {
    // Without brackets a second colon means a bare IPv6 address, as in "fe80::1:443".
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos &&
        authority.find(':', colon + 1) != std::string_view::npos) {
      return "link has an IPv6 address without brackets";
    }
    link.host = authority.substr(0, colon);
    if (!valid_component(link.host, "")) return "link host has characters outside the URI grammar";
    // rest keeps its ':' in both branches, so the port is read by the same code.
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (!rest.empty()) {
    rest.remove_prefix(1);  // the ':'
    // Only length and digits are checked here: "443" and "99999" are both kept, and a ':' with
    // nothing after it leaves an empty port.
    if (rest.size() > 5 || !std::all_of(rest.begin(), rest.end(), is_digit)) {
      return "link port must be a number in 1..65535";
    }
    link.port = std::string(rest);
  }
  return {};
}

}  // namespace

// Splits on '&' and skips empty pairs, so "a=1&&b=2" gives two parameters. A pair without '=' gets
// an empty value, and repeated keys are kept in order. Any ';' or undecodable part refuses the
// whole query.
std::optional<std::vector<QueryParameter>> parse_query(std::string_view raw_query) {
  std::vector<QueryParameter> parameters;
  while (!raw_query.empty()) {
    const auto amp = raw_query.find('&');
    const auto pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty()) continue;
    // The test is on the raw pair, so an escaped %3B stays an ordinary character of a key or
    // value.
    if (pair.find(';') != std::string_view::npos) return std::nullopt;
    const auto equals = pair.find('=');
    auto key = decode_query_part(pair.substr(0, equals));
    auto value = decode_query_part(equals == std::string_view::npos ? std::string_view()
                                                                    : pair.substr(equals + 1));
    if (!key || !value) return std::nullopt;
    parameters.push_back({std::move(*key), std::move(*value)});
  }
  return parameters;
}

std::optional<ShareLink> parse_share_link(std::string_view text, ShareLinkError* error) {
  if (text.size() > kMaxShareLinkSize) return refuse(error, "link is longer than 65536 bytes");
  // CR and LF, even in the label, would split a line-based protocol.
  if (text.find_first_of("\r\n") != std::string_view::npos) {
    return refuse(error, "link contains a line break");
  }
  // The line-break test comes first only so that CR and LF get their own reason; this one catches
  // the other control bytes.
  if (std::any_of(text.begin(), text.end(), is_control)) {
    return refuse(error, "link contains a control character");
  }

  ShareLink link;
  const auto colon = text.find(':');
  // A scheme needs a letter first and at least one character before the colon, so ":x" and "1a:x"
  // are refused.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text.front())) {
    return refuse(error, "link has no scheme");
  }
  link.scheme = text.substr(0, colon);
  const bool scheme_chars = std::all_of(link.scheme.begin(), link.scheme.end(), [](char c) {
    return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  });
  if (!scheme_chars) return refuse(error, "link has no scheme");
  text.remove_prefix(colon + 1);
  if (!text.starts_with("//")) return refuse(error, "link has no authority");
  text.remove_prefix(2);

  // The label is free text for people (spaces and UTF-8 included); only its escapes must hold.
  if (const auto hash = text.find('#'); hash != std::string_view::npos) {
    // The label is removed before the space and non-ASCII test below, so only the label may hold
    // spaces and UTF-8.
    link.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
    if (!valid_escapes(link.fragment)) {
      return refuse(error, "link label has an invalid percent escape");
    }
  }
  if (std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == ' ' || byte >= 0x80;
      })) {
    return refuse(error, "link contains white space or non-ASCII characters");
  }
  // The query is cut off before the path, so a '/' in a value stays in the query. For example
  // "h:443/?type=ws&path=/ws" gives the path "/" and the query "type=ws&path=/ws".
  if (const auto question = text.find('?'); question != std::string_view::npos) {
    link.raw_query = text.substr(question + 1);
    text = text.substr(0, question);
    if (!valid_escapes(link.raw_query)) {
      return refuse(error, "link parameter has an invalid percent escape");
    }
    auto query = parse_query(link.raw_query);
    // Escapes were checked just above and control characters at the start, so a ';' is the only
    // way parse_query can fail here.
    if (!query) return refuse(error, "link query uses ';' as a separator");
    link.query = std::move(*query);
  }
  const auto slash = text.find('/');
  if (slash != std::string_view::npos) {
    link.path = text.substr(slash);
    if (!valid_escapes(link.path)) return refuse(error, "link path has an invalid percent escape");
  }
  // With no slash, substr(0, npos) passes the whole rest as the authority.
  if (const auto reason = parse_authority(text.substr(0, slash), link); !reason.empty()) {
    return refuse(error, reason);
  }
  return link;
}

}  // namespace zelmor::engine
