#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelmor::bridge {

// One request line of the control protocol. Keys match without regard to case; a missing (or
// null) key leaves its field at zero and unknown keys are ignored.
struct Request {
  std::int64_t id = 0;           // "id", echoed in the reply
  std::string method;            // "method": "start", "stop" or "snapshot"
  std::string payload;           // "payload": the share link of a start
  std::string serverId;          // "server_id"
  std::int64_t expiresAtMs = 0;  // "expires_at_ms", milliseconds since the Unix epoch
  bool iranRouting = false;      // "iran_routing"
};

// Decodes one line as a JSON object of the shape above; anything else (not JSON, not an object,
// a member of the wrong type, a fractional or out-of-range number) yields no request.
std::optional<Request> decodeRequest(std::string_view line);

}  // namespace zelmor::bridge
