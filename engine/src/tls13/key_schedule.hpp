#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

using EVP_MD = struct evp_md_st;
using EVP_CIPHER = struct evp_cipher_st;

namespace zelmor::engine::tls13 {

using Bytes = std::vector<std::uint8_t>;

// A TLS 1.3 cipher suite: its AEAD and the hash of its key schedule.
struct CipherSuite {
  std::uint16_t id = 0;
  const EVP_MD* hash = nullptr;
  const EVP_CIPHER* aead = nullptr;
  std::size_t key_length = 0;
  std::size_t hash_length = 0;
};

// TLS_AES_128_GCM_SHA256, TLS_AES_256_GCM_SHA384 or TLS_CHACHA20_POLY1305_SHA256; none for any
// other id.
const CipherSuite* cipher_suite(std::uint16_t id);

Bytes hkdf_extract(const EVP_MD* hash, std::span<const std::uint8_t> salt,
                   std::span<const std::uint8_t> key);
Bytes hkdf_expand(const EVP_MD* hash, std::span<const std::uint8_t> secret,
                  std::span<const std::uint8_t> info, std::size_t length);
// HKDF-Expand-Label(secret, "tls13 " + label, context, length).
Bytes expand_label(const EVP_MD* hash, std::span<const std::uint8_t> secret, std::string_view label,
                   std::span<const std::uint8_t> context, std::size_t length);
Bytes digest(const EVP_MD* hash, std::span<const std::uint8_t> data);
Bytes hmac(const EVP_MD* hash, std::span<const std::uint8_t> key,
           std::span<const std::uint8_t> data);

// Write key and IV of one direction, from its traffic secret.
struct TrafficKeys {
  Bytes key;
  Bytes iv;
};
TrafficKeys traffic_keys(const CipherSuite& suite, std::span<const std::uint8_t> secret);
// The next application traffic secret of a direction after a KeyUpdate.
Bytes next_traffic_secret(const CipherSuite& suite, std::span<const std::uint8_t> secret);

// The key schedule of a full handshake without PSK: the secrets in the order the handshake
// reaches them. Transcript hashes are of the handshake messages as sent and received.
class KeySchedule {
 public:
  explicit KeySchedule(const CipherSuite& suite);

  // After ServerHello: the (EC)DHE shared secret and the hash of ClientHello..ServerHello.
  void set_handshake(std::span<const std::uint8_t> shared_secret,
                     std::span<const std::uint8_t> hello_hash);
  // After the server's Finished: the hash of ClientHello..server Finished.
  void set_application(std::span<const std::uint8_t> server_finished_hash);

  const Bytes& handshake_secret() const { return handshake_secret_; }
  const Bytes& client_handshake_secret() const { return client_handshake_; }
  const Bytes& server_handshake_secret() const { return server_handshake_; }
  const Bytes& master_secret() const { return master_secret_; }
  const Bytes& client_application_secret() const { return client_application_; }
  const Bytes& server_application_secret() const { return server_application_; }

  // Finished verify_data for a traffic secret over a transcript hash.
  Bytes finished(std::span<const std::uint8_t> base_secret,
                 std::span<const std::uint8_t> transcript_hash) const;

 private:
  const CipherSuite& suite_;
  Bytes handshake_secret_;
  Bytes client_handshake_;
  Bytes server_handshake_;
  Bytes master_secret_;
  Bytes client_application_;
  Bytes server_application_;
};

}  // namespace zelmor::engine::tls13
