/*
 * Defines the codes as constexpr string_views. The text is what travels to the app, so a constant
 * can be renamed freely, but changing its text breaks the app's matching.
 */
#pragma once

#include <string_view>

// The codes the bridge reports in replies and uses inside; the app matches them by text.
namespace zelmor::bridge::codes {

inline constexpr std::string_view kProfileExpired = "PROFILE_EXPIRED";
inline constexpr std::string_view kMethodUnsupported = "METHOD_UNSUPPORTED";
inline constexpr std::string_view kProfileUnsupported = "PROFILE_UNSUPPORTED";
inline constexpr std::string_view kProfileInvalid = "PROFILE_INVALID";
inline constexpr std::string_view kInsecureProfile = "INSECURE_PROFILE";
inline constexpr std::string_view kEncryptionRequired = "ENCRYPTION_REQUIRED";
// INVALID means the built-in data failed its digest or its entry count. UNAVAILABLE means the
// cached copy could not be placed or verified.
inline constexpr std::string_view kIranRoutingDataInvalid = "IRAN_ROUTING_DATA_INVALID";
inline constexpr std::string_view kIranRoutingDataUnavailable = "IRAN_ROUTING_DATA_UNAVAILABLE";
// Returned by invoke and convert for every failed or throwing engine call, except a classified run
// failure.
inline constexpr std::string_view kCoreOperationFailed = "CORE_OPERATION_FAILED";
// These four codes are chosen by tunnelFailureCode from a failed run reply.
inline constexpr std::string_view kTunPermissionDenied = "TUN_PERMISSION_DENIED";
inline constexpr std::string_view kTunRouteConflict = "TUN_ROUTE_CONFLICT";
inline constexpr std::string_view kTunRouteFailed = "TUN_ROUTE_FAILED";
inline constexpr std::string_view kTunStartFailed = "TUN_START_FAILED";
inline constexpr std::string_view kUpstreamUnavailable = "UPSTREAM_UNAVAILABLE";
inline constexpr std::string_view kIpcInvalid = "IPC_INVALID";

}  // namespace zelmor::bridge::codes
