// Share links through admission, the fragment setting and the configuration builder in both
// modes. The conversion is done here rather than by the engine: it turns the link's own query
// parameters into the outbound's stream settings, so the fuzzer also steers what admission reads
// back from a conversion (security, network, nested members with hostile names).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "configuration_builder.hpp"
#include "profile_admission.hpp"

namespace {

using namespace zelmor::bridge;

std::string fakeEngine(std::string_view) {
  return R"({"success":true,"data":null})";
}

std::string fakeConversion(const ShareLink& link) {
  Json stream = Json::object();
  Json outbound{{"protocol", "vless"}, {"settings", {{"address", link.host}}}};
  for (const auto& [key, value] : link.query) {
    if (key == "security" || key == "type") {
      stream[key == "type" ? "network" : "security"] = value;
    } else if (key == "protocol") {
      outbound["protocol"] = value;
    } else if (key.starts_with("tls.")) {
      stream["tlsSettings"][key.substr(4)] = value == "true" ? Json(true) : Json(value);
    } else if (key.starts_with("top.")) {
      outbound[key.substr(4)] = value;
    } else {
      stream[key] = Json{{"value", value}};
    }
  }
  outbound["streamSettings"] = stream;
  Json outbounds = Json::array({outbound});
  if (link.fragment == "two") outbounds.push_back(outbound);
  return Json{{"success", true}, {"data", {{"outbounds", outbounds}}}}.dump(
      -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view link(reinterpret_cast<const char*>(data), size);
  static const IranRoutingData routing{
      "/cache/routing", {"2.57.3.0/24", "2a01::/29"}, std::nullopt};
  const ConfigurationSources sources{
      .engine = fakeEngine,
      .convertLink = fakeConversion,
      .routingData = []() -> const IranRoutingData& { return routing; },
      .upstreamInterface = [] { return std::string("eth0"); }};
  const auto parsed = parseProfileLink(link);
  if (!parsed) return 0;
  (void)legacyFragment(*parsed);
  if (const auto proxy = outbound(*parsed, sources.convertLink)) {
    // Whatever admission lets through must never carry what it promises to strip.
    const Json& stream = proxy->at("streamSettings");
    if (proxy->at("tag") != "proxy" || stream.contains("sockopt") ||
        proxy->contains("sendThrough") || proxy->contains("proxySettings") ||
        !safeSettings(stream)) {
      __builtin_trap();
    }
    (void)configurationWithRouting(link, ConfigurationMode::tunnel, true, sources);
    (void)configuration(link, ConfigurationMode::probe, sources);
  }
  return 0;
}
