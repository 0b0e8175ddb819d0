#include "reality/server_flight.hpp"

#include "reality/handshake_reader.hpp"
#include "reality/reality_client_hello.hpp"
#include "transport/transport_error.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>

namespace zelmor::engine::reality {

namespace {

enum HandshakeType : std::uint8_t {
  kEncryptedExtensions = 8,
  kCertificate = 11,
  kCertificateRequest = 13,
  kCertificateVerify = 15,
  kFinished = 20,
};

[[noreturn]] void refuse(const std::string& detail) {
  fail(TransportError::tls_handshake_failed, "REALITY: " + detail);
}

}  // namespace

ServerFlight::ServerFlight(const tls13::CipherSuite& suite, const tls13::KeySchedule& schedule,
                           tls13::Bytes auth_key, tls13::Bytes& transcript)
    : suite_(suite), schedule_(schedule), auth_key_(std::move(auth_key)), transcript_(transcript) {}

ServerFlight::~ServerFlight() {
  EVP_PKEY_free(server_key_);
}

bool ServerFlight::take(std::span<const std::uint8_t> message) {
  if (message.size() < 4) refuse("short handshake message");
  const std::uint8_t type = message[0];
  const auto body = message.subspan(4);
  switch (expect_) {
    case Expect::extensions:
      if (type != kEncryptedExtensions) refuse("expected EncryptedExtensions");
      expect_ = Expect::certificate;
      break;
    case Expect::certificate:
      if (type == kCertificateRequest) refuse("server asks for a client certificate");
      if (type != kCertificate) refuse("expected Certificate");
      check_certificate(body);
      expect_ = Expect::verify;
      break;
    case Expect::verify:
      if (type != kCertificateVerify) refuse("expected CertificateVerify");
      check_verify(body);
      expect_ = Expect::finished;
      break;
    case Expect::finished:
      if (type != kFinished) refuse("expected Finished");
      check_finished(body);
      expect_ = Expect::done;
      break;
    case Expect::done:
      refuse("handshake message after Finished");
  }
  transcript_.insert(transcript_.end(), message.begin(), message.end());
  return expect_ == Expect::done;
}

void ServerFlight::check_certificate(std::span<const std::uint8_t> body) {
  HandshakeReader reader(body);
  reader.take(reader.number(1));  // request context
  HandshakeReader list(reader.take(reader.number(3)));
  const auto leaf = list.take(list.number(3));
  if (!certificate_signed_for(leaf, auth_key_)) {
    // A certificate that is not signed for our key is the real site's, or someone else's:
    // either way this is not the proxy, and nothing may be sent to it.
    fail(TransportError::certificate_rejected,
         "REALITY: the server's certificate is not signed by the shared key");
  }
  const unsigned char* cursor = leaf.data();
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(leaf.size()));
  if (certificate == nullptr) refuse("unreadable certificate");
  server_key_ = X509_get_pubkey(certificate);
  X509_free(certificate);
  if (server_key_ == nullptr) refuse("certificate without a key");
}

void ServerFlight::check_verify(std::span<const std::uint8_t> body) const {
  HandshakeReader reader(body);
  if (reader.number(2) != 0x0807) refuse("CertificateVerify is not Ed25519");
  const auto signature = reader.take(reader.number(2));
  const tls13::Bytes hash = tls13::digest(suite_.hash, transcript_);
  // 64 spaces, the context string, a zero byte, the transcript hash.
  static constexpr std::string_view kLabel = "TLS 1.3, server CertificateVerify";
  tls13::Bytes content(64 + kLabel.size() + 1 + hash.size(), 0x20);
  std::copy(kLabel.begin(), kLabel.end(), content.begin() + 64);
  content[64 + kLabel.size()] = 0;
  std::copy(hash.begin(), hash.end(), content.begin() + 64 + static_cast<long>(kLabel.size()) + 1);
  EVP_MD_CTX* verify = EVP_MD_CTX_new();
  const bool ok = verify != nullptr &&
                  EVP_DigestVerifyInit(verify, nullptr, nullptr, nullptr, server_key_) == 1 &&
                  EVP_DigestVerify(verify, signature.data(), signature.size(), content.data(),
                                   content.size()) == 1;
  EVP_MD_CTX_free(verify);
  if (!ok) fail(TransportError::certificate_rejected, "REALITY: CertificateVerify does not verify");
}

void ServerFlight::check_finished(std::span<const std::uint8_t> body) const {
  const tls13::Bytes expected = schedule_.finished(schedule_.server_handshake_secret(),
                                                   tls13::digest(suite_.hash, transcript_));
  if (body.size() != expected.size() ||
      CRYPTO_memcmp(body.data(), expected.data(), expected.size()) != 0) {
    refuse("server Finished does not verify");
  }
}

}  // namespace zelmor::engine::reality
