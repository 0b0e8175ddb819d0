#include "reality/reality_client_hello.hpp"

#include "reality/handshake_reader.hpp"
#include "transport/transport_error.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

namespace zelmor::engine::reality {

namespace {

void put16(Bytes& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// Appends an extension: type, then a 2-byte length over `body`.
void extension(Bytes& out, std::uint16_t type, const Bytes& body) {
  put16(out, type);
  put16(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
}

Bytes list16(std::initializer_list<std::uint16_t> values, bool byte_length) {
  Bytes out;
  const std::size_t length = values.size() * 2;
  if (byte_length) {
    out.push_back(static_cast<std::uint8_t>(length));
  } else {
    put16(out, length);
  }
  for (const auto value : values) put16(out, value);
  return out;
}

// The random of a HelloRetryRequest (SHA-256 of "HelloRetryRequest").
constexpr std::uint8_t kRetryRandom[32] = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

[[noreturn]] void refuse(const std::string& detail) {
  fail(TransportError::tls_handshake_failed, "REALITY: " + detail);
}

}  // namespace

ServerHelloInfo parse_server_hello(std::span<const std::uint8_t> message,
                                   std::span<const std::uint8_t> session_id) {
  HandshakeReader header(message);
  if (header.number(1) != 2) refuse("expected ServerHello");
  HandshakeReader reader(header.take(header.number(3)));
  if (header.left() != 0) refuse("ServerHello length mismatch");
  reader.number(2);  // legacy_version
  const auto random = reader.take(32);
  if (std::equal(random.begin(), random.end(), std::begin(kRetryRandom))) {
    refuse("server asked for another key share");
  }
  const auto echoed = reader.take(reader.number(1));
  if (!std::equal(echoed.begin(), echoed.end(), session_id.begin(), session_id.end())) {
    refuse("server did not echo the session id");
  }
  ServerHelloInfo info;
  info.cipher_suite = static_cast<std::uint16_t>(reader.number(2));
  if (tls13::cipher_suite(info.cipher_suite) == nullptr) {
    refuse("server chose a cipher suite that was not offered");
  }
  if (reader.number(1) != 0) refuse("server chose compression");
  HandshakeReader extensions(reader.take(reader.number(2)));
  bool tls13 = false;
  while (extensions.left() > 0) {
    const auto type = extensions.number(2);
    HandshakeReader body(extensions.take(extensions.number(2)));
    if (type == 0x002b) {
      tls13 = body.number(2) == 0x0304;
    } else if (type == 0x0033) {
      if (body.number(2) != 0x001d) refuse("server chose a group other than X25519");
      const auto share = body.take(body.number(2));
      info.x25519_share.assign(share.begin(), share.end());
    }
  }
  if (!tls13) refuse("server did not choose TLS 1.3");
  if (info.x25519_share.size() != 32) refuse("server sent no X25519 key share");
  return info;
}

Bytes build_client_hello(const ClientHelloInput& input) {
  Bytes body;
  put16(body, 0x0303);
  body.insert(body.end(), input.random.begin(), input.random.end());
  body.push_back(32);
  body.insert(body.end(), 32, 0);
  // TLS 1.3 suites first (AES-128-GCM leading), then the TLS 1.2 ones a browser also lists.
  const Bytes suites =
      list16({0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030, 0xcca9, 0xcca8}, false);
  body.insert(body.end(), suites.begin(), suites.end());
  body.push_back(1);  // compression methods: null only
  body.push_back(0);

  Bytes extensions;
  if (!input.server_name.empty()) {
    Bytes sni;
    put16(sni, input.server_name.size() + 3);
    sni.push_back(0);  // host_name
    put16(sni, input.server_name.size());
    sni.insert(sni.end(), input.server_name.begin(), input.server_name.end());
    extension(extensions, 0x0000, sni);
  }
  extension(extensions, 0x0017, {});                                       // extended_master_secret
  extension(extensions, 0xff01, {0x00});                                   // renegotiation_info
  extension(extensions, 0x000a, list16({0x001d, 0x0017, 0x0018}, false));  // supported_groups
  extension(extensions, 0x000b, {0x01, 0x00});  // ec_point_formats: uncompressed
  extension(extensions, 0x0023, {});            // session_ticket
  if (!input.alpn.empty()) {
    Bytes names;
    for (const auto& name : input.alpn) {
      names.push_back(static_cast<std::uint8_t>(name.size()));
      names.insert(names.end(), name.begin(), name.end());
    }
    Bytes alpn;
    put16(alpn, names.size());
    alpn.insert(alpn.end(), names.begin(), names.end());
    extension(extensions, 0x0010, alpn);
  }
  extension(extensions, 0x0005, {0x01, 0x00, 0x00, 0x00, 0x00});  // status_request: OCSP
  extension(extensions, 0x000d,
            list16({0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601, 0x0807},
                   false));           // signature_algorithms, ed25519 last
  extension(extensions, 0x0012, {});  // signed_certificate_timestamp
  Bytes share;
  put16(share, 2 + 2 + 32);
  put16(share, 0x001d);
  put16(share, 32);
  share.insert(share.end(), input.x25519_public.begin(), input.x25519_public.end());
  extension(extensions, 0x0033, share);         // key_share
  extension(extensions, 0x002d, {0x01, 0x01});  // psk_key_exchange_modes: psk_dhe_ke
  extension(extensions, 0x002b, list16({0x0304, 0x0303}, true));  // supported_versions
  put16(body, extensions.size());
  body.insert(body.end(), extensions.begin(), extensions.end());

  Bytes hello = {0x01, static_cast<std::uint8_t>(body.size() >> 16),
                 static_cast<std::uint8_t>(body.size() >> 8),
                 static_cast<std::uint8_t>(body.size())};
  hello.insert(hello.end(), body.begin(), body.end());
  return hello;
}

std::array<std::uint8_t, 16> session_id_plaintext(const std::array<std::uint8_t, 3>& version,
                                                  std::uint32_t unix_time,
                                                  const std::array<std::uint8_t, 8>& short_id) {
  std::array<std::uint8_t, 16> out{};
  out[0] = version[0];
  out[1] = version[1];
  out[2] = version[2];
  out[3] = 0;
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(unix_time >> (24 - 8 * i));
  std::copy(short_id.begin(), short_id.end(), out.begin() + 8);
  return out;
}

Bytes auth_key(std::span<const std::uint8_t> shared_secret,
               std::span<const std::uint8_t> client_random) {
  static constexpr std::uint8_t kInfo[] = {'R', 'E', 'A', 'L', 'I', 'T', 'Y'};
  const Bytes prk = tls13::hkdf_extract(EVP_sha256(), client_random.first(20), shared_secret);
  return tls13::hkdf_expand(EVP_sha256(), prk, kInfo, 32);
}

void seal_session_id(Bytes& client_hello, std::span<const std::uint8_t> key,
                     const std::array<std::uint8_t, 16>& plaintext) {
  if (client_hello.size() < kSessionIdOffset + 32 || key.size() != 32) {
    throw std::invalid_argument("not a REALITY ClientHello");
  }
  std::fill_n(client_hello.begin() + kSessionIdOffset, 32, 0);
  // The nonce is the last 12 bytes of the random, which starts at offset 6.
  const std::uint8_t* nonce = client_hello.data() + 6 + 20;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          &EVP_CIPHER_CTX_free);
  std::array<std::uint8_t, 32> sealed{};
  int length = 0;
  const bool ok =
      context &&
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, client_hello.data(),
                        static_cast<int>(client_hello.size())) == 1 &&
      EVP_EncryptUpdate(context.get(), sealed.data(), &length, plaintext.data(), 16) == 1 &&
      EVP_EncryptFinal_ex(context.get(), sealed.data() + 16, &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + 16) == 1;
  if (!ok) throw std::runtime_error("cannot seal the REALITY session id");
  std::copy(sealed.begin(), sealed.end(), client_hello.begin() + kSessionIdOffset);
}

bool certificate_signed_for(std::span<const std::uint8_t> der, std::span<const std::uint8_t> key) {
  const unsigned char* cursor = der.data();
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), &X509_free);
  if (!certificate || der.size() < 64) return false;
  EVP_PKEY* public_key = X509_get0_pubkey(certificate.get());
  if (public_key == nullptr || EVP_PKEY_get_id(public_key) != EVP_PKEY_ED25519) return false;
  std::array<std::uint8_t, 32> raw{};
  std::size_t raw_length = raw.size();
  if (EVP_PKEY_get_raw_public_key(public_key, raw.data(), &raw_length) != 1 || raw_length != 32) {
    return false;
  }
  const Bytes expected = tls13::hmac(EVP_sha512(), key, raw);
  return expected.size() == 64 &&
         CRYPTO_memcmp(expected.data(), der.data() + der.size() - 64, 64) == 0;
}

}  // namespace zelmor::engine::reality
