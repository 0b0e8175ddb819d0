#pragma once

#include "tls13/key_schedule.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

using EVP_CIPHER_CTX = struct evp_cipher_ctx_st;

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
inline constexpr std::size_t kRecordHeader = 5;
inline constexpr std::size_t kRecordTag = 16;

// The body length a record's header announces (`header` has at least kRecordHeader bytes).
inline std::size_t record_body_length(std::span<const std::byte> header) {
  return std::to_integer<std::size_t>(header[3]) << 8 | std::to_integer<std::size_t>(header[4]);
}

// Whether `bytes` begins with a whole record.
inline bool starts_with_whole_record(std::span<const std::byte> bytes) {
  return bytes.size() >= kRecordHeader && bytes.size() >= kRecordHeader + record_body_length(bytes);
}

// One direction of TLS 1.3 record protection, with its key set up once: each record costs
// a nonce, the additional data and one pass of the AEAD over the bytes, and nothing is
// allocated. A cipher either seals or opens; the sequence number counts its records.
class RecordCipher {
 public:
  // `sequence` is how many records the traffic secret already protected elsewhere (OpenSSL's
  // record layer, before the engine took the connection's records over).
  RecordCipher(const CipherSuite& suite, std::span<const std::uint8_t> traffic_secret,
               std::uint64_t sequence = 0);
  ~RecordCipher();
  RecordCipher(const RecordCipher&) = delete;
  RecordCipher& operator=(const RecordCipher&) = delete;

  // A record's size for `content` bytes: header, content, the inner type and the tag.
  static constexpr std::size_t sealed_size(std::size_t content) {
    return kRecordHeader + content + 1 + kRecordTag;
  }

  // Seals `content` (at most kMaxPlaintext bytes) as a record of `type` at the front of `out`,
  // which has at least sealed_size(content.size()) bytes; returns the record's size.
  std::size_t seal(ContentType type, std::span<const std::uint8_t> content,
                   std::span<std::uint8_t> out);

  struct Opened {
    ContentType type;
    std::size_t size;  // of the content at the front of the output, padding and type removed
  };
  // Opens the body of a record whose header is `header` into `out`, which has room for
  // body.size() - kRecordTag bytes and may be the body's own bytes. None when the body is
  // too short or too long, fails authentication, or holds no type.
  std::optional<Opened> open(std::span<const std::uint8_t> header,
                             std::span<const std::uint8_t> body, std::uint8_t* out);

  // Moves to the next traffic secret, as a KeyUpdate asks; the sequence starts again.
  void update();

 private:
  void start_record(int encrypt);

  const CipherSuite& suite_;
  Bytes secret_;
  TrafficKeys keys_;
  std::uint64_t sequence_;
  struct ContextFree {
    void operator()(EVP_CIPHER_CTX* context) const;
  };
  std::unique_ptr<EVP_CIPHER_CTX, ContextFree> context_;
  int keyed_for_ = -1;  // 1 once keyed for sealing, 0 for opening
};

}  // namespace zelmor::engine::tls13
