/*
 * Turns one control line into a Request, refusing the whole line at the first check it fails.
 */
#include "control_request.hpp"

#include "json_keys.hpp"

#include <zelmor/engine/json_nesting.hpp>

namespace zelmor::bridge {

std::optional<Request> decodeRequest(std::string_view line) {
  // Lines that fail engine::json_nesting_within are refused before the JSON parser sees them.
  if (!engine::json_nesting_within(line)) return std::nullopt;
  // With exceptions disabled, unparseable input comes back as a discarded value instead of
  // throwing.
  const auto object = Json::parse(line.begin(), line.end(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::nullopt;
  Request request;
  // The && chain stops at the first reader that fails.
  const bool decoded = readInt64(object, "id", request.id) &&
                       readString(object, "method", request.method) &&
                       readString(object, "payload", request.payload) &&
                       readString(object, "server_id", request.serverId) &&
                       readInt64(object, "expires_at_ms", request.expiresAtMs) &&
                       readBool(object, "iran_routing", request.iranRouting);
  if (!decoded) return std::nullopt;
  return request;
}

}  // namespace zelmor::bridge
