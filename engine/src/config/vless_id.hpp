#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelmor::engine::config {

// The 16 bytes a VLESS user id stands for: a UUID in its 8-4-4-4-12 text form (either letter
// case), or any other id of 1 to 30 bytes, which maps to a name-based UUID (SHA-1 over 16 zero
// bytes followed by the id, version 5 and variant bits set). Anything else has no bytes.
std::optional<std::array<std::uint8_t, 16>> vless_user_id(std::string_view id);

}  // namespace zelmor::engine::config
