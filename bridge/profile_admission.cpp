/*
 * Decides whether a VLESS share link may become the engine's proxy outbound, and in what form.
 * parseProfileLink parses the text once; outbound then refuses insecure query flags, has the
 * converter build the engine form, and requires exactly one VLESS outbound whose security is TLS
 * or REALITY, or the narrow plain XHTTP case allowsPlainXHTTP admits. It walks every nested stream
 * setting with safeSettings and strips certificates, socket options, the source address and proxy
 * chaining before tagging the result. legacyFragment checks the link's separate fragment setting
 * against its own ranges.
 */
#include "profile_admission.hpp"

#include <algorithm>
#include <charconv>

#include <zelmor/engine/log.hpp>

#include "error_codes.hpp"

namespace zelmor::bridge {
namespace {

Failure fail(std::string_view code) {
  return Failure{std::string(code)};
}

// Empty, "0" and "false" in any case are the only values an insecure-looking flag may carry.
bool harmlessFlagValue(std::string_view value) {
  return value.empty() || value == "0" || equalsIgnoringCase(value, "false");
}

// Decimal digits only, no sign, within [low, high].
bool decimalIn(std::string_view text, int low, int high) {
  // Nine digits at most, so the number always fits an int; the digit test guarantees from_chars
  // reads the whole text. Leading zeros pass here, e.g. "007" is 7.
  if (text.empty() || text.size() > 9) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  int number = 0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number >= low && number <= high;
}

// "first-last" with no leading zeros, 1 <= first <= last <= 64.
bool validPacketRange(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return false;
  const auto first = text.substr(0, dash);
  const auto last = text.substr(dash + 1);
  // "1-3" passes; "01-3", "3-1" and "1-65" fail, and "1-2-3" fails because its last part holds a
  // dash.
  const auto wellFormed = [](std::string_view part) {
    return !part.empty() && part.front() != '0' && decimalIn(part, 1, 999999999);
  };
  if (!wellFormed(first) || !wellFormed(last)) return false;
  int a = 0;
  int b = 0;
  std::from_chars(first.data(), first.data() + first.size(), a);
  std::from_chars(last.data(), last.data() + last.size(), b);
  return a <= b && b <= 64;
}

// Keys match in any case and every repeat is collected, so a repeated key yields several values.
std::vector<std::string> valuesOf(const std::vector<engine::QueryParameter>& query,
                                  std::string_view key) {
  std::vector<std::string> values;
  for (const auto& parameter : query) {
    if (equalsIgnoringCase(parameter.key, key)) values.push_back(parameter.value);
  }
  return values;
}

// A key given twice fails even when both values agree.
bool exactlyOneValue(const std::vector<std::string>& values, std::string_view expected) {
  return values.size() == 1 && equalsIgnoringCase(values.front(), expected);
}

bool unsafeMember(const std::string& key, const Json& value) {
  const std::string lower = lowerAscii(key);
  const auto contains = [&lower](std::string_view part) {
    return lower.find(part) != std::string::npos;
  };
  // Judged by key name wherever it sits, e.g. "keyFile", "file_path", "pathFileName" and
  // "certificates" are all refused, while "profile" endings pass; allowInsecure is refused only
  // when neither null nor false.
  if (lower == "allowinsecure" && !value.is_null() && value != Json(false)) return true;
  if (lower.starts_with("file")) return true;
  if (lower.ends_with("file") && !lower.ends_with("profile")) return true;
  if (key.find("File") != std::string::npos) return true;
  if (contains("_file") || contains("-file")) return true;
  if (contains("certificate") || contains("keylog")) return true;
  if (lower == "sockopt" || lower == "sendthrough" || lower == "proxysettings") return true;
  // A key that passes still has its value walked, so the check reaches every depth.
  return !safeSettings(value);
}

}  // namespace

// Underscores are dropped before lowercasing, so "allow_Insecure" and "skip_cert_verify" both
// match.
bool isInsecureFlagKey(std::string_view key) {
  std::string folded;
  for (const char c : key) {
    if (c != '_') folded.push_back(c);
  }
  folded = lowerAscii(folded);
  return folded == "allowinsecure" || folded == "insecure" || folded == "skipcertverify";
}

bool allowsPlainXHTTP(const ShareLink& link) {
  // The port text must be exactly "80", so "080" is refused.
  if (!equalsIgnoringCase(link.scheme, "vless") || link.host.empty() || link.port != "80") {
    return false;
  }
  // The parser read the raw query strictly already (a malformed one is no link at all).
  const auto encryption = valuesOf(link.query, "encryption");
  return exactlyOneValue(valuesOf(link.query, "type"), "xhttp") &&
         exactlyOneValue(valuesOf(link.query, "security"), "none") &&
         (encryption.empty() || exactlyOneValue(encryption, "none"));
}

bool safeSettings(const Json& value) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (unsafeMember(key, member)) return false;
    }
    return true;
  }
  if (value.is_array()) {
    return std::all_of(value.begin(), value.end(),
                       [](const Json& element) { return safeSettings(element); });
  }
  // Scalars are never unsafe on their own; their key is judged by unsafeMember.
  return true;
}

Result<ShareLink> parseProfileLink(std::string_view shareLink) {
  if (shareLink.size() > kMaxShareLinkBytes) return fail(codes::kProfileUnsupported);
  if (!shareLink.starts_with("vless://")) return fail(codes::kProfileUnsupported);
  engine::ShareLinkError error;
  auto link = engine::parse_share_link(shareLink, &error);
  if (!link) {
    // The parser's reason goes only to the log; the caller sees the code alone.
    engine::log::info("admission", std::string("profile refused: ") + std::string(error.reason));
    return fail(codes::kProfileInvalid);
  }
  return std::move(*link);
}

Result<Json> outbound(std::string_view shareLink, const LinkConverter& converter) {
  const auto link = parseProfileLink(shareLink);
  if (!link) return Failure{link.error()};
  return outbound(*link, converter);
}

Result<Json> outbound(const ShareLink& link, const LinkConverter& converter) {
  // Read from the link before conversion, so plain traffic needs the link and the converted stream
  // to agree.
  const bool plainXHTTP = allowsPlainXHTTP(link);
  for (const auto& parameter : link.query) {
    if (isInsecureFlagKey(parameter.key) && !harmlessFlagValue(parameter.value)) {
      return fail(codes::kInsecureProfile);
    }
  }

  auto converted = convert(converter, link);
  if (!converted) return Failure{converted.error()};
  const Json& data = *converted;
  // Exactly one outbound, and it must be an object.
  if (!data.is_object() || !data.contains("outbounds") || !data["outbounds"].is_array() ||
      data["outbounds"].size() != 1 || !data["outbounds"][0].is_object()) {
    return fail(codes::kProfileInvalid);
  }
  Json proxy = data["outbounds"][0];

  if (!proxy.contains("protocol") || proxy["protocol"] != Json("vless")) {
    return fail(codes::kProfileUnsupported);
  }
  // Without stream settings no security can be read.
  if (!proxy.contains("streamSettings") || !proxy["streamSettings"].is_object()) {
    return fail(codes::kEncryptionRequired);
  }
  Json& stream = proxy["streamSettings"];
  const auto textMember = [&stream](const char* key) -> std::string {
    const auto it = stream.find(key);
    return it != stream.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string security = textMember("security");
  const bool encrypted = security == "tls" || security == "reality";
  // Plain traffic is admitted only when the converted stream states security "none" explicitly and
  // its network is "xhttp".
  const bool admittedPlain = plainXHTTP && stream.contains("security") && security == "none" &&
                             textMember("network") == "xhttp";
  if (!encrypted && !admittedPlain) return fail(codes::kEncryptionRequired);

  if (const auto tls = stream.find("tlsSettings"); tls != stream.end() && tls->is_object()) {
    if (const auto allow = tls->find("allowInsecure");
        allow != tls->end() && *allow == Json(true)) {
      return fail(codes::kInsecureProfile);
    }
    // Certificates under tlsSettings are dropped here, before safeSettings, which would otherwise
    // refuse the key.
    tls->erase("certificates");
  }
  if (!safeSettings(stream)) return fail(codes::kInsecureProfile);

  stream.erase("sockopt");
  // safeSettings covered only streamSettings, so these members of the outbound itself are removed
  // instead.
  proxy.erase("sendThrough");
  proxy.erase("proxySettings");
  // The same tag probe entries name as their outboundTag.
  proxy["tag"] = "proxy";
  return proxy;
}

Result<std::optional<Json>> legacyFragment(const ShareLink& link) {
  const auto values = valuesOf(link.query, "fragment");
  // No fragment is not a failure; two or more is.
  if (values.empty()) return std::optional<Json>();
  if (values.size() > 1) return fail(codes::kProfileInvalid);

  const std::string_view value = values.front();
  const auto firstComma = value.find(',');
  const auto secondComma =
      firstComma == std::string_view::npos ? firstComma : value.find(',', firstComma + 1);
  // Exactly two commas, e.g. "100,10,tlshello" gives length "100", interval "10", packets
  // "tlshello".
  if (secondComma == std::string_view::npos ||
      value.find(',', secondComma + 1) != std::string_view::npos) {
    return fail(codes::kProfileInvalid);
  }
  const auto length = value.substr(0, firstComma);
  const auto interval = value.substr(firstComma + 1, secondComma - firstComma - 1);
  const auto packets = value.substr(secondComma + 1);
  if (!decimalIn(length, 1, 2048) || !decimalIn(interval, 0, 500) ||
      (packets != "tlshello" && !validPacketRange(packets))) {
    return fail(codes::kProfileInvalid);
  }
  // Values stay the strings as written, not numbers.
  return std::optional<Json>(
      Json{{"length", length}, {"interval", interval}, {"packets", packets}});
}

}  // namespace zelmor::bridge
