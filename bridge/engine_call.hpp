#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <zelmor/engine/share_link.hpp>

#include "json_keys.hpp"
#include "result.hpp"

namespace zelmor::bridge {

using engine::ShareLink;

// The engine's text-in, text-out call entry. The program binds the real engine library; tests
// pass their own function so every path can be driven without a tunnel.
using EngineEntry = std::function<std::string(std::string_view)>;

// The engine's conversion of a link the bridge has parsed already, answering like the call entry
// ({"success", "data", "error"}). The program binds engine::convert_share_link; tests pass their
// own.
using LinkConverter = std::function<std::string(const ShareLink&)>;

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

// The conversion of one parsed link, with the outcomes of `invoke`. Never throws.
Result<Json> convert(const LinkConverter& converter, const ShareLink& link);

// Maps the engine's typed run failure (the failed reply's "code") to the code the app
// understands; an absent or unknown one is "TUN_START_FAILED".
std::string_view tunnelFailureCode(std::string_view engineCode);

}  // namespace zelmor::bridge
