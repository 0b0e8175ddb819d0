/*
 * Implements the TLS 1.3 key schedule on OpenSSL: HKDF extract and expand, the "tls13 "-labelled
 * expansion, digests and HMAC as free functions, and KeySchedule chaining them. set_handshake must
 * run before set_application, because the application secrets are expanded from the master secret
 * it stores. finished() and traffic_keys() work from whatever traffic secret the caller passes.
 * Every OpenSSL failure throws std::runtime_error.
 */
#include "tls13/key_schedule.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <stdexcept>

namespace zelmor::engine::tls13 {

namespace {

[[noreturn]] void crypto_failure(const char* what) {
  throw std::runtime_error(std::string("TLS 1.3 key schedule: ") + what);
}

}  // namespace

const CipherSuite* cipher_suite(std::uint16_t id) {
  // Each entry holds id, hash, AEAD, key length and hash length in bytes. The array is static, so
  // the pointers returned stay valid for the whole run, which KeySchedule needs because it keeps a
  // reference to the suite.
  static const CipherSuite kSuites[] = {
      {0x1301, EVP_sha256(), EVP_aes_128_gcm(), 16, 32},
      {0x1302, EVP_sha384(), EVP_aes_256_gcm(), 32, 48},
      {0x1303, EVP_sha256(), EVP_chacha20_poly1305(), 32, 32},
  };
  for (const auto& suite : kSuites) {
    if (suite.id == id) return &suite;
  }
  return nullptr;
}

Bytes hkdf_extract(const EVP_MD* hash, std::span<const std::uint8_t> salt,
                   std::span<const std::uint8_t> key) {
  // HKDF-Extract is HMAC(salt, IKM); an empty salt means a string of zeros of hash length,
  // which HMAC treats the same as an empty key.
  return hmac(hash, salt, key);
}

Bytes hkdf_expand(const EVP_MD* hash, std::span<const std::uint8_t> secret,
                  std::span<const std::uint8_t> info, std::size_t length) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  if (context == nullptr) crypto_failure("no HKDF");
  Bytes out(length);
  std::size_t out_length = length;
  const bool ok =
      EVP_PKEY_derive_init(context) == 1 &&
      EVP_PKEY_CTX_set_hkdf_mode(context, EVP_PKEY_HKDEF_MODE_EXPAND_ONLY) == 1 &&
      EVP_PKEY_CTX_set_hkdf_md(context, hash) == 1 &&
      EVP_PKEY_CTX_set1_hkdf_key(context, secret.data(), static_cast<int>(secret.size())) == 1 &&
      EVP_PKEY_CTX_add1_hkdf_info(context, info.data(), static_cast<int>(info.size())) == 1 &&
      EVP_PKEY_derive(context, out.data(), &out_length) == 1;
  // The context is freed on both paths before any throw.
  EVP_PKEY_CTX_free(context);
  // A derive that yields fewer bytes than asked counts as failure, so callers get exactly `length`
  // bytes.
  if (!ok || out_length != length) crypto_failure("HKDF-Expand failed");
  return out;
}

Bytes expand_label(const EVP_MD* hash, std::span<const std::uint8_t> secret, std::string_view label,
                   std::span<const std::uint8_t> context, std::size_t length) {
  // struct { uint16 length; opaque label<7..255> = "tls13 " + Label; opaque context<0..255>; }
  const std::string full = "tls13 " + std::string(label);
  Bytes info;
  // For label "key" and length 16, info is 00 10, then 09 and the nine bytes "tls13 key", then 00
  // for the empty context: 13 bytes in all.
  info.push_back(static_cast<std::uint8_t>(length >> 8));
  info.push_back(static_cast<std::uint8_t>(length));
  info.push_back(static_cast<std::uint8_t>(full.size()));
  info.insert(info.end(), full.begin(), full.end());
  info.push_back(static_cast<std::uint8_t>(context.size()));
  info.insert(info.end(), context.begin(), context.end());
  return hkdf_expand(hash, secret, info, length);
}

Bytes digest(const EVP_MD* hash, std::span<const std::uint8_t> data) {
  // The buffer is sized for the largest digest, then trimmed to the real length: 32 for SHA-256,
  // 48 for SHA-384.
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, hash, nullptr) != 1) {
    crypto_failure("digest failed");
  }
  out.resize(length);
  return out;
}

Bytes hmac(const EVP_MD* hash, std::span<const std::uint8_t> key,
           std::span<const std::uint8_t> data) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned length = 0;
  // HMAC is never given a null pointer for an empty span; the one-byte dummy goes with a length of
  // 0, so an empty key stays an empty key.
  static const std::uint8_t kEmpty = 0;
  if (HMAC(hash, key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
           data.empty() ? &kEmpty : data.data(), data.size(), out.data(), &length) == nullptr) {
    crypto_failure("HMAC failed");
  }
  out.resize(length);
  return out;
}

TrafficKeys traffic_keys(const CipherSuite& suite, std::span<const std::uint8_t> secret) {
  return {expand_label(suite.hash, secret, "key", {}, suite.key_length),
          expand_label(suite.hash, secret, "iv", {}, 12)};
}

Bytes next_traffic_secret(const CipherSuite& suite, std::span<const std::uint8_t> secret) {
  return expand_label(suite.hash, secret, "traffic upd", {}, suite.hash_length);
}

KeySchedule::KeySchedule(const CipherSuite& suite) : suite_(suite) {}

void KeySchedule::set_handshake(std::span<const std::uint8_t> shared_secret,
                                std::span<const std::uint8_t> hello_hash) {
  // Here hash_length zero bytes stand in for both the absent PSK, giving the early secret, and the
  // absent input of the master secret.
  const Bytes zeros(suite_.hash_length, 0);
  const Bytes early = hkdf_extract(suite_.hash, {}, zeros);
  const Bytes empty_hash = digest(suite_.hash, {});
  // Each stage's salt is "derived", expanded over the hash of empty input. That chains early to
  // handshake secret here, and handshake to master secret below.
  const Bytes derived = expand_label(suite_.hash, early, "derived", empty_hash, suite_.hash_length);
  handshake_secret_ = hkdf_extract(suite_.hash, derived, shared_secret);
  client_handshake_ =
      expand_label(suite_.hash, handshake_secret_, "c hs traffic", hello_hash, suite_.hash_length);
  server_handshake_ =
      expand_label(suite_.hash, handshake_secret_, "s hs traffic", hello_hash, suite_.hash_length);
  const Bytes derived_master =
      expand_label(suite_.hash, handshake_secret_, "derived", empty_hash, suite_.hash_length);
  // set_application expands from master_secret_, so it needs this call first.
  master_secret_ = hkdf_extract(suite_.hash, derived_master, zeros);
}

void KeySchedule::set_application(std::span<const std::uint8_t> server_finished_hash) {
  client_application_ = expand_label(suite_.hash, master_secret_, "c ap traffic",
                                     server_finished_hash, suite_.hash_length);
  server_application_ = expand_label(suite_.hash, master_secret_, "s ap traffic",
                                     server_finished_hash, suite_.hash_length);
}

Bytes KeySchedule::finished(std::span<const std::uint8_t> base_secret,
                            std::span<const std::uint8_t> transcript_hash) const {
  // The finished key comes from the base secret with an empty context. verify_data is the HMAC of
  // the transcript hash under that key, hash_length bytes long.
  const Bytes key = expand_label(suite_.hash, base_secret, "finished", {}, suite_.hash_length);
  return hmac(suite_.hash, key, transcript_hash);
}

}  // namespace zelmor::engine::tls13
