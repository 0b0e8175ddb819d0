/*
 * Builds a Config from JSON text in one pass. After a nesting-depth check and the JSON parse, each
 * section is read top-down by a read_ function that wraps its object in an ObjectReader, converts
 * and range-checks each key, and calls finish so unknown keys are refused. Every failure throws
 * ConfigError carrying a dotted key path such as "outbounds[0].settings.port", never the value.
 * Only after all sections are read does check_references test tags across sections, since a rule
 * or dialer may name an outbound that appears later in the text.
 */
#include "config/config_parser.hpp"

#include "config/text_codec.hpp"
#include "config/vless_id.hpp"

#include <nlohmann/json.hpp>
#include <zelmor/engine/json_nesting.hpp>

#include <algorithm>
#include <array>
#include <regex>
#include <set>

namespace zelmor::engine::config {

namespace {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// Reading JSON with key paths. Every failure names the path; no configured value is echoed,
// because configurations carry user ids and keys.

[[noreturn]] void fail(const std::string& path, std::string_view problem) {
  // Messages read as a quoted path followed by the problem, e.g. "outbounds[0].settings.port" must
  // be an integer in 1..65535. Being noreturn lets read_choice end in a call to it without a
  // return value.
  throw ConfigError("\"" + path + "\" " + std::string(problem));
}

// The root reader has an empty path, so its keys come out bare: ("", "dns") gives "dns" and
// ("dns", "tag") gives "dns.tag".
std::string member_path(const std::string& parent, std::string_view key) {
  return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

// ("outbounds", 2) gives "outbounds[2]". Combined with member_path this builds paths like
// "routing.rules[1].ip[0]".
std::string element_path(const std::string& parent, std::size_t index) {
  return parent + "[" + std::to_string(index) + "]";
}

// An object whose keys are checked off as they are read; `finish` refuses the rest.
class ObjectReader {
 public:
  // Only a reference to the JSON is kept, so the value must outlive the reader. A reader with an
  // empty path is the root, which gets a message without a path.
  ObjectReader(const json& value, std::string path) : value_(value), path_(std::move(path)) {
    if (!value_.is_object()) {
      if (path_.empty()) throw ConfigError("configuration must be a JSON object");
      fail(path_, "must be an object");
    }
  }

  // A key counts as seen only when present. The returned pointer points into the JSON document and
  // is valid as long as that document is.
  const json* optional(std::string_view key) {
    const auto it = value_.find(key);
    if (it == value_.end()) return nullptr;
    seen_.insert(std::string(key));
    return &*it;
  }

  const json& required(std::string_view key) {
    const json* found = optional(key);
    if (found == nullptr) fail(path(key), "is required");
    return *found;
  }

  std::string path(std::string_view key) const { return member_path(path_, key); }
  const std::string& path() const { return path_; }

  // Call this after every optional and required lookup on the object. Any key not looked up by
  // then is reported as unknown, the first one in the object's iteration order.
  void finish() const {
    for (const auto& [key, unused] : value_.items()) {
      if (!seen_.contains(key)) throw ConfigError("unknown key \"" + path(key) + "\"");
    }
  }

 private:
  const json& value_;
  std::string path_;
  std::set<std::string, std::less<>> seen_;
};

// Bytes 0x00 to 0x20 (space included) and DEL count. Bytes 0x80 and above, such as UTF-8, pass.
bool has_control_or_space(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

// Same as has_control_or_space but lets a space through, for free text such as header values and
// tags.
bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// Only the JSON type is checked, so any bytes including control characters pass. Callers whose
// text goes onto the wire use read_text instead.
std::string read_string(const json& value, const std::string& path) {
  if (!value.is_string()) fail(path, "must be a string");
  return value.get<std::string>();
}

// Text that ends up in protocol headers or names: no control characters, so nothing can be
// smuggled into an HTTP request line or header.
std::string read_text(const json& value, const std::string& path) {
  auto text = read_string(value, path);
  if (has_control(text)) fail(path, "must not contain control characters");
  return text;
}

// Adds the non-empty rule to read_text, for tags, list entries and interface names.
std::string read_nonempty_text(const json& value, const std::string& path) {
  auto text = read_text(value, path);
  if (text.empty()) fail(path, "must not be empty");
  return text;
}

// Only JSON true and false are accepted. The string "true" and the numbers 0 and 1 fail.
bool read_bool(const json& value, const std::string& path) {
  if (!value.is_boolean()) fail(path, "must be true or false");
  return value.get<bool>();
}

std::int64_t read_integer(const json& value, const std::string& path, std::int64_t min,
                          std::int64_t max) {
  // The message is built once and shared by every failure below, e.g. "must be an integer in
  // 1..65535".
  const std::string range =
      "must be an integer in " + std::to_string(min) + ".." + std::to_string(max);
  if (!value.is_number_integer()) fail(path, range);
  std::int64_t number = 0;
  // A value stored as unsigned may exceed the int64 range, so it is compared with max as uint64
  // before the cast. For example, 18446744073709551615 against max 65535 fails instead of wrapping
  // to -1. Floats already failed the integer test.
  if (value.is_number_unsigned()) {
    const auto unsigned_number = value.get<std::uint64_t>();
    if (unsigned_number > static_cast<std::uint64_t>(max)) fail(path, range);
    number = static_cast<std::int64_t>(unsigned_number);
  } else {
    number = value.get<std::int64_t>();
  }
  if (number < min || number > max) fail(path, range);
  return number;
}

// Returns its argument, so callers can check the type and bind the list in one expression.
const json& read_array(const json& value, const std::string& path) {
  if (!value.is_array()) fail(path, "must be a list");
  return value;
}

// Each element must be non-empty text without control characters. A failure names the element,
// e.g. "alpn[1]".
std::vector<std::string> read_string_list(const json& value, const std::string& path) {
  std::vector<std::string> out;
  const auto& list = read_array(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    out.push_back(read_nonempty_text(list[i], element_path(path, i)));
  }
  return out;
}

// Matches a string exactly and case-sensitively against the table's names, in order. A non-string
// or unlisted value fails with every allowed name quoted, e.g. must be one of "auto", "packet-up",
// "stream-up", "stream-one".
template <class Enum, std::size_t N>
Enum read_choice(const json& value, const std::string& path,
                 const std::array<std::pair<std::string_view, Enum>, N>& choices) {
  std::string allowed;
  for (const auto& [name, unused] : choices) {
    allowed += (allowed.empty() ? "\"" : ", \"") + std::string(name) + "\"";
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (const auto& [name, choice] : choices) {
      if (text == name) return choice;
    }
  }
  fail(path, "must be one of " + allowed);
}

// "N" or "N-M" (or a JSON integer) within [min, max], with N <= M.
IntRange read_int_range(const json& value, const std::string& path, std::int64_t min,
                        std::int64_t max) {
  const std::string problem = "must be a number or a range \"N-M\" within " + std::to_string(min) +
                              ".." + std::to_string(max);
  if (value.is_number_integer()) {
    const auto number = read_integer(value, path, min, max);
    return {number, number};
  }
  // A float, boolean, object or other non-string type fails here with the range message.
  if (!value.is_string()) fail(path, problem);
  const auto& text = value.get_ref<const std::string&>();
  // Each part must be 1 to 10 ASCII digits, so stoll cannot overflow and no sign or space gets
  // through. A leading "-" leaves an empty first part and fails, so negative bounds can only be
  // written as JSON integers.
  auto parse_number = [&](std::string_view part) -> std::int64_t {
    if (part.empty() || part.size() > 10 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      fail(path, problem);
    }
    const auto number = std::stoll(std::string(part));
    if (number < min || number > max) fail(path, problem);
    return number;
  };
  // Splits at the first dash. "100-1000" gives {100, 1000} and "5" gives {5, 5}. "10-5" fails on
  // order, and "1-2-3" fails because "2-3" is not all digits.
  const auto dash = text.find('-');
  if (dash == std::string::npos) {
    const auto number = parse_number(text);
    return {number, number};
  }
  const auto first = parse_number(std::string_view(text).substr(0, dash));
  const auto last = parse_number(std::string_view(text).substr(dash + 1));
  if (first > last) fail(path, problem);
  return {first, last};
}

// ---------------------------------------------------------------------------------------------
// Names and addresses

bool is_host_name(std::string_view name) {
  // Labels are 1 to 63 letters, digits, hyphens or underscores, and the whole name is at most 253
  // characters. An empty label (leading dot or "a..b") fails. A single trailing dot passes,
  // because label lengths are checked only at dots.
  if (name.empty() || name.size() > 253) return false;
  std::size_t label_length = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '.') {
      if (label_length == 0) return false;
      label_length = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed || ++label_length > 63) return false;
  }
  return true;
}

// Asks Boost.Asio whether the text is an IPv4 or IPv6 literal. IPv6 is expected without brackets.
bool is_ip_literal(std::string_view text) {
  boost::system::error_code error;
  boost::asio::ip::make_address(std::string(text), error);
  return !error;
}

// Empty text fails both tests, so a host read here is never empty.
std::string read_host(const json& value, const std::string& path) {
  auto host = read_string(value, path);
  if (!is_ip_literal(host) && !is_host_name(host)) fail(path, "must be a host name or IP address");
  return host;
}

// Optional name such as a TLS server name or an HTTP Host: empty, a host name or an IP address.
std::string read_optional_host(const json& value, const std::string& path) {
  auto host = read_string(value, path);
  if (!host.empty() && !is_ip_literal(host) && !is_host_name(host)) {
    fail(path, "must be a host name or IP address");
  }
  return host;
}

// A request path: starts with "/", visible ASCII only (it goes into a request line as is).
std::string read_request_path(const json& value, const std::string& path) {
  // After the leading slash only bytes 0x21 to 0x7E are allowed. Spaces, control bytes, DEL and
  // non-ASCII bytes all fail.
  auto text = read_string(value, path);
  if (text.empty() || text.front() != '/' || has_control_or_space(text) ||
      std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) > 0x7E; })) {
    fail(path, "must start with \"/\" and hold only visible ASCII characters");
  }
  return text;
}

// Header names must be non-empty and made only of HTTP token characters: letters, digits and the
// symbols in kExtra.
bool is_header_token(std::string_view name) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

// Names are kept as written and compared case-sensitively by the map, so "Host" and "host" are
// separate entries. Values may hold spaces but no control characters, so no line break can reach
// the request.
std::map<std::string, std::string> read_headers(const json& value, const std::string& path) {
  if (!value.is_object()) fail(path, "must be an object");
  std::map<std::string, std::string> headers;
  for (const auto& [name, header_value] : value.items()) {
    const auto header_path = member_path(path, name);
    if (!is_header_token(name)) fail(header_path, "is not a valid header name");
    headers.emplace(name, read_text(header_value, header_path));
  }
  return headers;
}

// Empty means the default ClientHello. Otherwise the name must be one of kKnown, matched
// case-sensitively.
std::string read_fingerprint(const json& value, const std::string& path) {
  static constexpr std::array<std::string_view, 11> kKnown = {
      "chrome", "firefox", "safari", "ios",        "android",         "edge",
      "360",    "qq",      "random", "randomized", "randomizednoalpn"};
  auto text = read_string(value, path);
  if (!text.empty() && std::find(kKnown.begin(), kKnown.end(), text) == kKnown.end()) {
    fail(path, "is not a known fingerprint");
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Outbounds

Sockopt read_sockopt(const json& value, const std::string& path) {
  // Both keys are optional. A dialerProxy tag is checked against the existing outbounds only
  // later, in check_references.
  ObjectReader object(value, path);
  Sockopt sockopt;
  if (const auto* dialer = object.optional("dialerProxy")) {
    sockopt.dialer_proxy = read_nonempty_text(*dialer, object.path("dialerProxy"));
  }
  if (const auto* name = object.optional("interface")) {
    sockopt.interface_name = read_nonempty_text(*name, object.path("interface"));
  }
  object.finish();
  return sockopt;
}

VlessSettings read_vless_settings(const json& value, const std::string& path) {
  ObjectReader object(value, path);
  VlessSettings settings;
  settings.address = read_host(object.required("address"), object.path("address"));
  // The port is bounded to 1..65535 before the narrowing cast, so the cast cannot wrap.
  settings.port = static_cast<std::uint16_t>(
      read_integer(object.required("port"), object.path("port"), 1, 65535));
  // The id gets no text check here. vless_user_id decides what is acceptable and produces the 16
  // wire bytes, and a nullopt from it is refused.
  settings.id = read_string(object.required("id"), object.path("id"));
  const auto uuid = vless_user_id(settings.id);
  if (!uuid) fail(object.path("id"), "must be a UUID or an id of 1 to 30 characters");
  settings.uuid = *uuid;
  // The key may be absent. When present it must be the string "none", and nothing is stored since
  // no other value exists.
  if (const auto* encryption = object.optional("encryption")) {
    if (!encryption->is_string() || encryption->get<std::string>() != "none") {
      fail(object.path("encryption"), "must be \"none\"");
    }
  }
  if (const auto* flow = object.optional("flow")) {
    // An empty flow string selects Flow::none, the same as leaving the key out.
    static constexpr std::array<std::pair<std::string_view, Flow>, 3> kFlows = {{
        {"", Flow::none},
        {"xtls-rprx-vision", Flow::xtls_rprx_vision},
        {"xtls-rprx-vision-udp443", Flow::xtls_rprx_vision_udp443},
    }};
    settings.flow = read_choice(*flow, object.path("flow"), kFlows);
  }
  object.finish();
  return settings;
}

// Only the header type "none" is accepted, so read_choice's result is dropped and default
// RawSettings are returned. Any other key inside header is refused by finish.
RawSettings read_raw_settings(const json& value, const std::string& path) {
  ObjectReader object(value, path);
  if (const auto* header = object.optional("header")) {
    ObjectReader header_object(*header, object.path("header"));
    if (const auto* type = header_object.optional("type")) {
      static constexpr std::array<std::pair<std::string_view, RawHeader>, 1> kTypes = {
          {{"none", RawHeader::none}}};
      read_choice(*type, header_object.path("type"), kTypes);
    }
    header_object.finish();
  }
  object.finish();
  return {};
}

// WebSocket and HTTPUpgrade settings share one shape: an HTTP/1.1 request path, host and headers.
template <typename Settings>
Settings read_upgrade_request_settings(const json& value, const std::string& path) {
  // Settings must have path, host and headers members. Absent keys keep the struct defaults, e.g.
  // path "/".
  ObjectReader object(value, path);
  Settings settings;
  if (const auto* p = object.optional("path"))
    settings.path = read_request_path(*p, object.path("path"));
  if (const auto* host = object.optional("host"))
    settings.host = read_optional_host(*host, object.path("host"));
  if (const auto* headers = object.optional("headers")) {
    settings.headers = read_headers(*headers, object.path("headers"));
  }
  object.finish();
  return settings;
}

GrpcSettings read_grpc_settings(const json& value, const std::string& path) {
  ObjectReader object(value, path);
  GrpcSettings settings;
  if (const auto* name = object.optional("serviceName")) {
    settings.service_name = read_text(*name, object.path("serviceName"));
    // read_text lets spaces through, so this extra check refuses them as well. An empty service
    // name passes.
    if (has_control_or_space(settings.service_name)) {
      fail(object.path("serviceName"), "must not contain spaces");
    }
  }
  if (const auto* multi = object.optional("multiMode")) {
    settings.multi_mode = read_bool(*multi, object.path("multiMode"));
  }
  if (const auto* authority = object.optional("authority")) {
    settings.authority = read_optional_host(*authority, object.path("authority"));
  }
  object.finish();
  return settings;
}

XhttpSettings read_xhttp_settings(const json& value, const std::string& path) {
  ObjectReader object(value, path);
  // Absent keys keep the struct defaults: padding 100-1000, post size 1000000, interval 30 ms.
  // Given values are bounded to padding 1..65536 bytes, post size 1024..16777216 bytes and
  // interval 0..60000 ms.
  XhttpSettings settings;
  if (const auto* p = object.optional("path"))
    settings.path = read_request_path(*p, object.path("path"));
  if (const auto* host = object.optional("host"))
    settings.host = read_optional_host(*host, object.path("host"));
  if (const auto* mode = object.optional("mode")) {
    static constexpr std::array<std::pair<std::string_view, XhttpMode>, 4> kModes = {{
        {"auto", XhttpMode::auto_mode},
        {"packet-up", XhttpMode::packet_up},
        {"stream-up", XhttpMode::stream_up},
        {"stream-one", XhttpMode::stream_one},
    }};
    settings.mode = read_choice(*mode, object.path("mode"), kModes);
  }
  if (const auto* headers = object.optional("headers")) {
    settings.headers = read_headers(*headers, object.path("headers"));
  }
  if (const auto* padding = object.optional("xPaddingBytes")) {
    settings.padding_bytes = read_int_range(*padding, object.path("xPaddingBytes"), 1, 65536);
  }
  if (const auto* no_grpc = object.optional("noGRPCHeader")) {
    settings.no_grpc_header = read_bool(*no_grpc, object.path("noGRPCHeader"));
  }
  if (const auto* post_bytes = object.optional("scMaxEachPostBytes")) {
    settings.max_each_post_bytes =
        read_int_range(*post_bytes, object.path("scMaxEachPostBytes"), 1024, 16 * 1024 * 1024);
  }
  if (const auto* interval = object.optional("scMinPostsIntervalMs")) {
    settings.min_posts_interval_ms =
        read_int_range(*interval, object.path("scMinPostsIntervalMs"), 0, 60000);
  }
  object.finish();
  return settings;
}

TlsSettings read_tls_settings(const json& value, const std::string& path) {
  ObjectReader object(value, path);
  TlsSettings settings;
  if (const auto* name = object.optional("serverName")) {
    settings.server_name = read_optional_host(*name, object.path("serverName"));
  }
  if (const auto* alpn = object.optional("alpn")) {
    settings.alpn = read_string_list(*alpn, object.path("alpn"));
    // Entries are already non-empty text. The loop adds the 255-byte limit and forbids spaces.
    for (std::size_t i = 0; i < settings.alpn.size(); ++i) {
      // Each protocol name travels as one length-prefixed byte string in the ClientHello.
      if (settings.alpn[i].size() > 255 || has_control_or_space(settings.alpn[i])) {
        fail(element_path(object.path("alpn"), i), "is not a valid protocol name");
      }
    }
  }
  if (const auto* fingerprint = object.optional("fingerprint")) {
    settings.fingerprint = read_fingerprint(*fingerprint, object.path("fingerprint"));
  }
  if (const auto* insecure = object.optional("allowInsecure")) {
    settings.allow_insecure = read_bool(*insecure, object.path("allowInsecure"));
  }
  object.finish();
  return settings;
}

RealitySettings read_reality_settings(const json& value, const std::string& path) {
  ObjectReader object(value, path);
  RealitySettings settings;
  // REALITY needs a server name. Unlike TLS, empty is refused, because read_host requires a host.
  settings.server_name = read_host(object.required("serverName"), object.path("serverName"));

  settings.public_key_text = read_string(object.required("publicKey"), object.path("publicKey"));
  // The key text is kept beside the 32 decoded bytes. A failed decode or any other decoded length
  // fails.
  const auto key = decode_base64url(settings.public_key_text);
  if (!key || key->size() != settings.public_key.size()) {
    fail(object.path("publicKey"), "must be a 32-byte key in unpadded URL-safe Base64");
  }
  std::copy(key->begin(), key->end(), settings.public_key.begin());

  if (const auto* short_id = object.optional("shortId")) {
    settings.short_id_text = read_string(*short_id, object.path("shortId"));
    const auto bytes = decode_hex(settings.short_id_text);
    if (!bytes || bytes->size() > settings.short_id.size()) {
      fail(object.path("shortId"), "must be hexadecimal of even length, at most 16 digits");
    }
    // Decoded bytes go to the front of the zeroed array, so "abcd" becomes ab cd 00 00 00 00 00
    // 00. More than 8 bytes already failed above.
    std::copy(bytes->begin(), bytes->end(), settings.short_id.begin());
  }
  if (const auto* spider = object.optional("spiderX")) {
    // An empty spiderX is kept as is. A non-empty one is read again under the request-path rules,
    // so it must start with "/" and hold only visible ASCII.
    settings.spider_x = read_string(*spider, object.path("spiderX"));
    if (!settings.spider_x.empty()) {
      settings.spider_x = read_request_path(*spider, object.path("spiderX"));
    }
  }
  if (const auto* fingerprint = object.optional("fingerprint")) {
    settings.fingerprint = read_fingerprint(*fingerprint, object.path("fingerprint"));
  }
  object.finish();
  return settings;
}

// These enums are used only while parsing. The chosen kind decides which settings object may
// appear and which reader fills stream.transport or stream.security.
enum class NetworkKind : std::uint8_t { raw, ws, httpupgrade, grpc, xhttp };
enum class SecurityKind : std::uint8_t { none, tls, reality };

StreamSettings read_vless_stream(const json& value, const std::string& path) {
  ObjectReader object(value, path);
  NetworkKind network = NetworkKind::raw;
  if (const auto* n = object.optional("network")) {
    // "tcp" is an alias of "raw"; both give NetworkKind::raw.
    static constexpr std::array<std::pair<std::string_view, NetworkKind>, 6> kNetworks = {{
        {"raw", NetworkKind::raw},
        {"tcp", NetworkKind::raw},
        {"ws", NetworkKind::ws},
        {"httpupgrade", NetworkKind::httpupgrade},
        {"grpc", NetworkKind::grpc},
        {"xhttp", NetworkKind::xhttp},
    }};
    network = read_choice(*n, object.path("network"), kNetworks);
  }
  SecurityKind security = SecurityKind::none;
  if (const auto* s = object.optional("security")) {
    static constexpr std::array<std::pair<std::string_view, SecurityKind>, 3> kSecurity = {{
        {"none", SecurityKind::none},
        {"tls", SecurityKind::tls},
        {"reality", SecurityKind::reality},
    }};
    security = read_choice(*s, object.path("security"), kSecurity);
  }

  StreamSettings stream;
  // Settings objects for another transport or security than the chosen one are refused, not
  // ignored: they mean the configuration says something other than what would run.
  auto transport_settings = [&](std::string_view key, NetworkKind owner) -> const json* {
    // Every transport settings key is looked up here, even for other networks. A mismatched one
    // therefore fails with this text rather than as an unknown key in finish.
    const json* found = object.optional(key);
    if (found != nullptr && owner != network) fail(object.path(key), "does not match \"network\"");
    return found;
  };
  const json* raw = transport_settings("rawSettings", NetworkKind::raw);
  const json* tcp = transport_settings("tcpSettings", NetworkKind::raw);
  // rawSettings and tcpSettings configure the same transport, so giving both is refused.
  if (raw != nullptr && tcp != nullptr)
    fail(object.path("tcpSettings"), "conflicts with \"rawSettings\"");
  const json* ws = transport_settings("wsSettings", NetworkKind::ws);
  const json* upgrade = transport_settings("httpupgradeSettings", NetworkKind::httpupgrade);
  const json* grpc = transport_settings("grpcSettings", NetworkKind::grpc);
  const json* xhttp = transport_settings("xhttpSettings", NetworkKind::xhttp);

  // An absent settings object is read as {}, so the struct defaults apply and the same reader
  // still runs.
  const json empty = json::object();
  switch (network) {
    case NetworkKind::raw:
      // The error path names whichever of the two keys was given; both cannot be, as refused
      // above.
      stream.transport = read_raw_settings(raw   ? *raw
                                           : tcp ? *tcp
                                                 : empty,
                                           object.path(tcp ? "tcpSettings" : "rawSettings"));
      break;
    case NetworkKind::ws:
      stream.transport =
          read_upgrade_request_settings<WsSettings>(ws ? *ws : empty, object.path("wsSettings"));
      break;
    case NetworkKind::httpupgrade:
      stream.transport = read_upgrade_request_settings<HttpUpgradeSettings>(
          upgrade ? *upgrade : empty, object.path("httpupgradeSettings"));
      break;
    case NetworkKind::grpc:
      stream.transport = read_grpc_settings(grpc ? *grpc : empty, object.path("grpcSettings"));
      break;
    case NetworkKind::xhttp:
      stream.transport = read_xhttp_settings(xhttp ? *xhttp : empty, object.path("xhttpSettings"));
      break;
  }

  // tlsSettings and realitySettings are each allowed only with their own security value. TLS may
  // omit its object and take defaults. REALITY may not, because its server name and key are
  // required.
  const json* tls = object.optional("tlsSettings");
  if (tls != nullptr && security != SecurityKind::tls) {
    fail(object.path("tlsSettings"), "does not match \"security\"");
  }
  const json* reality = object.optional("realitySettings");
  if (reality != nullptr && security != SecurityKind::reality) {
    fail(object.path("realitySettings"), "does not match \"security\"");
  }
  switch (security) {
    case SecurityKind::none:
      stream.security = NoSecurity{};
      break;
    case SecurityKind::tls:
      stream.security = read_tls_settings(tls ? *tls : empty, object.path("tlsSettings"));
      break;
    case SecurityKind::reality:
      if (reality == nullptr) fail(object.path("realitySettings"), "is required with \"reality\"");
      stream.security = read_reality_settings(*reality, object.path("realitySettings"));
      break;
  }
  if (const auto* sockopt = object.optional("sockopt")) {
    stream.sockopt = read_sockopt(*sockopt, object.path("sockopt"));
  }
  object.finish();
  return stream;
}

Fragment read_fragment(const json& value, const std::string& path) {
  ObjectReader object(value, path);
  Fragment fragment;
  // length and interval are required: 1..2048 bytes per piece and 0..500 ms, each as "N", "N-M" or
  // an integer.
  fragment.length = read_int_range(object.required("length"), object.path("length"), 1, 2048);
  fragment.interval = read_int_range(object.required("interval"), object.path("interval"), 0, 500);
  const auto& packets = object.required("packets");
  // "tlshello" selects the ClientHello mode. Any other value, integer or string, must be a write
  // range within 1..64, e.g. "1-3" or 2, and otherwise fails with the range message.
  if (packets.is_string() && packets.get<std::string>() == "tlshello") {
    fragment.packets = FragmentPackets::tls_hello;
  } else {
    fragment.packets = FragmentPackets::range;
    fragment.packet_range = read_int_range(packets, object.path("packets"), 1, 64);
  }
  object.finish();
  return fragment;
}

Mux read_mux(const json& value, const std::string& path) {
  ObjectReader object(value, path);
  Mux mux;
  if (const auto* enabled = object.optional("enabled")) {
    mux.enabled = read_bool(*enabled, object.path("enabled"));
  }
  if (const auto* concurrency = object.optional("concurrency")) {
    mux.concurrency =
        static_cast<int>(read_integer(*concurrency, object.path("concurrency"), 1, 1024));
  }
  object.finish();
  return mux;
}

Outbound read_outbound(const json& value, const std::string& path) {
  ObjectReader object(value, path);
  Outbound outbound;
  // The tag may be empty. check_references enforces uniqueness only among non-empty tags.
  if (const auto* tag = object.optional("tag")) outbound.tag = read_text(*tag, object.path("tag"));

  enum class Protocol : std::uint8_t { vless, freedom, dns };
  static constexpr std::array<std::pair<std::string_view, Protocol>, 3> kProtocols = {{
      {"vless", Protocol::vless},
      {"freedom", Protocol::freedom},
      {"dns", Protocol::dns},
  }};
  // The protocol is read first, because it decides which other keys are allowed and whether
  // settings is required.
  const auto protocol =
      read_choice(object.required("protocol"), object.path("protocol"), kProtocols);
  const json empty = json::object();

  switch (protocol) {
    case Protocol::vless: {
      VlessOutbound vless;
      // VLESS requires settings. streamSettings may be absent and is then read as {}, giving raw
      // transport without security.
      vless.settings = read_vless_settings(object.required("settings"), object.path("settings"));
      const json* stream = object.optional("streamSettings");
      vless.stream = read_vless_stream(stream ? *stream : empty, object.path("streamSettings"));
      if (const auto* mux = object.optional("mux")) vless.mux = read_mux(*mux, object.path("mux"));
      // Vision pads and splices the inner TLS records of a raw TLS connection; on any other
      // transport servers refuse it, so refuse it here with a clear text instead.
      if (vless.settings.flow != Flow::none &&
          (!std::holds_alternative<RawSettings>(vless.stream.transport) ||
           std::holds_alternative<NoSecurity>(vless.stream.security))) {
        // The check runs after the stream is read, so the transport and security variants are
        // final. The path is built by hand because flow lives inside settings.
        fail(object.path("settings") + ".flow",
             "needs network \"raw\" with \"tls\" or \"reality\"");
      }
      outbound.protocol = std::move(vless);
      break;
    }
    case Protocol::freedom: {
      FreedomOutbound freedom;
      // Freedom takes only a fragment in settings and only sockopt in streamSettings. Any other
      // key in either fails in finish.
      if (const auto* settings = object.optional("settings")) {
        ObjectReader settings_object(*settings, object.path("settings"));
        if (const auto* fragment = settings_object.optional("fragment")) {
          freedom.fragment = read_fragment(*fragment, settings_object.path("fragment"));
        }
        settings_object.finish();
      }
      if (const auto* stream = object.optional("streamSettings")) {
        ObjectReader stream_object(*stream, object.path("streamSettings"));
        if (const auto* sockopt = stream_object.optional("sockopt")) {
          freedom.sockopt = read_sockopt(*sockopt, stream_object.path("sockopt"));
        }
        stream_object.finish();
      }
      outbound.protocol = std::move(freedom);
      break;
    }
    case Protocol::dns: {
      // A DNS outbound has no settings. An object is tolerated only when empty, since finish
      // refuses any key.
      if (const auto* settings = object.optional("settings")) {
        ObjectReader(*settings, object.path("settings")).finish();
      }
      outbound.protocol = DnsOutbound{};
      break;
    }
  }
  object.finish();
  return outbound;
}

// ---------------------------------------------------------------------------------------------
// Inbounds

Sniffing read_sniffing(const json& value, const std::string& path) {
  ObjectReader object(value, path);
  Sniffing sniffing;
  if (const auto* enabled = object.optional("enabled")) {
    sniffing.enabled = read_bool(*enabled, object.path("enabled"));
  }
  if (const auto* overrides = object.optional("destOverride")) {
    static constexpr std::array<std::pair<std::string_view, SniffProtocol>, 3> kProtocols = {{
        {"http", SniffProtocol::http},
        {"tls", SniffProtocol::tls},
        {"quic", SniffProtocol::quic},
    }};
    // Each element must be "http", "tls" or "quic". Duplicates are kept as listed.
    const auto& list = read_array(*overrides, object.path("destOverride"));
    for (std::size_t i = 0; i < list.size(); ++i) {
      sniffing.dest_override.push_back(
          read_choice(list[i], element_path(object.path("destOverride"), i), kProtocols));
    }
  }
  if (const auto* route_only = object.optional("routeOnly")) {
    sniffing.route_only = read_bool(*route_only, object.path("routeOnly"));
  }
  object.finish();
  return sniffing;
}

// Every entry here needs an explicit prefix, unlike rule ip lists, which also take bare addresses.
std::vector<Cidr> read_cidr_list(const json& value, const std::string& path) {
  std::vector<Cidr> out;
  const auto& list = read_array(value, path);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto element = element_path(path, i);
    const auto cidr = Cidr::parse(read_string(list[i], element));
    if (!cidr) fail(element, "is not an address with a prefix length");
    out.push_back(*cidr);
  }
  return out;
}

TunSettings read_tun_settings(const json& value, const std::string& path) {
  ObjectReader object(value, path);
  TunSettings settings;
  if (const auto* mtu = object.optional("mtu")) {
    settings.mtu = static_cast<int>(read_integer(*mtu, object.path("mtu"), 576, 65535));
  }
  if (const auto* desc = object.optional("desc")) {
    settings.desc = read_nonempty_text(*desc, object.path("desc"));
    // Adapter names are short on every platform; a long one only fails later and less clearly.
    if (settings.desc.size() > 64) fail(object.path("desc"), "must be at most 64 characters");
  }
  settings.gateway = read_cidr_list(object.required("gateway"), object.path("gateway"));
  if (settings.gateway.empty()) fail(object.path("gateway"), "must hold at least one address");
  if (const auto* dns = object.optional("dns")) {
    const auto& list = read_array(*dns, object.path("dns"));
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto element = element_path(object.path("dns"), i);
      const auto text = read_string(list[i], element);
      boost::system::error_code error;
      // DNS entries are bare IP addresses without a prefix. Host names fail.
      auto address = boost::asio::ip::make_address(text, error);
      if (error) fail(element, "is not an IP address");
      settings.dns.push_back(address);
    }
  }
  if (const auto* routes = object.optional("autoSystemRoutingTable")) {
    settings.auto_system_routing_table =
        read_cidr_list(*routes, object.path("autoSystemRoutingTable"));
  }
  if (const auto* outbound_interface = object.optional("autoOutboundsInterface")) {
    settings.auto_outbounds_interface =
        read_nonempty_text(*outbound_interface, object.path("autoOutboundsInterface"));
  }
  object.finish();
  return settings;
}

TunInbound read_inbound(const json& value, const std::string& path) {
  ObjectReader object(value, path);
  TunInbound inbound;
  if (const auto* tag = object.optional("tag")) inbound.tag = read_text(*tag, object.path("tag"));
  const auto& protocol = object.required("protocol");
  // Only TUN inbounds exist, so the protocol string is fixed.
  if (!protocol.is_string() || protocol.get<std::string>() != "tun") {
    fail(object.path("protocol"), "must be \"tun\"");
  }
  if (const auto* port = object.optional("port")) {
    // The port may be 0, which is also its default.
    inbound.port = static_cast<std::uint16_t>(read_integer(*port, object.path("port"), 0, 65535));
  }
  inbound.settings = read_tun_settings(object.required("settings"), object.path("settings"));
  if (const auto* sniffing = object.optional("sniffing")) {
    inbound.sniffing = read_sniffing(*sniffing, object.path("sniffing"));
  }
  object.finish();
  return inbound;
}

// ---------------------------------------------------------------------------------------------
// DNS

DnsServer read_dns_server(const json& value, const std::string& path) {
  DnsServer server;
  server.text = read_string(value, path);
  std::string_view text = server.text;
  const std::string problem = "must be an IP address or an address \"https://host[:port]/path\"";

  auto parse_host_port = [&](std::string_view authority, std::uint16_t default_port) {
    std::string_view host = authority;
    std::optional<std::string_view> port_text;
    // A bracketed IPv6 host may be followed only by ":port". Unbracketed text splits at the first
    // colon, so IPv6 hosts need brackets.
    if (!authority.empty() && authority.front() == '[') {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) fail(path, problem);
      host = authority.substr(1, close - 1);
      const auto rest = authority.substr(close + 1);
      if (!rest.empty()) {
        if (rest.front() != ':') fail(path, problem);
        port_text = rest.substr(1);
      }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port_text = authority.substr(colon + 1);
    }
    // The default port is set first, so an authority without a port keeps 53 or 443.
    server.endpoint.port = default_port;
    if (port_text) {
      // The port reuses PortList::parse but must come out as one single non-zero port. "8443"
      // passes; "0", "1-2" and "53,54" fail.
      const auto ports = PortList::parse(*port_text);
      if (!ports || ports->ranges.size() != 1 || ports->ranges[0].first != ports->ranges[0].last ||
          ports->ranges[0].first == 0) {
        fail(path, problem);
      }
      server.endpoint.port = ports->ranges[0].first;
    }
    boost::system::error_code error;
    auto address = boost::asio::ip::make_address(std::string(host), error);
    if (!error) {
      server.endpoint.host = address;
    } else if (is_host_name(host)) {
      server.endpoint.host = std::string(host);
    } else {
      fail(path, problem);
    }
  };

  constexpr std::string_view kHttps = "https://";
  if (text.substr(0, kHttps.size()) == kHttps) {
    server.kind = DnsServer::Kind::https;
    const auto rest = text.substr(kHttps.size());
    const auto slash = rest.find('/');
    // A slash is required after the authority, so the path is never empty. A slash right after the
    // scheme means no host.
    if (slash == std::string_view::npos || slash == 0) fail(path, problem);
    parse_host_port(rest.substr(0, slash), 443);
    // The path keeps everything from the first slash on, query included, and may hold no spaces or
    // control bytes.
    server.path = std::string(rest.substr(slash));
    if (has_control_or_space(server.path)) fail(path, problem);
  } else {
    server.kind = DnsServer::Kind::udp;
    boost::system::error_code error;
    auto address = boost::asio::ip::make_address(server.text, error);
    // Plain servers must be IP literals; host names are accepted only in the https form.
    if (error) fail(path, problem);
    server.endpoint.host = address;
    server.endpoint.port = 53;
  }
  // The endpoint's network is udp for plain servers and tcp for https ones.
  server.endpoint.network = server.kind == DnsServer::Kind::udp ? Network::udp : Network::tcp;
  return server;
}

DnsConfig read_dns(const json& value, const std::string& path) {
  ObjectReader object(value, path);
  DnsConfig dns;
  if (const auto* tag = object.optional("tag")) dns.tag = read_text(*tag, object.path("tag"));
  if (const auto* strategy = object.optional("queryStrategy")) {
    static constexpr std::array<std::pair<std::string_view, QueryStrategy>, 3> kStrategies = {{
        {"UseIP", QueryStrategy::use_ip},
        {"UseIPv4", QueryStrategy::use_ipv4},
        {"UseIPv6", QueryStrategy::use_ipv6},
    }};
    dns.query_strategy = read_choice(*strategy, object.path("queryStrategy"), kStrategies);
  }
  if (const auto* parallel = object.optional("enableParallelQuery")) {
    dns.enable_parallel_query = read_bool(*parallel, object.path("enableParallelQuery"));
  }
  const auto& servers = read_array(object.required("servers"), object.path("servers"));
  // At least one server is required, and their order is kept as written.
  if (servers.empty()) fail(object.path("servers"), "must hold at least one server");
  for (std::size_t i = 0; i < servers.size(); ++i) {
    dns.servers.push_back(read_dns_server(servers[i], element_path(object.path("servers"), i)));
  }
  object.finish();
  return dns;
}

// ---------------------------------------------------------------------------------------------
// Routing

// Domain-list files are opened by name inside the asset directory; a name with a path in it
// would let a configuration read any file on the machine.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string_view::npos && !has_control(name);
}

// Prefixes are tested in order and case-sensitively, so "Domain:x" is not a domain pattern but the
// keyword "domain:x". Every kind except regexp is lower-cased byte by byte.
DomainPattern read_domain_pattern(const json& value, const std::string& path) {
  const auto text = read_nonempty_text(value, path);
  const auto lower = [](std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
  };
  auto starts_with = [&](std::string_view prefix) { return text.rfind(prefix, 0) == 0; };
  auto rest = [&](std::string_view prefix) { return std::string_view(text).substr(prefix.size()); };
  auto nonempty = [&](std::string_view value_text) {
    if (value_text.empty()) fail(path, "has an empty pattern");
    return value_text;
  };

  DomainPattern pattern;
  // "ext:custom.dat:ads" splits at the first colon after the prefix into file "custom.dat" and
  // list "ads". The list name is checked before the file name, so "ext:a/b:" fails on the empty
  // list first.
  if (starts_with("ext:")) {
    const auto spec = rest("ext:");
    const auto colon = spec.find(':');
    if (colon == std::string_view::npos) fail(path, "must be \"ext:file:list\"");
    pattern.kind = DomainPattern::Kind::external;
    pattern.file = std::string(spec.substr(0, colon));
    pattern.value = lower(nonempty(spec.substr(colon + 1)));
    if (!is_plain_file_name(pattern.file)) fail(path, "must name a file without a directory");
  } else if (starts_with("geosite:")) {
    pattern.kind = DomainPattern::Kind::external;
    pattern.file = "geosite.dat";
    pattern.value = lower(nonempty(rest("geosite:")));
  } else if (starts_with("domain:")) {
    pattern.kind = DomainPattern::Kind::domain;
    pattern.value = lower(nonempty(rest("domain:")));
  } else if (starts_with("full:")) {
    pattern.kind = DomainPattern::Kind::full;
    pattern.value = lower(nonempty(rest("full:")));
  } else if (starts_with("keyword:")) {
    pattern.kind = DomainPattern::Kind::keyword;
    pattern.value = lower(nonempty(rest("keyword:")));
  } else if (starts_with("regexp:")) {
    pattern.kind = DomainPattern::Kind::regexp;
    pattern.value = std::string(nonempty(rest("regexp:")));
    // The expression is compiled once only to validate it. The compiled object is thrown away, and
    // the text is kept as written, without lower-casing.
    try {
      std::regex check(pattern.value, std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      fail(path, "is not a valid regular expression");
    }
  } else {
    pattern.kind = DomainPattern::Kind::keyword;
    pattern.value = lower(text);
  }
  return pattern;
}

RoutingRule read_rule(const json& value, const std::string& path) {
  ObjectReader object(value, path);
  RoutingRule rule;
  // "type" may be absent; if present, only "field" is accepted.
  if (const auto* type = object.optional("type")) {
    if (!type->is_string() || type->get<std::string>() != "field")
      fail(object.path("type"), "must be \"field\"");
  }
  // Set by each condition key that is present, even with an empty list such as "domain": [].
  bool has_condition = false;
  if (const auto* tags = object.optional("inboundTag")) {
    rule.inbound_tags = read_string_list(*tags, object.path("inboundTag"));
    has_condition = true;
  }
  if (const auto* network = object.optional("network")) {
    const auto text = read_string(*network, object.path("network"));
    bool tcp = false;
    bool udp = false;
    std::string_view rest = text;
    // Items are comma-separated with spaces trimmed. "tcp", "udp", "udp, tcp" and "tcp,tcp" pass,
    // while an empty item, as in "tcp,", fails. Naming both protocols leaves network absent.
    while (true) {
      const auto comma = rest.find(',');
      auto item = rest.substr(0, comma);
      while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
      while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
      if (item == "tcp") {
        tcp = true;
      } else if (item == "udp") {
        udp = true;
      } else {
        fail(object.path("network"), "must be \"tcp\", \"udp\" or \"tcp,udp\"");
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (!(tcp && udp)) rule.network = tcp ? Network::tcp : Network::udp;
    has_condition = true;
  }
  if (const auto* port = object.optional("port")) {
    std::optional<PortList> ports;
    // A JSON integer is a single port in 0..65535. A string goes to PortList::parse, whose nullopt
    // is refused below.
    if (port->is_number_integer()) {
      const auto number =
          static_cast<std::uint16_t>(read_integer(*port, object.path("port"), 0, 65535));
      // An integer becomes a one-range list {number, number}, the same shape the string "53"
      // gives.
      ports = PortList{{{number, number}}};
    } else {
      ports = PortList::parse(read_string(*port, object.path("port")));
    }
    if (!ports)
      fail(object.path("port"), "must be ports such as \"53\", \"1000-2000\" or \"53,443\"");
    rule.port = std::move(ports);
    has_condition = true;
  }
  if (const auto* domains = object.optional("domain")) {
    const auto& list = read_array(*domains, object.path("domain"));
    for (std::size_t i = 0; i < list.size(); ++i) {
      rule.domain.push_back(read_domain_pattern(list[i], element_path(object.path("domain"), i)));
    }
    has_condition = true;
  }
  if (const auto* ips = object.optional("ip")) {
    const auto& list = read_array(*ips, object.path("ip"));
    rule.ip.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto element = element_path(object.path("ip"), i);
      // Entries may be bare addresses, stored as /32 or /128, or may carry a prefix.
      const auto cidr = Cidr::parse_address_or_cidr(read_string(list[i], element));
      if (!cidr) fail(element, "is not an IP address or an address with a prefix length");
      rule.ip.push_back(*cidr);
    }
    has_condition = true;
  }
  // outboundTag is read before the condition check, so a missing outboundTag is reported even for
  // a rule that also lacks conditions.
  rule.outbound_tag =
      read_nonempty_text(object.required("outboundTag"), object.path("outboundTag"));
  // A rule without conditions would silently capture all traffic; that is what the first
  // outbound is for.
  if (!has_condition) fail(path, "must have at least one condition");
  object.finish();
  return rule;
}

RoutingConfig read_routing(const json& value, const std::string& path) {
  ObjectReader object(value, path);
  RoutingConfig routing;
  if (const auto* strategy = object.optional("domainStrategy")) {
    static constexpr std::array<std::pair<std::string_view, DomainStrategy>, 2> kStrategies = {{
        {"AsIs", DomainStrategy::as_is},
        {"IPIfNonMatch", DomainStrategy::ip_if_non_match},
    }};
    routing.domain_strategy = read_choice(*strategy, object.path("domainStrategy"), kStrategies);
  }
  if (const auto* matcher = object.optional("domainMatcher")) {
    // "hybrid" sets the flag and "linear" clears it; without the key it stays linear.
    static constexpr std::array<std::pair<std::string_view, bool>, 2> kMatchers = {{
        {"hybrid", true},
        {"linear", false},
    }};
    routing.hybrid_domain_matcher = read_choice(*matcher, object.path("domainMatcher"), kMatchers);
  }
  if (const auto* rules = object.optional("rules")) {
    const auto& list = read_array(*rules, object.path("rules"));
    for (std::size_t i = 0; i < list.size(); ++i) {
      routing.rules.push_back(read_rule(list[i], element_path(object.path("rules"), i)));
    }
  }
  object.finish();
  return routing;
}

// ---------------------------------------------------------------------------------------------
// References between sections

void check_references(const Config& config) {
  // Only non-empty tags are collected. A repeated one fails at its second occurrence, e.g.
  // outbounds[3].tag.
  std::set<std::string, std::less<>> outbound_tags;
  for (std::size_t i = 0; i < config.outbounds.size(); ++i) {
    const auto& tag = config.outbounds[i].tag;
    if (!tag.empty() && !outbound_tags.insert(tag).second) {
      fail(element_path("outbounds", i) + ".tag", "repeats the tag of an earlier outbound");
    }
  }

  for (std::size_t i = 0; i < config.outbounds.size(); ++i) {
    // Every dialerProxy must name a tagged outbound before its chain is followed.
    const auto& dialer = config.outbounds[i].sockopt().dialer_proxy;
    if (!dialer) continue;
    const auto dialer_path = element_path("outbounds", i) + ".streamSettings.sockopt.dialerProxy";
    if (!outbound_tags.contains(*dialer)) fail(dialer_path, "names no outbound");
    // Follow the chain: it must end before it has visited every outbound, or it loops.
    const Outbound* current = &config.outbounds[i];
    // A chain without a repeat takes fewer hops than there are outbounds, so reaching that many
    // steps proves a loop. With A dialing B and B dialing A (size 2), the walk goes A, B, A and
    // fails at step 2.
    for (std::size_t step = 0; current->sockopt().dialer_proxy; ++step) {
      if (step >= config.outbounds.size()) fail(dialer_path, "forms a loop of dialers");
      current = config.find_outbound(*current->sockopt().dialer_proxy);
    }
  }

  // Inbound tags and the DNS tag share one set, because a rule's inboundTag may name either.
  std::set<std::string, std::less<>> inbound_tags;
  for (std::size_t i = 0; i < config.inbounds.size(); ++i) {
    const auto& tag = config.inbounds[i].tag;
    if (!tag.empty() && !inbound_tags.insert(tag).second) {
      fail(element_path("inbounds", i) + ".tag", "repeats the tag of an earlier inbound");
    }
  }
  // A DNS tag equal to an inbound tag fails, since a rule naming it could not tell the two apart.
  if (config.dns && !config.dns->tag.empty() && !inbound_tags.insert(config.dns->tag).second) {
    fail("dns.tag", "repeats the tag of an inbound");
  }

  if (!config.routing) return;
  for (std::size_t i = 0; i < config.routing->rules.size(); ++i) {
    const auto& rule = config.routing->rules[i];
    const auto rule_path = element_path("routing.rules", i);
    // Each rule's outboundTag must name a tagged outbound, and each of its inbound tags an inbound
    // or the DNS section.
    if (!outbound_tags.contains(rule.outbound_tag))
      fail(rule_path + ".outboundTag", "names no outbound");
    for (std::size_t t = 0; t < rule.inbound_tags.size(); ++t) {
      if (!inbound_tags.contains(rule.inbound_tags[t])) {
        fail(element_path(rule_path + ".inboundTag", t), "names no inbound or DNS tag");
      }
    }
    // External patterns are read from files in the asset directory, so a rule using one requires
    // env to name that directory.
    const bool needs_assets =
        std::any_of(rule.domain.begin(), rule.domain.end(),
                    [](const auto& d) { return d.kind == DomainPattern::Kind::external; });
    if (needs_assets && !config.assets_dir) {
      fail(rule_path + ".domain", "uses a domain-list file but \"env\" names no asset directory");
    }
  }
}

}  // namespace

Config parse_config(std::string_view json_text) {
  // The depth is checked with json_nesting_within before parsing, so an over-nested text is
  // refused before the JSON library processes it.
  if (!json_nesting_within(json_text)) {
    throw ConfigError("configuration nests deeper than " + std::to_string(kMaxJsonNesting) +
                      " levels");
  }
  json document;
  try {
    document = json::parse(json_text.begin(), json_text.end());
  } catch (const json::parse_error& error) {
    // The parser's own text quotes the input around the fault; configurations hold secrets.
    throw ConfigError("configuration is not valid JSON (at byte " + std::to_string(error.byte) +
                      ")");
  } catch (const json::exception&) {
    // A number too large for its type is reported apart from syntax errors.
    throw ConfigError("configuration is not valid JSON");
  }

  // The root reader has an empty path, so a non-object document gets the plain message and
  // top-level keys appear bare in paths.
  ObjectReader root(document, "");
  Config config;
  // log takes only loglevel; without it the level stays warning.
  if (const auto* log = root.optional("log")) {
    ObjectReader log_object(*log, "log");
    if (const auto* level = log_object.optional("loglevel")) {
      static constexpr std::array<std::pair<std::string_view, LogLevel>, 5> kLevels = {{
          {"debug", LogLevel::debug},
          {"info", LogLevel::info},
          {"warning", LogLevel::warning},
          {"error", LogLevel::error},
          {"none", LogLevel::none},
      }};
      config.log_level = read_choice(*level, log_object.path("loglevel"), kLevels);
    }
    log_object.finish();
  }

  // outbounds is the only required section and must be non-empty, since the first outbound takes
  // traffic that no rule matches.
  const auto& outbounds = read_array(root.required("outbounds"), "outbounds");
  if (outbounds.empty()) fail("outbounds", "must hold at least one outbound");
  for (std::size_t i = 0; i < outbounds.size(); ++i) {
    config.outbounds.push_back(read_outbound(outbounds[i], element_path("outbounds", i)));
  }

  // inbounds, dns, routing and env are optional; each is read with its own reader and path prefix.
  if (const auto* inbounds = root.optional("inbounds")) {
    const auto& list = read_array(*inbounds, "inbounds");
    for (std::size_t i = 0; i < list.size(); ++i) {
      config.inbounds.push_back(read_inbound(list[i], element_path("inbounds", i)));
    }
  }
  if (const auto* dns = root.optional("dns")) config.dns = read_dns(*dns, "dns");
  if (const auto* routing = root.optional("routing"))
    config.routing = read_routing(*routing, "routing");
  // env accepts only the assets key, whose value must be non-empty text.
  if (const auto* env = root.optional("env")) {
    ObjectReader env_object(*env, "env");
    if (const auto* assets = env_object.optional(kAssetsEnvKey)) {
      config.assets_dir = read_nonempty_text(*assets, env_object.path(kAssetsEnvKey));
    }
    env_object.finish();
  }
  // root.finish runs only after every known top-level key has been looked up, so it reports only
  // truly unknown keys.
  root.finish();

  // References are checked on the complete Config, because a tag may be used before the element
  // that defines it.
  check_references(config);
  return config;
}

}  // namespace zelmor::engine::config
