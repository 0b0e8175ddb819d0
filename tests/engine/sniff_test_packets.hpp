/*
 * Builds raw byte images of client first flights for tests. `put` writes big-endian
 * length-prefixed fields, and these are nested into TLS extensions, a ClientHello message and TLS
 * record framing. `varint` and `crypto_frame` produce the QUIC pieces. Each builder returns a
 * fresh vector and composes its inner parts first, because each outer length prefix is taken from
 * the finished size of what it wraps.
 */
#pragma once

// Builders of client first flights for the sniffing tests: TLS ClientHellos in records and QUIC
// Initial packets, made from parts so that each test states only what it varies.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::engine::sniff::test {

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::byte> as_bytes(const Bytes& data) {
  return std::as_bytes(std::span<const std::uint8_t>(data));
}
inline Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Writes the low `size` bytes of value, most significant first, and drops any higher bits:
// put(out, 0x0102, 2) appends 01 02, while put(out, 0x0102, 1) appends only 02.
inline void put(Bytes& out, std::uint64_t value, int size) {
  for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// Type and body length each take two bytes ahead of the body, so an empty body gives a 4-byte
// extension.
inline Bytes extension(std::uint16_t type, const Bytes& body) {
  Bytes out;
  put(out, type, 2);
  put(out, body.size(), 2);
  append(out, body);
  return out;
}

// Nests the name twice, first as an entry of type byte, 2-byte length and name, then as a list
// with its own 2-byte length; "a.b" gives a 6-byte entry, an 8-byte list and a 12-byte extension.
inline Bytes server_name_extension(std::string_view name, std::uint8_t name_type = 0) {
  Bytes entry = {name_type};
  put(entry, name.size(), 2);
  append(entry, text_bytes(name));
  Bytes list;
  put(list, entry.size(), 2);
  append(list, entry);
  return extension(0, list);
}

// A ClientHello handshake message (4-byte header included) with the given extensions.
inline Bytes client_hello(const std::vector<Bytes>& extensions) {
  // Fixed fields come before the extensions: two version bytes, a 32-byte random counting 0 to 31,
  // a 32-byte session id, three 2-byte suites and the compression list.
  Bytes body = {0x03, 0x03};
  for (int i = 0; i < 32; ++i) body.push_back(static_cast<std::uint8_t>(i));
  body.push_back(32);  // session id
  for (int i = 0; i < 32; ++i) body.push_back(0xAA);
  put(body, 6, 2);
  append(body, {0x13, 0x01, 0x13, 0x02, 0x13, 0x03});
  append(body, {0x01, 0x00});  // compression: null
  Bytes all;
  // Extensions are concatenated in the order given, with no sorting or deduplication, so a test
  // can place or repeat any of them.
  for (const Bytes& e : extensions) append(all, e);
  put(body, all.size(), 2);
  append(body, all);
  Bytes message = {0x01};
  put(message, body.size(), 3);
  append(message, body);
  return message;
}

inline Bytes client_hello_with_name(std::string_view name) {
  return client_hello({extension(10, {0x00, 0x02, 0x00, 0x1d}), server_name_extension(name),
                       extension(43, {0x02, 0x03, 0x04})});
}

// `message` in TLS records of at most `record_size` bytes each.
inline Bytes tls_records(const Bytes& message, std::size_t record_size = 16384) {
  Bytes out;
  // An empty message yields no records, and a 20000-byte message at the default size splits into
  // records of 16384 and 3616 bytes, each with its own 5-byte header.
  for (std::size_t at = 0; at < message.size(); at += record_size) {
    const std::size_t size = std::min(record_size, message.size() - at);
    append(out, {0x16, 0x03, 0x01});
    put(out, size, 2);
    out.insert(out.end(), message.begin() + static_cast<std::ptrdiff_t>(at),
               message.begin() + static_cast<std::ptrdiff_t>(at + size));
  }
  return out;
}

inline Bytes varint(std::uint64_t value) {
  Bytes out;
  // The top two bits of the first byte carry the encoded length: 300 becomes 0x412C and is written
  // as 41 2C.
  if (value < 64) {
    put(out, value, 1);
  } else if (value < 16384) {
    put(out, value | 0x4000, 2);
  } else {
    put(out, value | 0x80000000u, 4);
  }
  return out;
}

// A frame type byte, then the offset and the data length as varints, then the data itself.
inline Bytes crypto_frame(std::uint64_t offset, const Bytes& data) {
  Bytes out = {0x06};
  append(out, varint(offset));
  append(out, varint(data.size()));
  append(out, data);
  return out;
}

}  // namespace zelmor::engine::sniff::test
