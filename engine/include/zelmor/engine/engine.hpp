#pragma once

#include <string>
#include <string_view>

#include "zelmor/engine/share_link.hpp"

namespace zelmor::engine {

// The engine's one call entry. `request` is the JSON envelope
//   {"apiVersion": 3, "method": <operation>, "payload": <object>}
// and the answer is always a JSON object {"success": bool, "data": any, "error": text}.
// It never throws; malformed requests come back as failures.
//
// Operations:
//   "convertShareLink"  {"text": <share link>}             -> {"outbounds": [<outbound>]}
//   "run"               {"config": <configuration text>}   -> null, once adapter and routes are up;
//                       a failed run's answer also carries "code", one of run_failure's names
//   "stop"              {}                                  -> null, once everything is removed
//   "testLatency"       {"configs": [{"config": <text>, "outboundTag": <tag>}, ...],
//                        "timeout": <seconds>, "url": <address>, "locationUrl": <address>}
//                       -> {"results": [{"success", "delay", "locationJson"}, ...]}
//
// Safe to call from any thread; one engine instance runs per process at most.
std::string invoke(std::string_view request);

// Converts a link parsed with `parse_share_link` exactly as "convertShareLink" converts its text,
// so a caller that has read the link already hands the engine that one reading. The answer has
// the form of `invoke`'s answers. Never throws.
std::string convert_share_link(const ShareLink& link);

// Why "run" failed, for programs to act on; the answer's "error" text is for people.
namespace run_failure {
inline constexpr std::string_view kCodeKey = "code";
inline constexpr std::string_view kPermissionDenied = "permissionDenied";
inline constexpr std::string_view kRouteConflict = "routeConflict";  // another interface routes it
inline constexpr std::string_view kRouteFailed = "routeFailed";
inline constexpr std::string_view kStartFailed = "startFailed";
}  // namespace run_failure

// The name and version that `zelmor-desktop-bridge --version` reports.
std::string_view name();
std::string_view version();

// The key under which configuration text travels in "run" and "testLatency" payloads.
inline constexpr std::string_view kConfigKey = "config";

}  // namespace zelmor::engine
