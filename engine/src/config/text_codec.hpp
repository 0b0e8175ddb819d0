#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelmor::engine::config {

// Strict decoders for the encoded values a configuration carries.

// Hexadecimal of even length, either letter case.
std::optional<std::vector<std::uint8_t>> decode_hex(std::string_view text);

// URL-safe Base64 without padding (the alphabet with '-' and '_'); padded input is refused.
std::optional<std::vector<std::uint8_t>> decode_base64url(std::string_view text);

}  // namespace zelmor::engine::config
