/*
 * Seals and opens the TLS 1.3 records of one direction with AEAD keys derived from a traffic
 * secret. A single OpenSSL context is keyed only when the direction in use changes. Each record's
 * nonce comes from the IV and a sequence number that advances only after success. update()
 * replaces the secret and keys for a KeyUpdate and restarts the sequence at 0. Secret and key are
 * wiped on update and on destruction.
 */
#include "tls13/record_cipher.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace zelmor::engine::tls13 {

namespace {

constexpr std::size_t kNonce = 12;

[[noreturn]] void cipher_failure(const char* what) {
  throw std::runtime_error(std::string("TLS 1.3 records: ") + what);
}

}  // namespace

void RecordCipher::ContextFree::operator()(EVP_CIPHER_CTX* context) const {
  EVP_CIPHER_CTX_free(context);
}

RecordCipher::RecordCipher(const CipherSuite& suite, std::span<const std::uint8_t> traffic_secret,
                           std::uint64_t sequence)
    : suite_(suite),
      secret_(traffic_secret.begin(), traffic_secret.end()),
      keys_(traffic_keys(suite, traffic_secret)),
      sequence_(sequence),
      context_(EVP_CIPHER_CTX_new()) {
  // The nonce code below needs an IV of exactly 12 bytes, so any other length is refused here.
  if (!context_ || keys_.iv.size() != kNonce) cipher_failure("cannot set up the cipher");
}

RecordCipher::~RecordCipher() {
  OPENSSL_cleanse(secret_.data(), secret_.size());
  OPENSSL_cleanse(keys_.key.data(), keys_.key.size());
}

void RecordCipher::update() {
  Bytes next = next_traffic_secret(suite_, secret_);
  OPENSSL_cleanse(secret_.data(), secret_.size());
  OPENSSL_cleanse(keys_.key.data(), keys_.key.size());
  secret_ = std::move(next);
  keys_ = traffic_keys(suite_, secret_);
  sequence_ = 0;
  // A value of -1 matches neither 0 nor 1, so the next record loads the new key into the context.
  keyed_for_ = -1;
}

void RecordCipher::start_record(int encrypt) {
  // The key schedule is set up once; each record only sets its nonce, the IV with the
  // sequence number XOR-ed into its last eight bytes.
  if (keyed_for_ != encrypt) {
    // keyed_for_ holds the direction the key was loaded for, 1 to encrypt and 0 to decrypt;
    // switching direction loads it again.
    if (EVP_CipherInit_ex(context_.get(), suite_.aead, nullptr, keys_.key.data(), nullptr,
                          encrypt) != 1) {
      cipher_failure("cannot key the cipher");
    }
    keyed_for_ = encrypt;
  }
  std::array<std::uint8_t, kNonce> nonce;
  std::copy(keys_.iv.begin(), keys_.iv.end(), nonce.begin());
  for (std::size_t i = 0; i < 8; ++i) {
    // For example, sequence 1 flips only the lowest bit of the IV's last byte; the first four IV
    // bytes are never touched.
    nonce[kNonce - 1 - i] ^= static_cast<std::uint8_t>(sequence_ >> (8 * i));
  }
  if (EVP_CipherInit_ex(context_.get(), nullptr, nullptr, nullptr, nonce.data(), encrypt) != 1) {
    cipher_failure("cannot set the record's nonce");
  }
}

std::size_t RecordCipher::seal(ContentType type, std::span<const std::uint8_t> content,
                               std::span<std::uint8_t> out) {
  const std::size_t size = sealed_size(content.size());
  if (content.size() > kMaxPlaintext || out.size() < size) cipher_failure("record too large");
  const std::size_t body = size - kRecordHeader;
  // The outer header is always application_data with legacy version 3,3 and the body length, which
  // is the full size less the header. The real type travels encrypted after the content.
  out[0] = static_cast<std::uint8_t>(ContentType::application_data);
  out[1] = 3;
  out[2] = 3;
  out[3] = static_cast<std::uint8_t>(body >> 8);
  out[4] = static_cast<std::uint8_t>(body);
  start_record(1);
  const std::uint8_t inner_type = static_cast<std::uint8_t>(type);
  std::uint8_t* const sealed = out.data() + kRecordHeader;
  int length = 0;
  // The header is fed as additional data with no output, then content and inner type are encrypted
  // in place, and the tag is written right after them.
  const bool ok =
      EVP_EncryptUpdate(context_.get(), nullptr, &length, out.data(), kRecordHeader) == 1 &&
      EVP_EncryptUpdate(context_.get(), sealed, &length, content.data(),
                        static_cast<int>(content.size())) == 1 &&
      EVP_EncryptUpdate(context_.get(), sealed + content.size(), &length, &inner_type, 1) == 1 &&
      EVP_EncryptFinal_ex(context_.get(), sealed + content.size() + 1, &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_GET_TAG, kRecordTag,
                          sealed + content.size() + 1) == 1;
  if (!ok) cipher_failure("sealing failed");
  // The sequence moves only after a successful seal; a thrown failure leaves it unchanged.
  ++sequence_;
  return size;
}

std::optional<RecordCipher::Opened> RecordCipher::open(std::span<const std::uint8_t> header,
                                                       std::span<const std::uint8_t> body,
                                                       std::uint8_t* out) {
  // `out` must have room for the body less the tag; nothing is written before these checks pass.
  if (header.size() != kRecordHeader || body.size() < kRecordTag + 1 ||
      body.size() > kMaxCiphertext) {
    return std::nullopt;
  }
  const std::size_t sealed = body.size() - kRecordTag;
  std::array<std::uint8_t, kRecordTag> tag;
  // The tag is copied out so it can be set on the context before DecryptFinal checks it.
  std::copy(body.end() - kRecordTag, body.end(), tag.begin());
  start_record(0);
  int length = 0;
  int final_length = 0;
  const bool ok =
      EVP_DecryptUpdate(context_.get(), nullptr, &length, header.data(), kRecordHeader) == 1 &&
      EVP_DecryptUpdate(context_.get(), out, &length, body.data(), static_cast<int>(sealed)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_AEAD_SET_TAG, kRecordTag, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context_.get(), out + length, &final_length) == 1;
  // A failed check returns none without moving the sequence, so the next record is tried with the
  // same nonce.
  if (!ok) return std::nullopt;
  ++sequence_;
  // The real type is the last byte that is not zero; zeros after it are padding.
  std::size_t size = sealed;
  while (size > 0 && out[size - 1] == 0) --size;
  // A plaintext of only zeros has no type, so it is refused.
  if (size == 0) return std::nullopt;
  return Opened{static_cast<ContentType>(out[size - 1]), size - 1};
}

}  // namespace zelmor::engine::tls13
