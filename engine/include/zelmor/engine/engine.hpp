#pragma once

#include <string>
#include <string_view>

namespace zelmor::engine {

// The engine's one call entry. `request` is the JSON envelope
//   {"apiVersion": 3, "method": <operation>, "payload": <object>}
// and the answer is always a JSON object {"success": bool, "data": any, "error": text}.
// It never throws; malformed requests come back as failures.
//
// Operations:
//   "convertShareLink"  {"text": <share link>}             -> {"outbounds": [<outbound>]}
//   "run"               {"config": <configuration text>}   -> null, once adapter and routes are up
//   "stop"              {}                                  -> null, once everything is removed
//   "testLatency"       {"configs": [{"config": <text>, "outboundTag": <tag>}, ...],
//                        "timeout": <seconds>, "url": <address>, "locationUrl": <address>}
//                       -> {"results": [{"success", "delay", "locationJson"}, ...]}
//
// Safe to call from any thread; one engine instance runs per process at most.
std::string invoke(std::string_view request);

// The name and version that `zelmor-desktop-bridge --version` reports.
std::string_view name();
std::string_view version();

// The key under which configuration text travels in "run" and "testLatency" payloads.
inline constexpr std::string_view kConfigKey = "config";

}  // namespace zelmor::engine
