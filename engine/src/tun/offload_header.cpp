/*
 * Converts the ten-byte offload header between raw bytes and OffloadHeader. read copies the fields
 * out of their fixed positions, and write puts them back at the same positions, so the two are
 * inverses.
 */
#include "tun/offload_header.hpp"

#include <cstring>

namespace zelmor::engine::tun {
namespace {

// The fields are in the host's byte order: copied as they are.
std::uint16_t native16(std::span<const std::uint8_t> header, std::size_t at) {
  // memcpy avoids an unaligned load and keeps the host's byte order, unlike the big-endian read16
  // in packet.hpp.
  std::uint16_t value = 0;
  std::memcpy(&value, header.data() + at, sizeof value);
  return value;
}

void put_native16(std::span<std::uint8_t> header, std::size_t at, std::uint16_t value) {
  std::memcpy(header.data() + at, &value, sizeof value);
}

}  // namespace

OffloadHeader OffloadHeader::read(std::span<const std::uint8_t> header) {
  OffloadHeader out;
  out.flags = header[0];
  out.gso_type = header[1];
  out.header_length = native16(header, 2);
  out.gso_size = native16(header, 4);
  out.checksum_start = native16(header, 6);
  out.checksum_offset = native16(header, 8);
  return out;
}

void OffloadHeader::write(std::span<std::uint8_t> header) const {
  header[0] = flags;
  header[1] = gso_type;
  put_native16(header, 2, header_length);
  put_native16(header, 4, gso_size);
  put_native16(header, 6, checksum_start);
  put_native16(header, 8, checksum_offset);
}

}  // namespace zelmor::engine::tun
