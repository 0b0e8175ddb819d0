/*
 * Computes and updates the 16-bit one's complement Internet checksum. checksum_add accumulates
 * big-endian words into a 32-bit sum and checksum_finish folds and complements it. The other
 * functions build on these two: an incremental update from old and new words, and filling in an
 * offloaded checksum in place.
 */
#include "tun/checksum.hpp"

namespace zelmor::engine::tun {

std::uint32_t checksum_add(std::uint32_t sum, std::span<const std::uint8_t> data) {
  std::size_t i = 0;
  for (; i + 1 < data.size(); i += 2) {
    // Bytes 0x12 0x34 add the word 0x1234.
    sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    // Fold early so that packets of any size never overflow 32 bits.
    if (sum & 0x80000000u) sum = (sum & 0xffffu) + (sum >> 16);
  }
  if (i < data.size()) sum += static_cast<std::uint32_t>(data[i] << 8);
  return sum;
}

std::uint16_t checksum_finish(std::uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xffffu) + (sum >> 16);
  // A sum of 0x1fffe folds to 0xfffe + 1 = 0xffff, and its complement is 0x0000.
  return static_cast<std::uint16_t>(~sum);
}

std::uint16_t internet_checksum(std::span<const std::uint8_t> data) {
  return checksum_finish(checksum_add(0, data));
}

std::uint16_t checksum_update(std::uint16_t checksum, std::uint16_t old_word,
                              std::uint16_t new_word) {
  // ~C recovers the sum, adding ~m takes out the old word by one's complement subtraction, and m'
  // adds the new one.
  std::uint32_t sum = static_cast<std::uint16_t>(~checksum);
  sum += static_cast<std::uint16_t>(~old_word);
  sum += new_word;
  return checksum_finish(sum);
}

std::uint16_t checksum_update(std::uint16_t checksum, std::span<const std::uint8_t> old_bytes,
                              std::span<const std::uint8_t> new_bytes) {
  std::uint32_t sum = static_cast<std::uint16_t>(~checksum);
  // Only word pairs present in both spans are used; a trailing odd byte is left out.
  for (std::size_t i = 0; i + 1 < old_bytes.size() && i + 1 < new_bytes.size(); i += 2) {
    sum += static_cast<std::uint16_t>(~(old_bytes[i] << 8 | old_bytes[i + 1]));
    sum += static_cast<std::uint32_t>(new_bytes[i] << 8 | new_bytes[i + 1]);
  }
  return checksum_finish(sum);
}

bool complete_checksum(std::span<std::uint8_t> packet, std::size_t start, std::size_t offset) {
  // The bounds are compared through differences, so start + offset is never added up where it
  // could wrap.
  if (start > packet.size() || offset > packet.size() - start ||
      packet.size() - start - offset < 2) {
    return false;
  }
  const std::size_t field = start + offset;
  const std::uint16_t checksum = checksum_finish(checksum_add(0, packet.subspan(start)));
  const std::uint16_t written = checksum == 0 ? 0xffff : checksum;
  packet[field] = static_cast<std::uint8_t>(written >> 8);
  packet[field + 1] = static_cast<std::uint8_t>(written);
  return true;
}

}  // namespace zelmor::engine::tun
