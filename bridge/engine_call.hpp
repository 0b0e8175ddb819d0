#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_keys.hpp"
#include "result.hpp"

namespace zelmor::bridge {

// The engine's text-in, text-out call entry. The program binds the real engine library; tests
// pass their own function so every path can be driven without a tunnel.
using EngineEntry = std::function<std::string(std::string_view)>;

// Operation names of the engine library and the key its configuration text travels under.
namespace operations {
inline constexpr std::string_view kConvertShareLink = "convertShareLink";
inline constexpr std::string_view kRun = "run";
inline constexpr std::string_view kStop = "stop";
inline constexpr std::string_view kTestLatency = "testLatency";
}  // namespace operations
inline constexpr std::string_view kEngineConfigKey = "config";

// Sends {"apiVersion": 3, "method", "payload"} and returns the reply's "data" when "success" is
// true. Any other outcome is "CORE_OPERATION_FAILED", except that a decodable failed "run" reply
// is classified by `tunnelFailureCode`. Never throws.
Result<Json> invoke(const EngineEntry& entry, std::string_view method, const Json& payload);

// Maps the engine's run error text to the code the app understands.
std::string_view tunnelFailureCode(std::string_view error);

}  // namespace zelmor::bridge
