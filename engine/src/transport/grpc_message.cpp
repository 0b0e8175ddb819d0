/*
 * Turns outgoing tunnel bytes into gRPC messages and incoming gRPC messages back into tunnel
 * bytes. Sending wraps each slice of data in a 5-byte prefix: a zero compression flag, then a
 * big-endian 4-byte length. The prefix is followed by a protobuf holding a single length-delimited
 * field 1. Receiving buffers the body until a whole message is present, then walks its protobuf
 * fields with the varint decoder and copies out only field 1. Any framing or field error ends
 * through fail() with TransportError::bad_response.
 */
#include "transport/grpc_message.hpp"

#include "transport/transport_error.hpp"

#include <algorithm>

namespace zelmor::engine {

namespace {

// A received message may not exceed this (the usual gRPC default limit).
constexpr std::size_t kMaxMessage = 4 << 20;

// Writes `value` as a protobuf varint: seven bits per byte, lowest group first, with the high bit
// set on every byte but the last. For example, 300 becomes 0xAC 0x02.
void put_varint(std::vector<std::byte>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::byte>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::byte>(value));
}

// Reads a protobuf varint at `at`; false when it runs past the end or beyond 64 bits.
bool get_varint(std::span<const std::byte> data, std::size_t& at, std::uint64_t& value) {
  value = 0;
  // Shifts 0 to 63 allow ten bytes. If the tenth byte still has its continuation bit set, the loop
  // ends and the read fails.
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= data.size()) return false;
    const auto byte = std::to_integer<std::uint64_t>(data[at++]);
    value |= (byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

[[noreturn]] void malformed() {
  fail(TransportError::bad_response, "malformed gRPC message");
}

}  // namespace

// Each message carries at most `max_data` bytes: the tag 0x0A (field 1, wire type 2), a varint of
// the slice length, then the slice. For example, 5 bytes of data give 00 00 00 00 07 0A 05
// followed by the 5 bytes, because the protobuf is 1 + 1 + 5 = 7 bytes. Empty data appends
// nothing.
void append_grpc_messages(std::span<const std::byte> data, std::size_t max_data,
                          std::vector<std::byte>& out) {
  while (!data.empty()) {
    const std::size_t take = std::min(data.size(), max_data);
    std::vector<std::byte> field = {std::byte{0x0A}};
    put_varint(field, take);
    const std::size_t length = field.size() + take;
    out.push_back(std::byte{0});
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<std::byte>((length >> shift) & 0xFF));
    }
    out.insert(out.end(), field.begin(), field.end());
    out.insert(out.end(), data.begin(), data.begin() + static_cast<long>(take));
    data = data.subspan(take);
  }
}

// Parses as many whole messages as the buffer holds and erases the consumed prefix once at the
// end. A message split across calls therefore stays in buffer_ until a later feed completes it.
void GrpcMessageReader::feed(std::span<const std::byte> input, std::vector<std::byte>& out) {
  buffer_.insert(buffer_.end(), input.begin(), input.end());
  std::size_t at = 0;
  while (buffer_.size() - at >= 5) {
    // Only flag 0 is accepted; any other flag byte is treated as compression.
    if (buffer_[at] != std::byte{0}) fail(TransportError::bad_response, "compressed gRPC message");
    std::size_t length = 0;
    for (std::size_t i = 1; i < 5; ++i) {
      length = (length << 8) | std::to_integer<std::size_t>(buffer_[at + i]);
    }
    // The size is checked before the body has arrived, so a message over 4 MiB (4 << 20) fails as
    // soon as its 5-byte prefix is in.
    if (length > kMaxMessage) fail(TransportError::bad_response, "gRPC message too large");
    // An incomplete message stays buffered, starting at `at`.
    if (buffer_.size() - at - 5 < length) break;
    unpack(std::span(buffer_).subspan(at + 5, length), out);
    at += 5 + length;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(at));
}

// Wire type 0 is skipped once its varint is read. Types 1 and 5 are fixed 8 and 4 bytes, and type
// 2 reads a length. Types 3, 4, 6 and 7 are malformed. Several field 1 entries in one message (as
// TunMulti sends) are appended in order.
void GrpcMessageReader::unpack(std::span<const std::byte> message,
                               std::vector<std::byte>& out) const {
  std::size_t at = 0;
  while (at < message.size()) {
    std::uint64_t key = 0;
    if (!get_varint(message, at, key)) malformed();
    std::uint64_t size = 0;
    switch (key & 7) {
      case 0:
        if (!get_varint(message, at, size)) malformed();
        continue;
      case 1:
        size = 8;
        break;
      case 5:
        size = 4;
        break;
      case 2:
        if (!get_varint(message, at, size)) malformed();
        break;
      default:
        malformed();
    }
    // Comparing against the remaining size, rather than computing at + size, keeps a huge declared
    // length from overflowing.
    if (size > message.size() - at) malformed();
    // Field 1, length-delimited: the tunnel's data. Other fields are skipped.
    if (key == ((1u << 3) | 2u)) {
      out.insert(out.end(), message.begin() + static_cast<long>(at),
                 message.begin() + static_cast<long>(at + size));
    }
    at += size;
  }
}

}  // namespace zelmor::engine
