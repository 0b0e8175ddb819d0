#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine_call.hpp"
#include "iran_routing_data.hpp"
#include "result.hpp"

namespace zelmor::bridge {

// Tunnel mode runs a connection through the system tunnel adapter; probe mode measures a profile
// over the physical upstream interface, without adapter, DNS or routing.
enum class ConfigurationMode { tunnel, probe };

// Where the builder gets what lies outside the link. The program passes the engine library, the
// built-in domestic data and the cached upstream lookup; tests pass their own.
struct ConfigurationSources {
  EngineEntry engine;
  LinkConverter convertLink;
  std::function<const IranRoutingData&()> routingData = iranRoutingData;
  std::function<std::string()> upstreamInterface;
};

// The environment variable through which the engine finds "iran.dat".
inline constexpr std::string_view kEngineAssetsVariable = "ZELMOR_ENGINE_ASSETS";

// The complete engine configuration for one share link, as compact JSON text, or the first coded
// refusal (admission, fragment setting, upstream interface, domestic data). Domestic routing is
// honoured only in tunnel mode.
Result<std::string> configurationWithRouting(std::string_view shareLink, ConfigurationMode mode,
                                             bool iranRouting, const ConfigurationSources& sources);

// The same without domestic routing.
Result<std::string> configuration(std::string_view shareLink, ConfigurationMode mode,
                                  const ConfigurationSources& sources);

}  // namespace zelmor::bridge
