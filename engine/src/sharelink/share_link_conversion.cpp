/*
 * Converts a parsed share link into {"outbounds": [one vless outbound]}, refusing anything it
 * cannot express with LinkError. read_vless_link supplies the id, host, port and parameters, and
 * param throws when a key repeats. The transport type is read first (tcp becomes raw), then its
 * settings, then the tls or reality block. The assembled result is run through
 * config::parse_config, and every refusal from it is rethrown as a LinkError.
 */
#include "sharelink/share_link_conversion.hpp"

#include "config/config_parser.hpp"

#include <zelmor/engine/json_nesting.hpp>

#include <algorithm>
#include <array>

namespace zelmor::engine::sharelink {

namespace {

using nlohmann::json;

// ASCII lower case; each char goes through unsigned char, since std::tolower is undefined for
// negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Links in the wild write "ws" or "/ws"; requests need the leading slash.
std::string request_path(std::optional<std::string> path) {
  // A missing or empty path gives "/", and "ws" gives "/ws".
  if (!path || path->empty()) return "/";
  if (path->front() != '/') return "/" + *path;
  return *path;
}

// A key is an insecure flag when, without '_' and '-' and in lower case, it is one of the
// names clients use for "skip certificate verification".
bool is_insecure_flag(std::string_view key) {
  // Folding turns "allow_Insecure" into "allowinsecure" and "skip-cert-verify" into
  // "skipcertverify".
  std::string folded;
  for (char c : key) {
    if (c != '_' && c != '-')
      folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return folded == "allowinsecure" || folded == "insecure" || folded == "skipcertverify";
}

// Only an empty value, "0" or "false" in any case leave verification on; "1", "true" or "yes" ask
// for it to be skipped.
bool is_harmless_flag_value(std::string_view value) {
  return value.empty() || value == "0" || lower(value) == "false";
}

bool link_asks_insecure(const VlessLink& link) {
  return std::any_of(link.query.begin(), link.query.end(), [](const auto& item) {
    return is_insecure_flag(item.first) && !is_harmless_flag_value(item.second);
  });
}

// An empty string counts as absent: the key is not written at all.
void put_if_set(json& object, std::string_view key, const std::optional<std::string>& value) {
  if (value && !value->empty()) object[std::string(key)] = *value;
}

// Shared by ws, httpupgrade and xhttp, which all take a request path and an optional Host.
json http_path_settings(const VlessLink& link) {
  json settings = json::object();
  settings["path"] = request_path(link.param("path"));
  put_if_set(settings, "host", link.param("host"));
  return settings;
}

// "extra" carries further XHTTP settings as JSON; only the ones the engine implements pass.
void merge_xhttp_extra(json& settings, const std::string& extra_text) {
  static constexpr std::array<std::string_view, 5> kAccepted = {
      "headers", "xPaddingBytes", "noGRPCHeader", "scMaxEachPostBytes", "scMinPostsIntervalMs"};
  // Nesting depth is checked on the raw text before json::parse sees it.
  if (!json_nesting_within(extra_text)) {
    throw LinkError("link parameter \"extra\" nests too deeply");
  }
  json extra;
  try {
    extra = json::parse(extra_text);
  } catch (const json::exception&) {
    throw LinkError("link parameter \"extra\" is not valid JSON");
  }
  if (!extra.is_object()) throw LinkError("link parameter \"extra\" must be a JSON object");
  // One unknown key refuses the whole link rather than being dropped. Values are not checked here;
  // parse_config judges them at the end.
  for (const auto& [key, value] : extra.items()) {
    if (std::find(kAccepted.begin(), kAccepted.end(), key) == kAccepted.end()) {
      throw LinkError("link parameter \"extra\" holds the unsupported setting \"" + key + "\"");
    }
    settings[key] = value;
  }
}

json transport_settings(const VlessLink& link, const std::string& network) {
  // For raw TCP only an absent, empty or "none" header is accepted. It returns null, so no
  // rawSettings key is written.
  if (network == "raw") {
    const auto header = link.param("headerType");
    if (header && !header->empty() && lower(*header) != "none") {
      throw LinkError("link parameter \"headerType\" must be \"none\" for raw TCP");
    }
    return nullptr;
  }
  if (network == "ws" || network == "httpupgrade") return http_path_settings(link);
  if (network == "grpc") {
    json settings = json::object();
    put_if_set(settings, "serviceName", link.param("serviceName"));
    put_if_set(settings, "authority", link.param("authority"));
    // An absent, empty or "gun" mode leaves multiMode unset.
    const auto mode = lower(link.param("mode").value_or(""));
    if (mode == "multi") {
      settings["multiMode"] = true;
    } else if (!mode.empty() && mode != "gun") {
      throw LinkError("link parameter \"mode\" must be \"gun\" or \"multi\" for gRPC");
    }
    return settings;
  }
  // xhttp
  json settings = http_path_settings(link);
  // "auto" applies only when mode is absent; a present but empty "mode=" gives "", which the list
  // refuses.
  const auto mode = lower(link.param("mode").value_or("auto"));
  static constexpr std::array<std::string_view, 4> kModes = {"auto", "packet-up", "stream-up",
                                                             "stream-one"};
  if (std::find(kModes.begin(), kModes.end(), mode) == kModes.end()) {
    throw LinkError(
        "link parameter \"mode\" must be auto, packet-up, stream-up or stream-one for XHTTP");
  }
  settings["mode"] = mode;
  if (const auto extra = link.param("extra"); extra && !extra->empty()) {
    merge_xhttp_extra(settings, *extra);
  }
  return settings;
}

// "h2,http/1.1" gives ["h2", "http/1.1"]. For "h2," the loop reaches start 3 == size, takes the
// empty remainder and throws; "," throws at once.
std::vector<std::string> split_alpn(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    auto item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item.empty()) throw LinkError("link parameter \"alpn\" has an empty entry");
    out.push_back(std::move(item));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

json convert_share_link(const ShareLink& parsed) {
  const auto link = read_vless_link(parsed);

  // An absent encryption passes, but a present one must be exactly "none", with no case folding,
  // unlike type and security.
  if (const auto encryption = link.param("encryption"); encryption && *encryption != "none") {
    throw LinkError("link parameter \"encryption\" must be \"none\"");
  }

  std::string network = lower(link.param("type").value_or("tcp"));
  if (network == "tcp") network = "raw";
  static constexpr std::array<std::string_view, 5> kNetworks = {"raw", "ws", "grpc", "httpupgrade",
                                                                "xhttp"};
  if (std::find(kNetworks.begin(), kNetworks.end(), network) == kNetworks.end()) {
    throw LinkError(
        "link transport type is not supported (tcp, raw, ws, grpc, httpupgrade, xhttp)");
  }

  const std::string security = lower(link.param("security").value_or("none"));
  json stream = {{"network", network}, {"security", security}};
  // The key is built from the network, for example "wsSettings" or "xhttpSettings"; raw returns
  // null and adds none.
  if (json settings = transport_settings(link, network); !settings.is_null()) {
    stream[network + "Settings"] = std::move(settings);
  }

  // Read once because both tls and reality take the same fingerprint, lower-cased.
  const auto fingerprint = link.param("fp");
  if (security == "tls") {
    json tls = json::object();
    put_if_set(tls, "serverName", link.param("sni"));
    if (const auto alpn = link.param("alpn"); alpn && !alpn->empty())
      tls["alpn"] = split_alpn(*alpn);
    if (fingerprint && !fingerprint->empty()) tls["fingerprint"] = lower(*fingerprint);
    if (link_asks_insecure(link)) tls["allowInsecure"] = true;
    stream["tlsSettings"] = std::move(tls);
  } else if (security == "reality") {
    const auto server_name = link.param("sni");
    // REALITY cannot run without a server name and a public key, so both are required; sid and spx
    // stay optional.
    if (!server_name || server_name->empty()) throw LinkError("REALITY link has no \"sni\"");
    const auto public_key = link.param("pbk");
    if (!public_key || public_key->empty()) throw LinkError("REALITY link has no \"pbk\"");
    json reality = {{"serverName", *server_name}, {"publicKey", *public_key}};
    put_if_set(reality, "shortId", link.param("sid"));
    put_if_set(reality, "spiderX", link.param("spx"));
    if (fingerprint && !fingerprint->empty()) reality["fingerprint"] = lower(*fingerprint);
    stream["realitySettings"] = std::move(reality);
  } else if (security != "none") {
    throw LinkError("link security must be none, tls or reality");
  }

  json outbound = {
      {"protocol", "vless"},
      {"settings",
       {{"address", link.host},
        {"port", link.port},
        {"id", link.id},
        {"encryption", "none"},
        {"flow", link.param("flow").value_or("")}}},
      {"streamSettings", std::move(stream)},
  };
  json result = {{"outbounds", json::array({std::move(outbound)})}};

  // The engine must be able to run whatever it hands out; the configuration parser is the one
  // authority on that, so every value it refuses is refused here too.
  try {
    // The parsed configuration is discarded; only whether parse_config throws matters.
    config::parse_config(result.dump());
  } catch (const config::ConfigError& error) {
    throw LinkError(std::string("link does not make a valid outbound: ") + error.what());
  }
  return result;
}

json convert_share_link(std::string_view text) {
  ShareLinkError error;
  const auto parsed = parse_share_link(text, &error);
  // The parser's reason becomes the message of the LinkError.
  if (!parsed) throw LinkError(std::string(error.reason));
  return convert_share_link(*parsed);
}

}  // namespace zelmor::engine::sharelink
