#pragma once

#include "tls13/record_cipher.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace zelmor::engine::tls13 {

// Protects records of one direction with one traffic key, a record at a time in vectors of
// their own: for handshake messages, where convenience beats copies.
class RecordProtection {
 public:
  RecordProtection(const CipherSuite& suite, std::span<const std::uint8_t> traffic_secret)
      : cipher_(suite, traffic_secret) {}

  // The whole record (header included) for `content` of `type`.
  Bytes seal(ContentType type, std::span<const std::uint8_t> content);
  // Opens the body of a record whose 5-byte header is `header`: the content and its real
  // type, padding removed. None when authentication fails or no type remains.
  std::optional<std::pair<ContentType, Bytes>> open(std::span<const std::uint8_t> header,
                                                    std::span<const std::uint8_t> body);
  // Seals into `out` without a vector of its own (see RecordCipher::seal).
  std::size_t seal_into(ContentType type, std::span<const std::uint8_t> content,
                        std::span<std::uint8_t> out) {
    return cipher_.seal(type, content, out);
  }
  // Opens into `out` without a vector of its own (see RecordCipher::open).
  std::optional<RecordCipher::Opened> open_into(std::span<const std::uint8_t> header,
                                                std::span<const std::uint8_t> body,
                                                std::uint8_t* out) {
    return cipher_.open(header, body, out);
  }
  // Moves to the next traffic secret, as a KeyUpdate asks.
  void update() { cipher_.update(); }

 private:
  RecordCipher cipher_;
};

}  // namespace zelmor::engine::tls13
