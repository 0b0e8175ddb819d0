// Share links through admission with the real engine's conversion, the fragment setting and the
// configuration builder in both modes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <zelmor/engine/engine.hpp>

#include "configuration_builder.hpp"
#include "profile_admission.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelmor::bridge;
  const std::string_view link(reinterpret_cast<const char*>(data), size);
  static const IranRoutingData routing{
      "/cache/routing", {"2.57.3.0/24", "2a01::/29"}, std::nullopt};
  const ConfigurationSources sources{
      .engine = [](std::string_view request) { return zelmor::engine::invoke(request); },
      .routingData = []() -> const IranRoutingData& { return routing; },
      .upstreamInterface = [] { return std::string("eth0"); }};
  (void)legacyFragment(link);
  if (outbound(link, sources.engine)) {
    (void)configurationWithRouting(link, ConfigurationMode::tunnel, true, sources);
    (void)configuration(link, ConfigurationMode::probe, sources);
  }
  return 0;
}
