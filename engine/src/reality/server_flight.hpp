#pragma once

#include "tls13/key_schedule.hpp"

#include <memory>

#include <string>

using EVP_PKEY = struct evp_pkey_st;
using X509_STORE = struct x509_store_st;

namespace zelmor::engine::reality {

// Checks the server's encrypted flight of a REALITY handshake, one message at a time:
// EncryptedExtensions, a Certificate signed for the shared key, CertificateVerify by that
// certificate's Ed25519 key over the transcript, and Finished. Each message is added to the
// transcript once it checks out.
//
// A certificate not signed for the shared key is the real site's or an impostor's. When its
// chain is valid for the server name under `trusted` it is the real site: the handshake is
// finished like any TLS client's (so that the connection can be left like a browser would)
// and real_site() says so; nothing proxied may go over it. Any other certificate fails.
class ServerFlight {
 public:
  ServerFlight(const tls13::CipherSuite& suite, const tls13::KeySchedule& schedule,
               tls13::Bytes auth_key, tls13::Bytes& transcript, std::string server_name = {},
               X509_STORE* trusted = nullptr);
  ~ServerFlight();

  // Takes one whole handshake message. Returns true after a verified Finished. Throws
  // TransportError::certificate_rejected for a certificate or signature that is neither the
  // REALITY server's nor the real site's, tls_handshake_failed for anything else out of place.
  bool take(std::span<const std::uint8_t> message);

  bool real_site() const { return real_site_; }
  // The protocol the server chose by ALPN in EncryptedExtensions ("" for none).
  const std::string& alpn() const { return alpn_; }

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
  std::string server_name_;
  X509_STORE* trusted_ = nullptr;
  bool real_site_ = false;
  std::string alpn_;
};

// The ALPN protocol in an EncryptedExtensions body ("" without one). Throws
// TransportError::tls_handshake_failed when the extensions do not parse.
std::string encrypted_extensions_alpn(std::span<const std::uint8_t> body);

}  // namespace zelmor::engine::reality
