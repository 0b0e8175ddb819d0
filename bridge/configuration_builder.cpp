#include "configuration_builder.hpp"

#include "error_codes.hpp"
#include "profile_admission.hpp"

namespace zelmor::bridge {
namespace {

// Public resolvers, a CDN operator's first and a search engine operator's second. The tunnel hands
// their addresses to the system and the engine asks them over HTTPS inside the proxy.
constexpr std::string_view kPrimaryResolver = "1.1.1.1";
constexpr std::string_view kSecondaryResolver = "8.8.8.8";
constexpr std::string_view kPrimaryResolverDoH = "https://1.1.1.1/dns-query";
constexpr std::string_view kSecondaryResolverDoH = "https://8.8.8.8/dns-query";

constexpr std::string_view kFragmentDialerTag = "fragment-dialer";

Json tunnelInbound() {
  return Json{{"tag", "tun-in"},
              {"protocol", "tun"},
              {"port", 0},
              {"settings",
               {{"mtu", 1280},
                {"desc", "Zelmor"},
                {"gateway", Json::array({"172.28.199.1/30", "fdfe:dcba:9876::1/126"})},
                {"dns", Json::array({kPrimaryResolver, kSecondaryResolver})},
                {"autoSystemRoutingTable", Json::array({"0.0.0.0/0", "::/0"})},
                {"autoOutboundsInterface", "auto"}}}};
}

Json dnsSection() {
  return Json{{"tag", "secure-dns"},
              {"queryStrategy", "UseIPv4"},
              {"enableParallelQuery", true},
              {"servers", Json::array({kPrimaryResolverDoH, kSecondaryResolverDoH})}};
}

Json baseRules() {
  return Json::array({
      Json{
          {"type", "field"}, {"inboundTag", Json::array({"secure-dns"})}, {"outboundTag", "proxy"}},
      Json{{"type", "field"},
           {"inboundTag", Json::array({"tun-in"})},
           {"network", "udp,tcp"},
           {"port", "53"},
           {"outboundTag", "dns-out"}},
  });
}

// Probe connections leave through the physical interface even while a tunnel is up.
std::optional<Failure> bindUpstream(Json& outbounds, bool hasFragment,
                                    const ConfigurationSources& sources) {
  const std::string name = sources.upstreamInterface ? sources.upstreamInterface() : std::string();
  if (name.empty()) return Failure{std::string(codes::kUpstreamUnavailable)};
  Json sockopt{{"interface", name}};
  if (hasFragment) sockopt["dialerProxy"] = kFragmentDialerTag;
  outbounds[0]["streamSettings"]["sockopt"] = std::move(sockopt);
  if (hasFragment) outbounds[1]["streamSettings"] = Json{{"sockopt", {{"interface", name}}}};
  return std::nullopt;
}

std::optional<Failure> addDomesticRouting(Json& config, const ConfigurationSources& sources) {
  if (!sources.routingData) return Failure{std::string(codes::kIranRoutingDataUnavailable)};
  const IranRoutingData& data = sources.routingData();
  if (data.error) return Failure{*data.error};

  config["inbounds"][0]["sniffing"] = Json{{"enabled", true},
                                           {"destOverride", Json::array({"http", "tls", "quic"})},
                                           {"routeOnly", true}};
  config["outbounds"].push_back(Json{{"tag", "iran-direct"}, {"protocol", "freedom"}});
  Json& routing = config["routing"];
  routing["domainStrategy"] = "IPIfNonMatch";
  routing["domainMatcher"] = "hybrid";
  routing["rules"].push_back(Json{{"type", "field"},
                                  {"domain", Json::array({"ext:iran.dat:all"})},
                                  {"outboundTag", "iran-direct"}});
  routing["rules"].push_back(
      Json{{"type", "field"}, {"ip", data.addressEntries}, {"outboundTag", "iran-direct"}});
  config["env"] = Json{{kEngineAssetsVariable, data.assetDirectory}};
  return std::nullopt;
}

}  // namespace

Result<std::string> configurationWithRouting(std::string_view shareLink, ConfigurationMode mode,
                                             bool iranRouting,
                                             const ConfigurationSources& sources) {
  // One reading of the link serves admission, the fragment rule and the engine's conversion.
  const auto link = parseProfileLink(shareLink);
  if (!link) return Failure{link.error()};
  auto proxy = outbound(*link, sources.convertLink);
  if (!proxy) return Failure{proxy.error()};
  auto fragment = legacyFragment(*link);
  if (!fragment) return Failure{fragment.error()};
  const bool hasFragment = fragment->has_value();

  Json outbounds = Json::array({std::move(*proxy)});
  if (hasFragment) {
    outbounds[0]["streamSettings"]["sockopt"] = Json{{"dialerProxy", kFragmentDialerTag}};
    outbounds.push_back(Json{{"tag", kFragmentDialerTag},
                             {"protocol", "freedom"},
                             {"settings", {{"fragment", std::move(**fragment)}}}});
  }
  if (mode == ConfigurationMode::probe) {
    if (auto failure = bindUpstream(outbounds, hasFragment, sources)) return *failure;
  }

  Json config{{"log", {{"loglevel", "none"}}}, {"outbounds", std::move(outbounds)}};
  if (mode == ConfigurationMode::tunnel) {
    // The tunnel's flows share a few connections to the server instead of a TLS connection
    // each: a new flow skips the handshake, and an open flow costs no TLS session. Probes
    // measure one connection of their own. The engine keeps Vision's TCP flows unshared.
    config["outbounds"][0]["mux"] = Json{{"enabled", true}, {"concurrency", 16}};
    config["inbounds"] = Json::array({tunnelInbound()});
    config["outbounds"].push_back(Json{{"tag", "dns-out"}, {"protocol", "dns"}});
    config["dns"] = dnsSection();
    config["routing"] = Json{{"domainStrategy", "AsIs"}, {"rules", baseRules()}};
    if (iranRouting) {
      if (auto failure = addDomesticRouting(config, sources)) return *failure;
    }
  }
  // Replacing bytes that are not UTF-8 keeps a hostile link from turning into an exception here.
  return config.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::string> configuration(std::string_view shareLink, ConfigurationMode mode,
                                  const ConfigurationSources& sources) {
  return configurationWithRouting(shareLink, mode, false, sources);
}

}  // namespace zelmor::bridge
