#pragma once

#include "reality/tls13_key_schedule.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace zelmor::engine::tls13 {

enum class ContentType : std::uint8_t {
  change_cipher_spec = 20,
  alert = 21,
  handshake = 22,
  application_data = 23,
};

// The largest TLS 1.3 record plaintext, and a protected record's largest body.
inline constexpr std::size_t kMaxPlaintext = 16384;
inline constexpr std::size_t kMaxCiphertext = kMaxPlaintext + 256;

// Protects records of one direction with one traffic key: the per-record nonce is the IV
// XOR-ed with the record's sequence number, the additional data the record header.
class RecordProtection {
 public:
  RecordProtection(const CipherSuite& suite, std::span<const std::uint8_t> traffic_secret);

  // The whole record (header included) for `content` of `type`.
  Bytes seal(ContentType type, std::span<const std::uint8_t> content);
  // Opens the body of a record whose 5-byte header is `header`: the content and its real
  // type, padding removed. None when authentication fails or no type remains.
  std::optional<std::pair<ContentType, Bytes>> open(std::span<const std::uint8_t> header,
                                                    std::span<const std::uint8_t> body);

 private:
  Bytes nonce() const;

  const CipherSuite& suite_;
  TrafficKeys keys_;
  std::uint64_t sequence_ = 0;
};

}  // namespace zelmor::engine::tls13
