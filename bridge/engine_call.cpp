#include "engine_call.hpp"

#include "error_codes.hpp"
#include "json_keys.hpp"

#include <zelmor/engine/json_nesting.hpp>

namespace zelmor::bridge {

std::string_view tunnelFailureCode(std::string_view error) {
  const std::string text = lowerAscii(error);
  const auto has = [&text](std::string_view part) { return text.find(part) != std::string::npos; };
  if (has("operation not permitted") || has("permission denied") || has("access is denied")) {
    return codes::kTunPermissionDenied;
  }
  if (has("route") && has("file exists")) return codes::kTunRouteConflict;
  if (has("failed to add system route")) return codes::kTunRouteFailed;
  return codes::kTunStartFailed;
}

Result<Json> invoke(const EngineEntry& entry, std::string_view method, const Json& payload) {
  const Failure coreFailure{std::string(codes::kCoreOperationFailed)};
  try {
    const Json envelope = {
        {"apiVersion", 3}, {"method", std::string(method)}, {"payload", payload}};
    const std::string replyText = entry(envelope.dump());
    if (!engine::json_nesting_within(replyText)) return coreFailure;
    const auto reply = Json::parse(replyText, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) return coreFailure;

    const auto* success = memberIgnoringCase(reply, "success");
    if (success != nullptr && success->is_boolean() && success->get<bool>()) {
      const auto* data = memberIgnoringCase(reply, "data");
      return data == nullptr ? Json() : *data;
    }
    if (method == operations::kRun) {
      std::string error;
      readString(reply, "error", error);
      return Failure{std::string(tunnelFailureCode(error))};
    }
    return coreFailure;
  } catch (const std::exception&) {
    // An engine that throws (or a payload that cannot be encoded) is a failed operation, not a
    // crash.
    return coreFailure;
  }
}

}  // namespace zelmor::bridge
