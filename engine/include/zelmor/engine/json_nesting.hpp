#pragma once

#include <cstddef>
#include <string_view>

namespace zelmor::engine {

// The deepest nesting of arrays and objects accepted in any JSON read from outside (control
// lines, configurations, the settings a share link carries). Copying, printing and walking a JSON
// value recurse once per level, so an unbounded depth lets a few kilobytes of brackets overflow a
// 1 MiB thread stack; no configuration of ours comes near this depth.
inline constexpr std::size_t kMaxJsonNesting = 64;

// True when no array or object in `text` nests deeper than `limit`. Brackets inside strings do
// not count. The scan is a loop, never a recursion, and for valid JSON it counts exactly what the
// parser will build; on malformed text it may answer either way, and the parser refuses that text.
constexpr bool json_nesting_within(std::string_view text,
                                   std::size_t limit = kMaxJsonNesting) noexcept {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace zelmor::engine
