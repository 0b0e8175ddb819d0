#pragma once

#include "reality/tls13_key_schedule.hpp"

#include <memory>

using EVP_PKEY = struct evp_pkey_st;

namespace zelmor::engine::reality {

// Checks the server's encrypted flight of a REALITY handshake, one message at a time:
// EncryptedExtensions, a Certificate signed for the shared key (anything else is the real
// site or an impostor), CertificateVerify by that certificate's Ed25519 key over the
// transcript, and Finished. Each message is added to the transcript once it checks out.
class ServerFlight {
 public:
  ServerFlight(const tls13::CipherSuite& suite, const tls13::KeySchedule& schedule,
               tls13::Bytes auth_key, tls13::Bytes& transcript);
  ~ServerFlight();

  // Takes one whole handshake message. Returns true after a verified Finished. Throws
  // TransportError::certificate_rejected for a certificate or signature that is not the
  // server's, tls_handshake_failed for anything else out of place.
  bool take(std::span<const std::uint8_t> message);

 private:
  enum class Expect { extensions, certificate, verify, finished, done };
  void check_certificate(std::span<const std::uint8_t> body);
  void check_verify(std::span<const std::uint8_t> body) const;
  void check_finished(std::span<const std::uint8_t> body) const;

  const tls13::CipherSuite& suite_;
  const tls13::KeySchedule& schedule_;
  tls13::Bytes auth_key_;
  tls13::Bytes& transcript_;
  Expect expect_ = Expect::extensions;
  EVP_PKEY* server_key_ = nullptr;
};

}  // namespace zelmor::engine::reality
