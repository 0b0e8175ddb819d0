// Control request lines as the app would send them, through decoding, the session and the reply.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge_session.hpp"
#include "control_request.hpp"

namespace {

using namespace zelmor::bridge;

// An engine that converts every link into one TLS outbound and runs anything, so starts go the
// whole way without a tunnel.
std::string fakeEngine(std::string_view) {
  return R"({"success":true,"data":null})";
}
std::string fakeConversion(const ShareLink&) {
  return R"({"success":true,"data":{"outbounds":[{"protocol":"vless","settings":{},)"
         R"("streamSettings":{"network":"tcp","security":"tls"}}]}})";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto request = decodeRequest(line);
  if (!request) return 0;
  Bridge bridge(ConfigurationSources{.engine = fakeEngine,
                                     .convertLink = fakeConversion,
                                     .routingData = {},
                                     .upstreamInterface = {}},
                BridgeClock{[] { return std::int64_t{1'800'000'000'000}; },
                            [] { return std::chrono::steady_clock::time_point{}; }});
  const auto reply = responseFor(request->id, bridge.handle(*request));
  (void)reply.dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}
