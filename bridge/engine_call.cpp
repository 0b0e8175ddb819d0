/*
 * Turns every call to the engine's text entry or link converter into a Result<Json>. invoke wraps
 * the payload in a versioned envelope, sends its text to the entry and hands the reply to
 * decodeReply, which checks nesting depth, parses the reply and returns "data" when "success" is
 * true. convert sends the converter's reply through the same decoder. Every other outcome is
 * logged and becomes CORE_OPERATION_FAILED, except a failed "run" reply, whose "code"
 * tunnelFailureCode maps to a tunnel code.
 */
#include "engine_call.hpp"

#include <zelmor/engine/engine.hpp>
#include <zelmor/engine/log.hpp>

#include "error_codes.hpp"
#include "json_keys.hpp"

#include <zelmor/engine/json_nesting.hpp>

namespace zelmor::bridge {
namespace {

// Decodes one answer of the engine; `method` names the operation for the log and decides
// whether a failure is classified as a tunnel failure.
Result<Json> decodeReply(std::string_view method, const std::string& replyText) {
  const Failure coreFailure{std::string(codes::kCoreOperationFailed)};
  // Depth is checked on the raw text before parsing, so an over-deep reply never becomes a Json
  // value.
  if (!engine::json_nesting_within(replyText)) {
    engine::log::error("bridge",
                       "the engine's answer to " + std::string(method) + " nests too deeply");
    return coreFailure;
  }
  // Exceptions are turned off here, so invalid text gives a discarded value instead of throwing.
  const auto reply = Json::parse(replyText, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) {
    engine::log::error("bridge",
                       "the engine's answer to " + std::string(method) + " is not a JSON object");
    return coreFailure;
  }
  const auto* success = memberIgnoringCase(reply, "success");
  // Only a true boolean counts as success; "true" as a string or 1 is a failure. A success with no
  // "data" yields a null Json.
  if (success != nullptr && success->is_boolean() && success->get<bool>()) {
    const auto* data = memberIgnoringCase(reply, "data");
    return data == nullptr ? Json() : *data;
  }
  std::string error;
  // When "error" is missing or is not a string, it stays empty and the log line ends with "failed:
  // ".
  readString(reply, "error", error);
  engine::log::warning("bridge", std::string(method) + " failed: " + error);
  // Only run failures get a tunnel code. A failed "stop" or "testLatency" reply stays
  // CORE_OPERATION_FAILED.
  if (method == operations::kRun) {
    std::string code;
    readString(reply, engine::run_failure::kCodeKey, code);
    return Failure{std::string(tunnelFailureCode(code))};
  }
  return coreFailure;
}

}  // namespace

// The comparison is exact, so an engine code that differs only in case falls through to
// TUN_START_FAILED.
std::string_view tunnelFailureCode(std::string_view engineCode) {
  if (engineCode == engine::run_failure::kPermissionDenied) return codes::kTunPermissionDenied;
  if (engineCode == engine::run_failure::kRouteConflict) return codes::kTunRouteConflict;
  if (engineCode == engine::run_failure::kRouteFailed) return codes::kTunRouteFailed;
  return codes::kTunStartFailed;
}

Result<Json> invoke(const EngineEntry& entry, std::string_view method, const Json& payload) {
  try {
    const Json envelope = {
        {"apiVersion", 3}, {"method", std::string(method)}, {"payload", payload}};
    return decodeReply(method, entry(envelope.dump()));
  } catch (const std::exception& error) {
    // An engine that throws (or a payload that cannot be encoded) is a failed operation, not a
    // crash.
    engine::log::error("bridge", std::string(method) + " threw: " + error.what());
    return Failure{std::string(codes::kCoreOperationFailed)};
  }
}

Result<Json> convert(const LinkConverter& converter, const ShareLink& link) {
  try {
    // The reply is decoded under the convertShareLink name, so a failed conversion never gets a
    // tunnel code.
    return decodeReply(operations::kConvertShareLink, converter(link));
  } catch (const std::exception& error) {
    engine::log::error("bridge", std::string("link conversion threw: ") + error.what());
    return Failure{std::string(codes::kCoreOperationFailed)};
  }
}

}  // namespace zelmor::bridge
