#pragma once

#include "tls13/key_schedule.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::engine::reality {

using tls13::Bytes;

// Where the 32-byte legacy_session_id sits in a ClientHello handshake message: type[1] length[3]
// version[2] random[32] session-id-length[1].
inline constexpr std::size_t kSessionIdOffset = 39;

// The browser whose ClientHello a connection imitates. Chromium-based browsers (Chrome, Edge,
// Android's Chrome, 360, QQ) share one shape; Safari and iOS another.
enum class HelloShape { chrome, firefox, safari };

// The shape and ALPN a link's fingerprint asks for. Empty or unknown names get Chrome's, the
// most common browser; "random" and "randomized" pick a browser with `choice`, once per
// connection; "randomizednoalpn" does that and offers no ALPN.
struct HelloFingerprint {
  HelloShape shape = HelloShape::chrome;
  bool alpn = true;
};
HelloFingerprint hello_fingerprint(std::string_view name, std::uint32_t choice);

struct ClientHelloInput {
  std::string server_name;  // SNI; must be one of the server's names
  std::array<std::uint8_t, 32> random{};
  std::array<std::uint8_t, 32> x25519_public{};
  // Firefox sends a P-256 share beside the X25519 one (65 bytes, uncompressed); the server
  // is expected to take X25519, which it prefers.
  std::vector<std::uint8_t> p256_public;
  std::vector<std::string> alpn = {"h2", "http/1.1"};
  HelloShape shape = HelloShape::chrome;
  // Drives what a browser chooses anew for each hello: GREASE values, Chrome's extension
  // order, the size of its fake encrypted_client_hello.
  std::uint64_t variation = 0;
};

// A TLS 1.3 ClientHello handshake message in the shape of `input.shape`: that browser's
// cipher suites, extensions in its order with its contents, GREASE where it sends it, its
// groups with an X25519 key share. Two deviations, both needed by the handshake: ed25519 is
// appended to the signature algorithms (the REALITY certificate's key) and no post-quantum
// group is offered (an X25519 share must be what the server takes). No PSK, no early data.
// The session id is 32 zero bytes, to be sealed.
Bytes build_client_hello(const ClientHelloInput& input);

// The 16 bytes the session id carries: client version x.y.z, a zero, the Unix time in
// seconds and the short id.
std::array<std::uint8_t, 16> session_id_plaintext(const std::array<std::uint8_t, 3>& version,
                                                  std::uint32_t unix_time,
                                                  const std::array<std::uint8_t, 8>& short_id);

// HKDF-SHA256 of the X25519 shared secret with the first 20 bytes of the client random as
// salt and "REALITY" as info: the key that seals the session id and signs the certificate.
Bytes auth_key(std::span<const std::uint8_t> shared_secret,
               std::span<const std::uint8_t> client_random);

// Seals `plaintext` with AES-256-GCM under `key`, nonce = random[20..32), additional data =
// the hello with its session id zeroed, and writes the 32 bytes into the hello's session id.
void seal_session_id(Bytes& client_hello, std::span<const std::uint8_t> key,
                     const std::array<std::uint8_t, 16>& plaintext);

// What the client takes from a ServerHello handshake message.
struct ServerHelloInfo {
  std::uint16_t cipher_suite = 0;
  Bytes x25519_share;
};
// Reads a ServerHello (from its handshake header). Throws TransportError::tls_handshake_failed
// unless it is a TLS 1.3 ServerHello echoing `session_id`, choosing a cipher suite we offer
// and an X25519 key share (a HelloRetryRequest is refused: our one share is X25519).
ServerHelloInfo parse_server_hello(std::span<const std::uint8_t> message,
                                   std::span<const std::uint8_t> session_id);

// Whether a certificate (DER) is the one a REALITY server makes for this key: an Ed25519 key
// whose signature, the last 64 bytes of the DER, is HMAC-SHA512(auth key, public key).
bool certificate_signed_for(std::span<const std::uint8_t> der, std::span<const std::uint8_t> key);

}  // namespace zelmor::engine::reality
