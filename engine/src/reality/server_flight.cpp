/*
 * Checks the server's encrypted handshake flight for a REALITY client as a strict sequence driven
 * by take, which dispatches each message on the expected state and appends it to the shared
 * transcript only after its check passes. The certificate step decides between the REALITY server,
 * whose leaf must be signed for auth_key_, and the real site, whose chain must verify for the
 * server name under the trusted store. It also keeps the leaf's public key for the
 * CertificateVerify step. CertificateVerify and Finished are each checked against a hash of the
 * transcript as it stood before them, which is why the append comes after the check.
 */
#include "reality/server_flight.hpp"

#include "reality/handshake_reader.hpp"
#include "reality/reality_client_hello.hpp"
#include "transport/transport_error.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace zelmor::engine::reality {

namespace {

// Handshake message type codes that may appear in the server's encrypted flight;
// CertificateRequest is listed only so it can be refused with a clearer message.
enum HandshakeType : std::uint8_t {
  kEncryptedExtensions = 8,
  kCertificate = 11,
  kCertificateRequest = 13,
  kCertificateVerify = 15,
  kFinished = 20,
};

// Every protocol error in the flight goes through here, so the detail always carries the "REALITY:
// " prefix and the tls_handshake_failed code.
[[noreturn]] void refuse_flight(const std::string& detail) {
  fail(TransportError::tls_handshake_failed, "REALITY: " + detail);
}

}  // namespace

ServerFlight::ServerFlight(const tls13::CipherSuite& suite, const tls13::KeySchedule& schedule,
                           tls13::Bytes auth_key, tls13::Bytes& transcript, std::string server_name,
                           X509_STORE* trusted)
    : suite_(suite),
      schedule_(schedule),
      auth_key_(std::move(auth_key)),
      transcript_(transcript),
      server_name_(std::move(server_name)),
      trusted_(trusted) {}

// Walks the whole extension list and keeps the ALPN name; other extensions are skipped, and if
// ALPN appears more than once the last one wins.
std::string encrypted_extensions_alpn(std::span<const std::uint8_t> body) {
  HandshakeReader reader(body);
  // The extensions block has a two-byte length, and each entry in it has a two-byte type and a
  // two-byte data length.
  HandshakeReader extensions(reader.take(reader.number(2)));
  std::string alpn;
  while (extensions.left() > 0) {
    const auto type = extensions.number(2);
    HandshakeReader data(extensions.take(extensions.number(2)));
    // 0x0010 is the ALPN extension; the data of any other extension has already been consumed by
    // the take above and is ignored.
    if (type != 0x0010) continue;
    // protocol_name_list with exactly one name (RFC 7301, 3.1).
    HandshakeReader list(data.take(data.number(2)));
    const auto name = list.take(list.number(1));
    // The server must pick exactly one non-empty protocol; an empty name or a second name left in
    // the list is refused.
    if (name.empty() || list.left() != 0) refuse_flight("bad ALPN in EncryptedExtensions");
    alpn.assign(name.begin(), name.end());
  }
  // Bytes after the extensions block mean its declared length does not cover the whole body.
  if (reader.left() != 0) refuse_flight("EncryptedExtensions length mismatch");
  return alpn;
}

ServerFlight::~ServerFlight() {
  EVP_PKEY_free(server_key_);
}

// Each message starts with four header bytes (the type, then a three-byte length that is not read
// here); the body is taken as everything after those four bytes.
bool ServerFlight::take(std::span<const std::uint8_t> message) {
  if (message.size() < 4) refuse_flight("short handshake message");
  const std::uint8_t type = message[0];
  const auto body = message.subspan(4);
  switch (expect_) {
    case Expect::extensions:
      if (type != kEncryptedExtensions) refuse_flight("expected EncryptedExtensions");
      alpn_ = encrypted_extensions_alpn(body);
      expect_ = Expect::certificate;
      break;
    case Expect::certificate:
      // A request for a client certificate is refused outright rather than answered.
      if (type == kCertificateRequest) refuse_flight("server asks for a client certificate");
      if (type != kCertificate) refuse_flight("expected Certificate");
      check_certificate(body);
      expect_ = Expect::verify;
      break;
    case Expect::verify:
      if (type != kCertificateVerify) refuse_flight("expected CertificateVerify");
      check_verify(body);
      expect_ = Expect::finished;
      break;
    case Expect::finished:
      if (type != kFinished) refuse_flight("expected Finished");
      check_finished(body);
      expect_ = Expect::done;
      break;
    case Expect::done:
      refuse_flight("handshake message after Finished");
  }
  // Appended only after the check passes, so check_verify hashes the transcript through
  // Certificate and check_finished through CertificateVerify. A refused message never reaches the
  // transcript because the checks throw first.
  transcript_.insert(transcript_.end(), message.begin(), message.end());
  return expect_ == Expect::done;
}

namespace {

// Whether the chain (leaf first) is valid for `server_name` under `trusted`, as a browser
// would find it.
bool chain_valid(const std::vector<std::span<const std::uint8_t>>& chain,
                 const std::string& server_name, X509_STORE* trusted) {
  // With no store, no chain or no name there is nothing to verify against, so the certificate
  // counts as invalid.
  if (trusted == nullptr || chain.empty() || server_name.empty()) return false;
  std::vector<X509*> parsed;
  STACK_OF(X509)* intermediates = sk_X509_new_null();
  for (const auto& der : chain) {
    const unsigned char* cursor = der.data();
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    // A certificate that fails to parse stops the loop; the size comparison below then makes the
    // whole chain invalid.
    if (certificate == nullptr) break;
    parsed.push_back(certificate);
    // The leaf (first entry) is the certificate being verified; only the later entries go onto the
    // intermediates stack.
    if (parsed.size() > 1) sk_X509_push(intermediates, certificate);
  }
  X509_STORE_CTX* context = X509_STORE_CTX_new();
  bool valid = false;
  if (parsed.size() == chain.size() && intermediates != nullptr && context != nullptr &&
      X509_STORE_CTX_init(context, trusted, parsed.front(), intermediates) == 1) {
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
    X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER);
    // Host checking makes verification fail unless the leaf is valid for server_name; the purpose
    // restricts the chain to TLS server use.
    X509_VERIFY_PARAM_set1_host(parameters, server_name.c_str(), server_name.size());
    valid = X509_verify_cert(context) == 1;
  }
  X509_STORE_CTX_free(context);
  sk_X509_free(intermediates);
  // Freeing the stack does not free its entries, so each parsed certificate is freed once here,
  // after the stack itself.
  for (X509* certificate : parsed) X509_free(certificate);
  return valid;
}

// The digest of a TLS 1.3 signature scheme the hello offers, and whether it is RSA-PSS;
// none for schemes we do not take.
struct Scheme {
  const EVP_MD* md;
  bool pss;
};
// Maps a CertificateVerify signature scheme code to the digest and padding to use: ECDSA with
// SHA-256/384/512, RSA-PSS with the same digests, and Ed25519. Any other code yields none and is
// refused by check_verify.
std::optional<Scheme> signature_scheme(std::uint32_t code) {
  switch (code) {
    case 0x0403:
      return Scheme{EVP_sha256(), false};
    case 0x0503:
      return Scheme{EVP_sha384(), false};
    case 0x0603:
      return Scheme{EVP_sha512(), false};
    case 0x0804:
      return Scheme{EVP_sha256(), true};
    case 0x0805:
      return Scheme{EVP_sha384(), true};
    case 0x0806:
      return Scheme{EVP_sha512(), true};
    case 0x0807:
      // Ed25519 signs the message directly, so no digest is passed to EVP_DigestVerifyInit.
      return Scheme{nullptr, false};
    default:
      return std::nullopt;
  }
}

// Upper bound on the certificate entries accepted in one Certificate message.
constexpr std::size_t kMaxChain = 10;

}  // namespace

void ServerFlight::check_certificate(std::span<const std::uint8_t> body) {
  HandshakeReader reader(body);
  // Body layout: a request context with a one-byte length, then a list with a three-byte length
  // whose entries are a three-byte-length DER certificate followed by two-byte-length extensions.
  reader.take(reader.number(1));  // request context
  HandshakeReader list(reader.take(reader.number(3)));
  std::vector<std::span<const std::uint8_t>> chain;
  while (list.left() > 0) {
    if (chain.size() == kMaxChain) refuse_flight("certificate chain too long");
    chain.push_back(list.take(list.number(3)));
    list.take(list.number(2));  // the entry's extensions
  }
  if (chain.empty()) refuse_flight("server sent no certificate");
  const auto leaf = chain.front();
  // certificate_signed_for is tried first; only when it rejects the leaf is the chain checked the
  // way a browser would.
  if (!certificate_signed_for(leaf, auth_key_)) {
    // Not the proxy: the real site when its chain holds, else someone else. Either way
    // nothing will be proxied here.
    if (!chain_valid(chain, server_name_, trusted_)) {
      fail(TransportError::certificate_rejected,
           "REALITY: the server's certificate is not signed by the shared key");
    }
    // The handshake goes on to completion with this flag set, and check_verify then allows the
    // real site's own signature schemes.
    real_site_ = true;
  }
  // Both branches reach here, so the leaf's key is kept for check_verify whether it is the REALITY
  // server's or the real site's; the destructor frees server_key_.
  const unsigned char* cursor = leaf.data();
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(leaf.size()));
  if (certificate == nullptr) refuse_flight("unreadable certificate");
  server_key_ = X509_get_pubkey(certificate);
  X509_free(certificate);
  if (server_key_ == nullptr) refuse_flight("certificate without a key");
}

void ServerFlight::check_verify(std::span<const std::uint8_t> body) const {
  HandshakeReader reader(body);
  const auto code = reader.number(2);
  // The REALITY server signs with its certificate's Ed25519 key; a real site with what its
  // key and our hello allow.
  const auto scheme = signature_scheme(code);
  // The Ed25519 requirement is tested before the offered-scheme lookup, so for the REALITY server
  // any other code is refused even when it has a known digest.
  if (!real_site_ && code != 0x0807) refuse_flight("CertificateVerify is not Ed25519");
  if (!scheme) refuse_flight("CertificateVerify uses a scheme that was not offered");
  const auto signature = reader.take(reader.number(2));
  // Hashed with the suite's hash function, which is what the signed content embeds.
  const tls13::Bytes hash = tls13::digest(suite_.hash, transcript_);
  // 64 spaces, the context string, a zero byte, the transcript hash.
  static constexpr std::string_view kLabel = "TLS 1.3, server CertificateVerify";
  // With SHA-256 this is 64 + 33 + 1 + 32 = 130 bytes; filling with 0x20 already supplies the
  // leading 64 spaces.
  tls13::Bytes content(64 + kLabel.size() + 1 + hash.size(), 0x20);
  std::copy(kLabel.begin(), kLabel.end(), content.begin() + 64);
  content[64 + kLabel.size()] = 0;
  std::copy(hash.begin(), hash.end(), content.begin() + 64 + static_cast<long>(kLabel.size()) + 1);
  EVP_MD_CTX* verify = EVP_MD_CTX_new();
  EVP_PKEY_CTX* key_context = nullptr;
  // For RSA-PSS the key context is switched to PSS padding with a salt as long as the digest; for
  // ECDSA and Ed25519 those calls are skipped. Any failing step leaves ok false.
  const bool ok =
      verify != nullptr &&
      EVP_DigestVerifyInit(verify, &key_context, scheme->md, nullptr, server_key_) == 1 &&
      (!scheme->pss ||
       (EVP_PKEY_CTX_set_rsa_padding(key_context, RSA_PKCS1_PSS_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_pss_saltlen(key_context, RSA_PSS_SALTLEN_DIGEST) == 1)) &&
      EVP_DigestVerify(verify, signature.data(), signature.size(), content.data(),
                       content.size()) == 1;
  EVP_MD_CTX_free(verify);
  // A signature that does not verify is reported as a certificate rejection, not a protocol error.
  if (!ok) fail(TransportError::certificate_rejected, "REALITY: CertificateVerify does not verify");
}

void ServerFlight::check_finished(std::span<const std::uint8_t> body) const {
  // The expected verify data is derived from the server handshake traffic secret and the
  // transcript hash through CertificateVerify.
  const tls13::Bytes expected = schedule_.finished(schedule_.server_handshake_secret(),
                                                   tls13::digest(suite_.hash, transcript_));
  // The length is compared first so CRYPTO_memcmp never reads past the body; the comparison itself
  // runs in constant time.
  if (body.size() != expected.size() ||
      CRYPTO_memcmp(body.data(), expected.data(), expected.size()) != 0) {
    refuse_flight("server Finished does not verify");
  }
}

}  // namespace zelmor::engine::reality
