// The TLS 1.3 pieces under REALITY: the key schedule against the example handshake of
// RFC 8448 (simple 1-RTT, TLS_AES_128_GCM_SHA256, X25519), record protection, and the
// REALITY ClientHello, session id and certificate check, each against an independent
// computation with OpenSSL.
#include "reality/reality_client_hello.hpp"
#include "tls13/key_schedule.hpp"
#include "tls13/record.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/x509.h>
#include <boost/system/system_error.hpp>

#include <map>
#include <set>
#include <string>

namespace zelmor::engine {
namespace {

using tls13::Bytes;

// Turns lowercase hex text into bytes, two digits per byte. Every other character, including
// spaces and uppercase letters, is skipped. A trailing unpaired digit is dropped, so "0a b" gives
// the single byte 0x0a.
Bytes hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (const char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

// RFC 8448, section 3: the ClientHello and ServerHello handshake messages.
const Bytes kClientHello = hex(
    "01 00 00 c0 03 03 cb 34 ec b1 e7 81 63 ba 1c 38 c6 da cb 19 6a 6d ff a2 1a 8d 99 12 ec 18 a2"
    "ef 62 83 02 4d ec e7 00 00 06 13 01 13 03 13 02 01 00 00 91 00 00 00 0b 00 09 00 00 06 73 65"
    "72 76 65 72 ff 01 00 01 00 00 0a 00 14 00 12 00 1d 00 17 00 18 00 19 01 00 01 01 01 02 01 03"
    "01 04 00 23 00 00 00 33 00 26 00 24 00 1d 00 20 99 38 1d e5 60 e4 bd 43 d2 3d 8e 43 5a 7d ba"
    "fe b3 c0 6e 51 c1 3c ae 4d 54 13 69 1e 52 9a af 2c 00 2b 00 03 02 03 04 00 0d 00 20 00 1e 04"
    "03 05 03 06 03 02 03 08 04 08 05 08 06 04 01 05 01 06 01 02 01 04 02 05 02 06 02 02 02 00 2d"
    "00 02 01 01 00 1c 00 02 40 01");
const Bytes kServerHello = hex(
    "02 00 00 56 03 03 a6 af 06 a4 12 18 60 dc 5e 6e 60 24 9c d3 4c 95 93 0c 8a c5 cb 14 34 da c1"
    "55 77 2e d3 e2 69 28 00 13 01 00 00 2e 00 33 00 24 00 1d 00 20 c9 82 88 76 11 20 95 fe 66 76"
    "2b db f7 c6 72 e1 56 d6 cc 25 3b 83 3d f1 dd 69 b1 b0 4e 75 1f 0f 00 2b 00 02 03 04");
// The X25519 shared secret of the same RFC 8448 handshake, the input keying material for
// set_handshake.
const Bytes kSharedSecret =
    hex("8b d4 05 4f b5 5b 9d 63 fd fb ac f9 f0 4b 9f 0d 35 e6 d6 3f 53 75 63 ef d4 62 72 90 0f 89 "
        "49 2d");
// Transcript hashes: ClientHello..ServerHello, ..CertificateVerify, ..server Finished.
const Bytes kHelloHash =
    hex("86 0c 06 ed c0 78 58 ee 8e 78 f0 e7 42 8c 58 ed d6 b4 3f 2c a3 e6 e9 5f 02 ed 06 3c f0 e1 "
        "ca d8");
const Bytes kBeforeServerFinishedHash =
    hex("ed b7 72 5f a7 a3 47 3b 03 1e c8 ef 65 a2 48 54 93 90 01 38 a2 b9 12 91 40 7d 79 51 a0 61 "
        "10 ed");
const Bytes kServerFinishedHash =
    hex("96 08 10 2a 0f 1c cc 6d b6 25 0b 7b 7e 41 7b 1a 00 0e aa da 3d aa e4 77 7a 76 86 c9 ff 83 "
        "df 13");

// Walks the key schedule in protocol order: the hello transcript hash, then the handshake secrets,
// then the handshake traffic keys, then the server Finished value, then the application secrets
// after the server Finished transcript hash. Every expected value is copied from RFC 8448.
TEST(Tls13KeyScheduleTest, ReproducesTheSecretsOfTheRfc8448Handshake) {
  const auto* suite = tls13::cipher_suite(0x1301);
  ASSERT_NE(suite, nullptr);
  Bytes transcript = kClientHello;
  transcript.insert(transcript.end(), kServerHello.begin(), kServerHello.end());
  // Feeding digest the two messages back to back must give the RFC's transcript hash. This shows
  // the constants are whole handshake messages with their 4-byte headers and no record layer.
  EXPECT_EQ(tls13::digest(suite->hash, transcript), kHelloHash);

  tls13::KeySchedule schedule(*suite);
  // The schedule takes the transcript hash rather than the messages, so the hash checked above is
  // what ties the stored secrets to this handshake.
  schedule.set_handshake(kSharedSecret, kHelloHash);
  EXPECT_EQ(schedule.handshake_secret(),
            hex("1d c8 26 e9 36 06 aa 6f dc 0a ad c1 2f 74 1b 01 04 6a a6 b9 9f 69 1e d2 21 a9 f0 "
                "ca 04 3f be ac"));
  EXPECT_EQ(schedule.client_handshake_secret(),
            hex("b3 ed db 12 6e 06 7f 35 a7 80 b3 ab f4 5e 2d 8f 3b 1a 95 07 38 f5 2e 96 00 74 6a "
                "0e 27 a5 5a 21"));
  EXPECT_EQ(schedule.server_handshake_secret(),
            hex("b6 7b 7d 69 0c c1 6c 4e 75 e5 42 13 cb 2d 37 b4 e9 c9 12 bc de d9 10 5d 42 be fd "
                "59 d3 91 ad 38"));
  EXPECT_EQ(schedule.master_secret(),
            hex("18 df 06 84 3d 13 a0 8b f2 a4 49 84 4c 5f 8a 47 80 01 bc 4d 4c 62 79 84 d5 a4 1d "
                "a8 d0 40 29 19"));

  // traffic_keys expands one traffic secret into the AEAD key and IV. For 0x1301 these are 16 and
  // 12 bytes, which matches the lengths of the expected values.
  const auto server_keys = tls13::traffic_keys(*suite, schedule.server_handshake_secret());
  EXPECT_EQ(server_keys.key, hex("3f ce 51 60 09 c2 17 27 d0 f2 e4 e8 6e e4 03 bc"));
  EXPECT_EQ(server_keys.iv, hex("5d 31 3e b2 67 12 76 ee 13 00 0b 30"));
  const auto client_keys = tls13::traffic_keys(*suite, schedule.client_handshake_secret());
  EXPECT_EQ(client_keys.key, hex("db fa a6 93 d1 76 2c 5b 66 6a f5 d9 50 25 8d 01"));
  EXPECT_EQ(client_keys.iv, hex("5b d3 c7 1b 83 6e 0b 76 bb 73 26 5f"));

  // finished takes the sender's handshake traffic secret and the transcript hash up to and
  // including CertificateVerify. The result is the verify_data the server sends.
  EXPECT_EQ(schedule.finished(schedule.server_handshake_secret(), kBeforeServerFinishedHash),
            hex("9b 9b 14 1d 90 63 37 fb d2 cb dc e7 1d f4 de da 4a b4 2c 30 95 72 cb 7f ff ee 54 "
                "54 b7 8f 07 18"));

  // Called only after set_handshake. It uses the transcript hash through the server Finished to
  // derive both application traffic secrets from the master secret.
  schedule.set_application(kServerFinishedHash);
  EXPECT_EQ(schedule.client_application_secret(),
            hex("9e 40 64 6c e7 9a 7f 9d c0 5a f8 88 9b ce 65 52 87 5a fa 0b 06 df 00 87 f7 92 eb "
                "b7 c1 75 04 a5"));
  EXPECT_EQ(schedule.server_application_secret(),
            hex("a1 1a f9 f0 55 31 f8 56 ad 47 11 6b 45 a9 50 32 82 04 b4 f4 4b fb 6b 3a 4b 4f 1f "
                "3f cb 63 16 43"));
  const auto client_application = tls13::traffic_keys(*suite, schedule.client_application_secret());
  EXPECT_EQ(client_application.key, hex("17 42 2d da 59 6e d5 d9 ac d8 90 e3 c6 3f 50 51"));
  EXPECT_EQ(client_application.iv, hex("5b 78 92 3d ee 08 57 90 33 e5 23 d9"));
  const auto server_application = tls13::traffic_keys(*suite, schedule.server_application_secret());
  EXPECT_EQ(server_application.key, hex("9f 02 28 3b 6c 9c 07 ef c2 6b b9 f2 ac 92 e3 56"));
}

TEST(Tls13KeyScheduleTest, KnowsExactlyTheThreeSuitesItCanRun) {
  // Each lookup below is dereferenced without a null check, so these three ids must resolve. Any
  // id outside the supported set yields nullptr.
  EXPECT_EQ(tls13::cipher_suite(0x1301)->key_length, 16u);
  EXPECT_EQ(tls13::cipher_suite(0x1302)->hash_length, 48u);
  EXPECT_EQ(tls13::cipher_suite(0x1303)->key_length, 32u);
  EXPECT_EQ(tls13::cipher_suite(0x1304), nullptr);  // CCM is not offered
  EXPECT_EQ(tls13::cipher_suite(0xc02f), nullptr);
}

TEST(Tls13RecordTest, SealedRecordsOpenInOrderAndTamperingIsDetected) {
  for (const std::uint16_t id : {0x1301, 0x1302, 0x1303}) {
    SCOPED_TRACE(id);
    const auto& suite = *tls13::cipher_suite(id);
    // A secret of the suite's hash length filled with one byte value. Writer and reader get the
    // same secret, so they derive the same key and IV.
    const Bytes secret(suite.hash_length, 0x42);
    // Each RecordProtection keeps its own sequence number starting at zero. The writer and reader
    // therefore advance independently, and a fresh instance expects record 0.
    tls13::RecordProtection writer(suite, secret);
    tls13::RecordProtection reader(suite, secret);
    const Bytes first = writer.seal(tls13::ContentType::application_data, hex("01 02 03"));
    const Bytes second = writer.seal(tls13::ContentType::handshake, hex("04 00 00 00"));
    // 5 bytes of record header, 3 bytes of plaintext, 1 byte of inner content type, and a 16-byte
    // AEAD tag. That gives 25 bytes for every suite, since all three use 16-byte tags.
    ASSERT_EQ(first.size(), 5u + 3 + 1 + 16);
    // Whatever the inner type, the outer header shows application_data with legacy version 0x0303,
    // as TLS 1.3 requires.
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 3), hex("17 03 03"));

    // The second record cannot be opened first: its nonce belongs to sequence number 1.
    tls13::RecordProtection out_of_order(suite, secret);
    // open takes the 5-byte header, which is authenticated as additional data, and the ciphertext
    // separately.
    EXPECT_FALSE(out_of_order.open(std::span(second).first(5), std::span(second).subspan(5)));

    auto opened = reader.open(std::span(first).first(5), std::span(first).subspan(5));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->first, tls13::ContentType::application_data);
    EXPECT_EQ(opened->second, hex("01 02 03"));
    Bytes tampered = second;
    // Index 7 lies past the 5-byte header, so this flips a ciphertext bit and the tag check must
    // fail.
    tampered[7] ^= 1;
    // A record that fails leaves the sequence where it was.
    EXPECT_FALSE(reader.open(std::span(tampered).first(5), std::span(tampered).subspan(5)));
    opened = reader.open(std::span(second).first(5), std::span(second).subspan(5));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->first, tls13::ContentType::handshake);
    // Zero bytes that end a message are content, not padding, as long as the type follows.
    EXPECT_EQ(opened->second, hex("04 00 00 00"));
  }
}

// ---------------------------------------------------------------------------------------------
// REALITY

struct Ed25519Certificate {
  // The DER encoding with the last 64 bytes possibly replaced, as make_certificate describes.
  Bytes der;
  // The raw 32-byte Ed25519 key. It stays empty for the ecdsa variant.
  Bytes public_key;
};

// A self-signed Ed25519 certificate whose signature is then replaced by HMAC-SHA512(key, pub),
// the way a REALITY server makes it; with `ecdsa` a P-256 certificate instead.
Ed25519Certificate make_certificate(const Bytes& key, bool ecdsa = false) {
  // A fresh key each call, so two certificates made with the same HMAC key still differ everywhere
  // but in how their MAC was derived.
  EVP_PKEY* pkey = ecdsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                         : EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  X509* certificate = X509_new();
  // Version value 2 encodes X.509 v3, because the field counts from zero.
  X509_set_version(certificate, 2);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, pkey);
  // Ed25519 signs without a separate digest, so OpenSSL needs nullptr here. P-256 is signed over
  // SHA-256.
  X509_sign(certificate, pkey, ecdsa ? EVP_sha256() : nullptr);
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  Ed25519Certificate out;
  out.der.assign(der, der + length);
  OPENSSL_free(der);
  // For Ed25519 the 64-byte signature is the last element of the DER, so its last 64 bytes can be
  // overwritten in place with the 64-byte HMAC-SHA512 output. The ecdsa certificate keeps its real
  // signature.
  if (!ecdsa) {
    out.public_key.resize(32);
    std::size_t raw = 32;
    EVP_PKEY_get_raw_public_key(pkey, out.public_key.data(), &raw);
    unsigned mac = 0;
    HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), out.public_key.data(), 32,
         out.der.data() + out.der.size() - 64, &mac);
  }
  X509_free(certificate);
  EVP_PKEY_free(pkey);
  return out;
}

TEST(RealityTest, SessionIdCarriesVersionTimeAndShortIdSealedOverTheHello) {
  // The expected bytes trace the layout. Version 26.3.27 gives 1a 03 1b, a zero byte follows, then
  // the time 0x01020304 in big-endian order, then the 8-byte short id, for 16 bytes in all.
  const auto plain =
      reality::session_id_plaintext({26, 3, 27}, 0x01020304, {0xab, 0xcd, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Bytes(plain.begin(), plain.end()),
            hex("1a 03 1b 00 01 02 03 04 ab cd 00 00 00 00 00 00"));

  reality::ClientHelloInput input;
  input.server_name = "www.example.com";
  for (std::size_t i = 0; i < 32; ++i) {
    input.random[i] = static_cast<std::uint8_t>(i);
    input.x25519_public[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  Bytes hello = reality::build_client_hello(input);
  // The byte before the session id is its length, which must be 32 for the sealed id to fit.
  ASSERT_EQ(hello[reality::kSessionIdOffset - 1], 32);
  // A copy taken before sealing still has the unsealed session id, which the later decryption uses
  // as the whole AAD.
  const Bytes zeroed = hello;
  const Bytes key(32, 0x11);
  reality::seal_session_id(hello, key, plain);

  // Opened independently: AES-256-GCM, nonce = random[20..32), AAD = hello with zero id.
  EXPECT_EQ(Bytes(hello.begin(), hello.begin() + 39), Bytes(zeroed.begin(), zeroed.begin() + 39));
  // Offset 39 is 4 bytes of handshake header, 2 of version, 32 of random and 1 length byte. 39 +
  // 32 = 71 ends the session id, so sealing may change only bytes 39 to 70.
  EXPECT_EQ(Bytes(hello.begin() + 71, hello.end()), Bytes(zeroed.begin() + 71, zeroed.end()));
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  Bytes opened(16);
  int length = 0;
  // The 32-byte session id holds 16 bytes of ciphertext at 39..54 followed by the 16-byte GCM tag
  // at 55..70.
  Bytes tag(hello.begin() + 39 + 16, hello.begin() + 71);
  ASSERT_EQ(
      EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.data(), input.random.data() + 20),
      1);
  // Passing a null output buffer feeds the zeroed hello as additional data only.
  EVP_DecryptUpdate(context, nullptr, &length, zeroed.data(), static_cast<int>(zeroed.size()));
  EVP_DecryptUpdate(context, opened.data(), &length, hello.data() + 39, 16);
  EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  // Final returns 1 only if the tag matches, so this checks the key, nonce and AAD together.
  EXPECT_EQ(EVP_DecryptFinal_ex(context, opened.data() + length, &length), 1);
  EVP_CIPHER_CTX_free(context);
  EXPECT_EQ(opened, Bytes(plain.begin(), plain.end()));
}

// Computes the expected key with OpenSSL's HKDF in its default extract-then-expand mode. It uses
// SHA-256, the first 20 random bytes as salt, the shared secret as key and "REALITY" as info, then
// compares it with auth_key.
TEST(RealityTest, AuthKeyIsHkdfSha256WithTheRandomsFirstTwentyBytesAsSalt) {
  const Bytes shared(32, 0x07);
  Bytes random(32);
  // Random bytes 0, 3, 6 and so on make any wrong salt slice produce a different key.
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(3 * i);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  Bytes expected(32);
  std::size_t length = 32;
  EVP_PKEY_derive_init(context);
  EVP_PKEY_CTX_set_hkdf_md(context, EVP_sha256());
  EVP_PKEY_CTX_set1_hkdf_salt(context, random.data(), 20);
  EVP_PKEY_CTX_set1_hkdf_key(context, shared.data(), 32);
  EVP_PKEY_CTX_add1_hkdf_info(context, reinterpret_cast<const unsigned char*>("REALITY"), 7);
  EVP_PKEY_derive(context, expected.data(), &length);
  EVP_PKEY_CTX_free(context);
  EXPECT_EQ(reality::auth_key(shared, random), expected);
}

TEST(RealityTest, ClientHelloOffersWhatTheHandshakeNeeds) {
  reality::ClientHelloInput input;
  input.server_name = "www.example.com";
  input.x25519_public.fill(0x5C);
  const Bytes hello = reality::build_client_hello(input);
  ASSERT_EQ(hello[0], 1);
  // The 3-byte big-endian length after the type byte must equal the hello minus its 4-byte header.
  EXPECT_EQ(std::size_t(hello[1]) << 16 | std::size_t(hello[2]) << 8 | hello[3], hello.size() - 4);
  // Cipher suites follow the session id and their length: after Chrome's GREASE value,
  // AES-128-GCM first.
  EXPECT_EQ(hello[73] & 0x0F, 0x0A);
  // Suites start at 71 with a 2-byte length, so the first suite occupies 73..74 and the second
  // 75..76. The test expects the second suite to be 0x1301.
  EXPECT_EQ(hello[75], 0x13);
  EXPECT_EQ(hello[76], 0x01);
  const std::string text(hello.begin(), hello.end());
  EXPECT_NE(text.find("www.example.com"), std::string::npos);
  const Bytes share = hex("00 1d 00 20");
  // Searches for the X25519 key share entry header, a group and a 32-byte length. The next 32
  // bytes must be the public key supplied in the input.
  auto at = std::search(hello.begin(), hello.end(), share.begin(), share.end());
  ASSERT_NE(at, hello.end());
  EXPECT_EQ(Bytes(at + 4, at + 36), Bytes(32, 0x5C));
  const Bytes ed25519 = hex("08 07");
  EXPECT_NE(std::search(hello.begin(), hello.end(), ed25519.begin(), ed25519.end()), hello.end());
}

// A ClientHello read back field by field, written apart from the builder.
struct ReadHello {
  // Cipher suites in wire order, with GREASE values replaced by 0x0A0A.
  std::vector<std::uint16_t> suites;
  // Every extension type in order, duplicates kept, so two GREASE extensions appear twice.
  std::vector<std::uint16_t> extension_types;
  // Body per type. Repeated types such as GREASE keep only the last body.
  std::map<std::uint16_t, Bytes> extensions;
  std::size_t session_id_length = 0;
};

// GREASE values have both low nibbles equal to A and both high nibbles equal. For example, 0x2A2A
// passes while 0x1A2A fails because 1 is not 2.
bool is_grease(std::uint16_t value) {
  return (value & 0x0F0F) == 0x0A0A && (value >> 12) == ((value >> 4) & 0x0F);
}

// GREASE values become 0x0A0A so that shapes compare across hellos.
std::uint16_t plain(std::uint16_t value) {
  return is_grease(value) ? 0x0A0A : value;
}

ReadHello read_hello(const Bytes& m) {
  ReadHello out;
  // Skips the 4-byte handshake header, the 2-byte version and the 32-byte random to reach the
  // session id length.
  std::size_t at = 4 + 2 + 32;
  // m.at throws on a read past the end, so a truncated hello fails the test instead of reading
  // stray memory.
  auto u16 = [&](std::size_t i) { return static_cast<std::uint16_t>(m.at(i) << 8 | m.at(i + 1)); };
  out.session_id_length = m.at(at);
  at += 1 + out.session_id_length;
  const std::size_t suites_end = at + 2 + u16(at);
  for (at += 2; at < suites_end; at += 2) out.suites.push_back(plain(u16(at)));
  // Skips the compression methods, which have a 1-byte length.
  at += 1 + m.at(at);
  const std::size_t end = at + 2 + u16(at);
  // The extensions block must end exactly at the message end, so a hello with trailing bytes is
  // caught.
  EXPECT_EQ(end, m.size());
  // Stops when fewer than 4 bytes remain for a type and length header.
  for (at += 2; at + 4 <= end;) {
    const auto type = plain(u16(at));
    const std::size_t length = u16(at + 2);
    out.extension_types.push_back(type);
    out.extensions[type] = Bytes(m.begin() + static_cast<long>(at + 4),
                                 m.begin() + static_cast<long>(at + 4 + length));
    at += 4 + length;
  }
  return out;
}

// A list of 16-bit values behind a length of `length_bytes` bytes, GREASE made plain.
std::vector<std::uint16_t> values16(const Bytes& body, std::size_t length_bytes = 2) {
  std::vector<std::uint16_t> out;
  // The declared list length is not read; pairs are taken until the body ends and an odd last byte
  // is ignored. For the versions extension, length_bytes is 1.
  for (std::size_t at = length_bytes; at + 1 < body.size(); at += 2) {
    out.push_back(plain(static_cast<std::uint16_t>(body[at] << 8 | body[at + 1])));
  }
  return out;
}

// Returns only the group of each key share entry. Each entry is a 2-byte group and a 2-byte
// length, and the key bytes it skips come after the 2-byte list length.
std::vector<std::uint16_t> key_share_groups(const Bytes& body) {
  std::vector<std::uint16_t> out;
  for (std::size_t at = 2; at + 4 <= body.size();) {
    out.push_back(plain(static_cast<std::uint16_t>(body[at] << 8 | body[at + 1])));
    at += 4 + (std::size_t(body[at + 2]) << 8 | body[at + 3]);
  }
  return out;
}

// A hello input with a fixed name and a recognisable X25519 key. The variation varies the
// randomised parts from call to call.
reality::ClientHelloInput hello_input(reality::HelloShape shape, std::uint64_t variation) {
  reality::ClientHelloInput input;
  input.server_name = "www.example.com";
  input.shape = shape;
  input.variation = variation;
  input.x25519_public.fill(0x5C);
  if (shape == reality::HelloShape::firefox) {
    // The firefox shape sends a second key share, as its shares list shows, so it needs 65 more
    // key bytes.
    input.p256_public.assign(65, 0x04);
  }
  return input;
}

// Builds eight hellos per shape and compares each against its case table. It then checks across
// the eight that the extension order varies only for shuffled shapes, and that the GREASE suite
// varies only for shapes that lead with one.
TEST(RealityTest, EachFingerprintSendsItsBrowsersHello) {
  constexpr std::uint16_t G = 0x0A0A;  // any GREASE value
  struct Case {
    const char* label;
    reality::HelloShape shape;
    std::vector<std::uint16_t> suites;
    // In order; for Chrome, whose order changes, the first and last and then the set.
    std::vector<std::uint16_t> extensions;
    std::vector<std::uint16_t> groups;
    std::vector<std::uint16_t> shares;
    std::vector<std::uint16_t> versions;
    std::vector<std::uint16_t> signature_algorithms;
    bool shuffled;
  };
  const Case cases[] = {
      {"chrome",
       reality::HelloShape::chrome,
       {G, 0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030, 0xcca9, 0xcca8, 0xc013, 0xc014,
        0x009c, 0x009d, 0x002f, 0x0035},
       {G, 0x0000, 0x0017, 0xff01, 0x000a, 0x000b, 0x0023, 0x0010, 0x0005, 0x000d, 0x0012, 0x0033,
        0x002d, 0x002b, 0x001b, 0x4469, 0xfe0d, G},
       {G, 0x001d, 0x0017, 0x0018},
       {G, 0x001d},
       {G, 0x0304, 0x0303},
       {0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601, 0x0807},
       true},
      {"firefox",
       reality::HelloShape::firefox,
       {0x1301, 0x1303, 0x1302, 0xc02b, 0xc02f, 0xcca9, 0xcca8, 0xc02c, 0xc030, 0xc00a, 0xc009,
        0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035},
       {0x0000, 0x0017, 0xff01, 0x000a, 0x000b, 0x0023, 0x0010, 0x0005, 0x0022, 0x0033, 0x002b,
        0x000d, 0x002d, 0x001c, 0xfe0d},
       {0x001d, 0x0017, 0x0018, 0x0019, 0x0100, 0x0101},
       {0x001d, 0x0017},
       {0x0304, 0x0303},
       {0x0403, 0x0503, 0x0603, 0x0804, 0x0805, 0x0806, 0x0401, 0x0501, 0x0601, 0x0203, 0x0201,
        0x0807},
       false},
      {"safari",
       reality::HelloShape::safari,
       {G,      0x1301, 0x1302, 0x1303, 0xc02c, 0xc02b, 0xcca9, 0xc030, 0xc02f, 0xcca8, 0xc00a,
        0xc009, 0xc014, 0xc013, 0x009d, 0x009c, 0x0035, 0x002f, 0xc008, 0xc012, 0x000a},
       {G, 0x0000, 0x0017, 0xff01, 0x000a, 0x000b, 0x0010, 0x0005, 0x000d, 0x0012, 0x0033, 0x002d,
        0x002b, 0x001b, G},
       {G, 0x001d, 0x0017, 0x0018, 0x0019},
       {G, 0x001d},
       {G, 0x0304, 0x0303, 0x0302, 0x0301},
       {0x0403, 0x0804, 0x0401, 0x0503, 0x0203, 0x0805, 0x0805, 0x0501, 0x0806, 0x0601, 0x0201,
        0x0807},
       false},
  };
  for (const auto& c : cases) {
    std::set<std::vector<std::uint16_t>> orders;
    std::set<std::uint16_t> grease_values;
    // Eight variations give a shuffled order and a random GREASE value several chances to differ,
    // which the checks after the loop need.
    for (std::uint64_t variation = 1; variation <= 8; ++variation) {
      SCOPED_TRACE(std::string(c.label) + " variation " + std::to_string(variation));
      const auto input = hello_input(c.shape, variation);
      const Bytes hello = reality::build_client_hello(input);
      ASSERT_EQ(hello[0], 1);
      const auto read = read_hello(hello);
      EXPECT_EQ(read.session_id_length, 32u);
      EXPECT_EQ(read.suites, c.suites);
      auto types = read.extension_types;
      // A trailing padding extension depends on size, not on shape, so it is removed before the
      // order is compared.
      if (types.back() == 0x0015) types.pop_back();  // padding, checked below
      if (c.shuffled) {
        EXPECT_EQ(types.front(), G);
        EXPECT_EQ(types.back(), G);
        EXPECT_EQ(std::multiset(types.begin(), types.end()),
                  std::multiset(c.extensions.begin(), c.extensions.end()));
      } else {
        EXPECT_EQ(types, c.extensions);
      }
      // Collects each order so that distinct orders can be counted after the loop.
      orders.insert(types);
      EXPECT_EQ(values16(read.extensions.at(0x000a)), c.groups);
      EXPECT_EQ(key_share_groups(read.extensions.at(0x0033)), c.shares);
      EXPECT_EQ(values16(read.extensions.at(0x002b), 1), c.versions);
      EXPECT_EQ(values16(read.extensions.at(0x000d)), c.signature_algorithms);
      EXPECT_EQ(read.extensions.at(0x0010), hex("00 0c 02 68 32 08 68 74 74 70 2f 31 2e 31"));
      const Bytes x25519 = hex("00 1d 00 20");
      const auto& shares = read.extensions.at(0x0033);
      const auto at = std::search(shares.begin(), shares.end(), x25519.begin(), x25519.end());
      ASSERT_NE(at, shares.end());
      EXPECT_EQ(Bytes(at + 4, at + 36), Bytes(32, 0x5C));
      // The first cipher suite, GREASE where the browser sends it.
      const auto first_suite = static_cast<std::uint16_t>(hello[73] << 8 | hello[74]);
      // Only real GREASE values are collected, so a shape without one leaves the set empty.
      if (is_grease(first_suite)) grease_values.insert(first_suite);
    }
    // Chrome's order is new for every hello; the others keep theirs.
    EXPECT_EQ(orders.size() > 1, c.shuffled) << c.label;
    // More than one distinct first-suite value in eight hellos shows the GREASE value is drawn per
    // hello.
    EXPECT_EQ(grease_values.size() > 1, c.suites.front() == G) << c.label;
  }
}

// Tries names of lengths 0, 4, 15 and 200, with and without ALPN, for the two GREASE shapes. No
// resulting hello may fall between 256 and 511 bytes.
TEST(RealityTest, HellosBetween256And511BytesArePaddedLikeBoringSsl) {
  for (const auto shape : {reality::HelloShape::chrome, reality::HelloShape::safari}) {
    for (const std::string& name :
         std::vector<std::string>{"", "a.io", "www.example.com", std::string(200, 'n')}) {
      auto input = hello_input(shape, 3);
      input.server_name = name;
      for (const bool alpn : {true, false}) {
        if (!alpn) input.alpn.clear();
        const Bytes hello = reality::build_client_hello(input);
        SCOPED_TRACE(name + (alpn ? " with ALPN" : " without ALPN"));
        // Sizes 0x100 to 0x1ff inclusive are forbidden, so padding must lift such a hello to at
        // least 512 bytes.
        EXPECT_TRUE(hello.size() <= 0xff || hello.size() >= 0x200) << hello.size();
        const auto read = read_hello(hello);
        EXPECT_EQ(read.extensions.count(0x0010), alpn ? 1u : 0u);
        // The count is compared with a bool, so 0x4469 must appear exactly once for chrome with
        // ALPN and nowhere else.
        EXPECT_EQ(read.extensions.count(0x4469), alpn && shape == reality::HelloShape::chrome);
      }
    }
  }
}

// hello_fingerprint maps a name and a number to a shape and an ALPN flag. Fixed names ignore the
// number and unknown names give chrome. The random names use the number to choose, and the noalpn
// name also turns ALPN off.
TEST(RealityTest, FingerprintNamesChooseAShape) {
  using reality::HelloShape;
  struct Case {
    const char* name;
    std::uint32_t choice;
    HelloShape shape;
    bool alpn;
  };
  const Case cases[] = {
      {"", 1, HelloShape::chrome, true},
      {"chrome", 1, HelloShape::chrome, true},
      {"edge", 1, HelloShape::chrome, true},
      {"android", 2, HelloShape::chrome, true},
      {"360", 1, HelloShape::chrome, true},
      {"qq", 1, HelloShape::chrome, true},
      {"firefox", 0, HelloShape::firefox, true},
      {"safari", 0, HelloShape::safari, true},
      {"ios", 0, HelloShape::safari, true},
      {"unheard-of", 1, HelloShape::chrome, true},
      {"random", 0, HelloShape::chrome, true},
      {"random", 1, HelloShape::firefox, true},
      {"randomized", 5, HelloShape::safari, true},
      {"randomizednoalpn", 4, HelloShape::firefox, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.choice));
    const auto fingerprint = reality::hello_fingerprint(c.name, c.choice);
    EXPECT_EQ(fingerprint.shape, c.shape);
    EXPECT_EQ(fingerprint.alpn, c.alpn);
  }
}

TEST(RealityTest, ServerHelloGivesTheSuiteAndKeyShareOrRefuses) {
  // The RFC 8448 ServerHello answers a hello with an empty session id.
  const auto info = reality::parse_server_hello(kServerHello, {});
  // The suite is read from the 2 bytes after the empty session id's length byte, that is at
  // offsets 39..40.
  EXPECT_EQ(info.cipher_suite, 0x1301);
  EXPECT_EQ(info.x25519_share,
            hex("c9 82 88 76 11 20 95 fe 66 76 2b db f7 c6 72 e1 56 d6 cc 25 3b 83 3d f1 dd 69 b1 "
                "b0 4e 75 1f 0f"));

  struct Case {
    const char* label;
    Bytes message;
    Bytes session_id;
  };
  // Copies the RFC ServerHello with one byte replaced, so each case breaks exactly one field.
  auto changed = [](std::size_t at, std::uint8_t value) {
    Bytes message = kServerHello;
    message[at] = value;
    return message;
  };
  // Offsets in this ServerHello: byte 40 turns the suite into 0x1304. Byte 49 is the low byte of
  // the key share group, making it 0x0017. The last byte turns supported_versions 0304 into 0303.
  // Byte 0 is the handshake type.
  const Case cases[] = {
      {"session id not echoed", kServerHello, Bytes(32, 1)},
      {"cipher suite not offered", changed(40, 0x04), {}},
      {"TLS 1.2 chosen", changed(kServerHello.size() - 1, 0x03), {}},
      {"another group", changed(49, 0x17), {}},
      {"cut short", Bytes(kServerHello.begin(), kServerHello.end() - 3), {}},
      {"not a ServerHello", changed(0, 0x01), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THROW(reality::parse_server_hello(c.message, c.session_id), boost::system::system_error);
  }
}

TEST(RealityTest, OnlyACertificateSignedForTheSharedKeyPasses) {
  const Bytes key(32, 0x33);
  const Bytes other(32, 0x34);
  const auto signed_for_key = make_certificate(key);
  // Passes only when an Ed25519 certificate's last 64 bytes equal HMAC-SHA512 of its public key
  // under the given key.
  EXPECT_TRUE(reality::certificate_signed_for(signed_for_key.der, key));
  EXPECT_FALSE(reality::certificate_signed_for(signed_for_key.der, other));
  EXPECT_FALSE(reality::certificate_signed_for(make_certificate(other).der, key));
  // The P-256 certificate has no Ed25519 key, so even the right HMAC key must not pass.
  EXPECT_FALSE(reality::certificate_signed_for(make_certificate(key, true).der, key));
  // 100 bytes of 0x30 do not parse as a certificate and must be refused, not thrown on.
  EXPECT_FALSE(reality::certificate_signed_for(Bytes(100, 0x30), key));
}

}  // namespace
}  // namespace zelmor::engine
