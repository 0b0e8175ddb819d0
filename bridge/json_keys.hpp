#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelmor::bridge {

// Objects keep their members in document order, so configurations read like they were written.
using Json = nlohmann::ordered_json;

// Decodes the first JSON value at the start of `text` and ignores whatever follows it, as a stream
// decoder does; none when that value is malformed or incomplete, or when the text nests arrays
// and objects deeper than engine::kMaxJsonNesting.
std::optional<Json> parseFirstValue(std::string_view text);

// ASCII case-insensitive equality, the rule for every key the app and the engine send us.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string lowerAscii(std::string_view text);

// The value of the last member whose key equals `key` without regard to case, or nullptr.
// Later members win, as when a decoder assigns each matching member in document order.
const Json* memberIgnoringCase(const Json& object, std::string_view key);

// A member counts as absent when it is missing or null. Otherwise it must have the stated type;
// the readers return false on a type mismatch and leave `out` untouched.
bool readInt64(const Json& object, std::string_view key, std::int64_t& out);
bool readString(const Json& object, std::string_view key, std::string& out);
bool readBool(const Json& object, std::string_view key, bool& out);

}  // namespace zelmor::bridge
