/*
 * Provides JSON reading for text from the app and the engine: a depth-guarded parser for the first
 * value, ASCII-only case folding, and typed readers built on a case-insensitive member lookup. All
 * the readers follow one convention: a missing or null member returns true and leaves `out`
 * unchanged, so callers set defaults before they read.
 */
#include "json_keys.hpp"

#include <algorithm>
#include <limits>
#include <sstream>

#include <zelmor/engine/json_nesting.hpp>

namespace zelmor::bridge {
namespace {

char lowerChar(char c) {
  // Only A–Z is folded. Bytes of UTF-8 sequences and all other characters compare exactly.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::optional<Json> parseFirstValue(std::string_view text) {
  // The bound covers whatever follows the first value too: refusing a file that is fine up to
  // its first value but then nests deeply is harmless.
  if (!engine::json_nesting_within(text)) return std::nullopt;
  // The view is copied, because istringstream needs a string it owns.
  std::istringstream stream{std::string(text)};
  Json value;
  try {
    stream >> value;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return value;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Sizes are compared first, so std::equal with three iterators never reads past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerChar(x) == lowerChar(y);
         });
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lowerChar);
  return out;
}

const Json* memberIgnoringCase(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Json* found = nullptr;
  for (const auto& [name, value] : object.items()) {
    // There is no early break: the whole object is scanned, so the last match wins. For example,
    // {"Data":1,"data":2} gives 2.
    if (equalsIgnoringCase(name, key)) found = &value;
  }
  return found;
}

bool readInt64(const Json& object, std::string_view key, std::int64_t& out) {
  const auto* value = memberIgnoringCase(object, key);
  if (value == nullptr || value->is_null()) return true;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    // An unsigned value above INT64_MAX, such as 18446744073709551615, is refused instead of
    // wrapping to a negative number.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(number);
    return true;
  }
  // Negative integers are handled here. Floats such as 1.0 are not integers, so they fall through
  // to false.
  if (value->is_number_integer()) {
    out = value->get<std::int64_t>();
    return true;
  }
  return false;
}

bool readString(const Json& object, std::string_view key, std::string& out) {
  const auto* value = memberIgnoringCase(object, key);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

bool readBool(const Json& object, std::string_view key, bool& out) {
  const auto* value = memberIgnoringCase(object, key);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_boolean()) return false;
  out = value->get<bool>();
  return true;
}

}  // namespace zelmor::bridge
