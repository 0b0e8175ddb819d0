/*
 * Seals and opens TLS 1.3 records for one direction with the suite's AEAD cipher, using keys
 * derived from a traffic secret at construction. Each successful seal or open advances the
 * sequence number that nonce() mixes into the IV, so records must be processed in the order they
 * travel.
 */
#include "reality/tls13_record.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace zelmor::engine::tls13 {

namespace {

// The AEAD tag length appended to every protected record body.
constexpr std::size_t kTag = 16;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

}  // namespace

RecordProtection::RecordProtection(const CipherSuite& suite,
                                   std::span<const std::uint8_t> traffic_secret)
    : suite_(suite), keys_(traffic_keys(suite, traffic_secret)) {}

Bytes RecordProtection::nonce() const {
  Bytes nonce = keys_.iv;
  // XORs the 64-bit sequence number, big-endian, into the IV's last eight bytes; sequence 0x0102
  // XORs the last two IV bytes with 0x01 and 0x02, and sequence 0 leaves the IV unchanged.
  for (std::size_t i = 0; i < 8; ++i) {
    nonce[nonce.size() - 1 - i] ^= static_cast<std::uint8_t>(sequence_ >> (8 * i));
  }
  return nonce;
}

Bytes RecordProtection::seal(ContentType type, std::span<const std::uint8_t> content) {
  if (content.size() > kMaxPlaintext) throw std::length_error("record too large");
  Bytes inner(content.begin(), content.end());
  // The real content type follows the content inside the encryption; no padding is added.
  inner.push_back(static_cast<std::uint8_t>(type));
  const std::size_t body = inner.size() + kTag;
  // The outer header always says application data and version 3.3; a 100-byte content gives a
  // 117-byte body (100 + type byte + 16-byte tag), stored as 0x00 0x75.
  Bytes record = {23, 3, 3, static_cast<std::uint8_t>(body >> 8), static_cast<std::uint8_t>(body)};
  record.resize(5 + body);
  CipherContext context(EVP_CIPHER_CTX_new());
  const Bytes iv = nonce();
  int length = 0;
  int final_length = 0;
  // The first EncryptUpdate with no output feeds the five header bytes as additional data, so the
  // header is authenticated too; any failing step leaves ok false and throws below.
  const bool ok =
      context && EVP_EncryptInit_ex(context.get(), suite_.aead, nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) == 1 &&
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, keys_.key.data(), iv.data()) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, record.data(), 5) == 1 &&
      EVP_EncryptUpdate(context.get(), record.data() + 5, &length, inner.data(),
                        static_cast<int>(inner.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), record.data() + 5 + length, &final_length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kTag,
                          record.data() + 5 + inner.size()) == 1;
  if (!ok) throw std::runtime_error("record sealing failed");
  // The sequence advances only after a successful seal; a failure throws before reaching it.
  ++sequence_;
  return record;
}

std::optional<std::pair<ContentType, Bytes>> RecordProtection::open(
    std::span<const std::uint8_t> header, std::span<const std::uint8_t> body) {
  // A body must hold at least the tag and the type byte, and no more than the largest protected
  // record allows.
  if (body.size() < kTag + 1 || body.size() > kMaxCiphertext) return std::nullopt;
  Bytes plain(body.size() - kTag);
  CipherContext context(EVP_CIPHER_CTX_new());
  const Bytes iv = nonce();
  // The tag is the body's last 16 bytes; it is set before the final call, which is where it gets
  // checked.
  Bytes tag(body.end() - kTag, body.end());
  int length = 0;
  int final_length = 0;
  const bool ok =
      context && EVP_DecryptInit_ex(context.get(), suite_.aead, nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) == 1 &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, keys_.key.data(), iv.data()) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, header.data(),
                        static_cast<int>(header.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), plain.data(), &length, body.data(),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kTag, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), plain.data() + length, &final_length) == 1;
  if (!ok) return std::nullopt;
  // Counted only once authentication succeeds, so a rejected record does not shift the nonce of
  // the next one.
  ++sequence_;
  // The real type is the last non-zero byte; zeros after it are padding.
  while (!plain.empty() && plain.back() == 0) plain.pop_back();
  // An all-zero plaintext carries no type and is rejected.
  if (plain.empty()) return std::nullopt;
  const auto type = static_cast<ContentType>(plain.back());
  plain.pop_back();
  return std::make_pair(type, std::move(plain));
}

}  // namespace zelmor::engine::tls13
