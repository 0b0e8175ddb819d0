/*
 * Maps a VLESS user id string to 16 bytes. Well-formed UUID text is tried first and decoded as it
 * stands. Only text that fails that parse is hashed, and then only if it is 1 to 30 bytes long.
 */
#include "config/vless_id.hpp"

#include "config/text_codec.hpp"

#include <openssl/sha.h>

#include <algorithm>

#include <string>
#include <vector>

namespace zelmor::engine::config {

namespace {

std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string hex;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Dashes must sit at offsets 8, 13, 18 and 23 and nowhere else, which leaves exactly 32
    // characters for the hex decoder.
    const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position != (text[i] == '-')) return std::nullopt;
    if (!dash_position) hex.push_back(text[i]);
  }
  // decode_hex refuses any non-hex character, so a success here yields exactly 16 bytes for the
  // copy below.
  const auto bytes = decode_hex(hex);
  if (!bytes) return std::nullopt;
  std::array<std::uint8_t, 16> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

std::optional<std::array<std::uint8_t, 16>> vless_user_id(std::string_view id) {
  if (auto uuid = parse_uuid(id)) return uuid;
  if (id.empty() || id.size() > 30) return std::nullopt;

  // Sixteen zero bytes go ahead of the id in the hashed input. Only the first 16 of the 20 digest
  // bytes are kept.
  std::vector<std::uint8_t> input(16, 0);
  input.insert(input.end(), id.begin(), id.end());
  std::array<std::uint8_t, SHA_DIGEST_LENGTH> digest{};
  SHA1(input.data(), input.size(), digest.data());

  std::array<std::uint8_t, 16> out{};
  std::copy_n(digest.begin(), out.size(), out.begin());
  // The high nibble of byte 6 becomes 5 and the top two bits of byte 8 become 10. For example, a
  // digest byte 0xA7 at offset 6 becomes 0x57, and 0xFF at offset 8 becomes 0xBF.
  out[6] = static_cast<std::uint8_t>((out[6] & 0x0F) | 0x50);
  out[8] = static_cast<std::uint8_t>((out[8] & 0x3F) | 0x80);
  return out;
}

}  // namespace zelmor::engine::config
