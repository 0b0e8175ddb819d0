#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zelmor::engine::tun {

// The Internet checksum: a one's complement sum of 16-bit big-endian words.

// Adds `data` to a running 32-bit sum; an odd trailing byte counts as the high half of a word.
std::uint32_t checksum_add(std::uint32_t sum, std::span<const std::uint8_t> data);
// Folds the carries and complements: the value that goes into a header.
std::uint16_t checksum_finish(std::uint32_t sum);
// The full checksum of `data` alone.
std::uint16_t internet_checksum(std::span<const std::uint8_t> data);

// Incremental update after one 16-bit word of the covered data changed from `old_word` to
// `new_word`: C' = ~(~C + ~m + m'). This form never yields the ambiguous -0 on its own.
std::uint16_t checksum_update(std::uint16_t checksum, std::uint16_t old_word,
                              std::uint16_t new_word);
// The same for a run of words, e.g. an address; both spans have the same even length.
std::uint16_t checksum_update(std::uint16_t checksum, std::span<const std::uint8_t> old_bytes,
                              std::span<const std::uint8_t> new_bytes);

// Finishes a checksum that was left to the device (checksum offload): the field at
// `start + offset` holds the folded pseudo-header sum, and the one's complement sum of every
// byte from `start` to the end, that field included, goes into it complemented. A result of
// zero is written as 0xffff, which means the same to every checker and "no checksum" to none
// (UDP reads a zero field as "not computed"). False, and nothing written, when the field does
// not lie within `packet`.
bool complete_checksum(std::span<std::uint8_t> packet, std::size_t start, std::size_t offset);

}  // namespace zelmor::engine::tun
