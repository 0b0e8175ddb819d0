/*
 * Builds and checks the TLS 1.3 messages of a REALITY client handshake. build_client_hello picks a
 * browser shape (suites and extensions, with GREASE, order and a fake encrypted_client_hello all
 * drawn from one seeded Variation), serializes it and pads some sizes. auth_key derives a 32-byte
 * key from a shared secret and the hello's random, session_id_plaintext lays out 16 bytes, and
 * seal_session_id seals them into the finished hello's session id, authenticating every other byte
 * of it. parse_server_hello checks the reply, and certificate_signed_for checks a certificate
 * against an HMAC key.
 */
#include "reality/reality_client_hello.hpp"

#include "reality/handshake_reader.hpp"
#include "transport/transport_error.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

namespace zelmor::engine::reality {

namespace {

// Writes the low 16 bits big-endian; higher bits are dropped, so lengths passed here stay under
// 65536.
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

// Puts the byte length of the list before its values, in one byte when byte_length is set (up to
// 127 values) and in two otherwise; three values give a length of 6, then the six value bytes.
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

}  // namespace

// Accepts a ServerHello (type byte, 3-byte length, body) only if the length matches exactly, the
// random is not the retry value, session_id comes back byte for byte, tls13::cipher_suite knows
// the suite, compression is null, supported_versions names 0x0304 and the key share is 32 bytes.
// Any other case goes through refuse(), and short fields fail in HandshakeReader.
ServerHelloInfo parse_server_hello(std::span<const std::uint8_t> message,
                                   std::span<const std::uint8_t> session_id) {
  HandshakeReader header(message);
  if (header.number(1) != 2) refuse("expected ServerHello");
  // The body gets its own reader so the check below sees only bytes past the declared length.
  HandshakeReader reader(header.take(header.number(3)));
  if (header.left() != 0) refuse("ServerHello length mismatch");
  reader.number(2);  // legacy_version
  const auto random = reader.take(32);
  // A retry random asks for a new key share; this code does not answer a retry, so the handshake
  // stops.
  if (std::equal(random.begin(), random.end(), std::begin(kRetryRandom))) {
    refuse("server asked for another key share");
  }
  // std::equal over both ranges also compares lengths, so an echo that is shorter or longer fails
  // too.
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
  // Each extension body is taken whole, so types not checked here are skipped; a repeated type
  // overwrites the earlier result.
  while (extensions.left() > 0) {
    const auto type = extensions.number(2);
    HandshakeReader body(extensions.take(extensions.number(2)));
    if (type == 0x002b) {
      // Only the first two bytes of the body are read. The flag is checked after the loop, so a
      // missing extension fails as well.
      tls13 = body.number(2) == 0x0304;
    } else if (type == 0x0033) {
      if (body.number(2) != 0x001d) refuse("server chose a group other than X25519");
      const auto share = body.take(body.number(2));
      info.x25519_share.assign(share.begin(), share.end());
    }
  }
  if (!tls13) refuse("server did not choose TLS 1.3");
  // Also catches an absent key_share extension, which leaves the share empty.
  if (info.x25519_share.size() != 32) refuse("server sent no X25519 key share");
  return info;
}

namespace {

struct Extension {
  std::uint16_t type;
  Bytes body;
};

// What a browser picks anew for every hello (GREASE, Chrome's extension order, the size of
// the fake encrypted_client_hello), drawn from one seed with SplitMix64.
class Variation {
 public:
  explicit Variation(std::uint64_t seed) : state_(seed) {}
  // A SplitMix64 step: the state advances by a fixed increment and is then mixed. The same seed
  // always yields the same sequence, so a hello is reproducible from input.variation.
  std::uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // bound must be nonzero because the modulo divides by it; callers here pass 4 or a list size of
  // at least 2.
  std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
  // One of the sixteen reserved values 0x0A0A, 0x1A1A, ... 0xFAFA (RFC 8701).
  std::uint16_t grease() {
    // The random nibble goes into the high half of both bytes: nibble 3 gives 0x3A3A, nibble 0
    // gives 0x0A0A.
    const auto nibble = static_cast<std::uint16_t>(next() & 0x0F);
    return static_cast<std::uint16_t>(nibble << 12 | 0x0A00 | nibble << 4 | 0x0A);
  }

 private:
  std::uint64_t state_;
};

Bytes list16(std::initializer_list<std::uint16_t> values) {
  return list16(values, false);
}

// Starts with a 2-byte list length (the name plus 3 bytes of entry header), then entry type 0, a
// 2-byte name length and the name; an 11-byte name gives a list length of 14.
Bytes server_name_body(const std::string& name) {
  Bytes sni;
  put16(sni, name.size() + 3);
  sni.push_back(0);  // host_name
  put16(sni, name.size());
  sni.insert(sni.end(), name.begin(), name.end());
  return sni;
}

// Puts each name behind a one-byte length and all of them behind a 2-byte total; {"h2",
// "http/1.1"} gives 3 + 9 = 12 name bytes.
Bytes alpn_body(const std::vector<std::string>& protocols) {
  Bytes names;
  for (const auto& name : protocols) {
    names.push_back(static_cast<std::uint8_t>(name.size()));
    names.insert(names.end(), name.begin(), name.end());
  }
  Bytes body;
  put16(body, names.size());
  body.insert(body.end(), names.begin(), names.end());
  return body;
}

// key_share entries: (group, key) in order.
Bytes key_share_body(const std::vector<std::pair<std::uint16_t, Bytes>>& shares) {
  Bytes entries;
  for (const auto& [group, key] : shares) {
    put16(entries, group);
    put16(entries, key.size());
    entries.insert(entries.end(), key.begin(), key.end());
  }
  Bytes body;
  put16(body, entries.size());
  body.insert(body.end(), entries.begin(), entries.end());
  return body;
}

// supported_versions: a one-byte length over the versions.
Bytes versions_body(std::initializer_list<std::uint16_t> versions) {
  return list16(versions, true);
}

// A fake encrypted_client_hello as browsers send when they have no ECH configuration:
// outer type, HKDF-SHA256 with AES-128-GCM, a random config id, a 32-byte encapsulated key
// and a payload of random bytes in one of the sizes a real inner hello would pad to.
Bytes ech_grease_body(Variation& variation) {
  static constexpr std::size_t kPayloadSizes[] = {144, 176, 208, 240};
  // Draws 1 + 32 + 1 + payload values from variation, so where this call falls among the builder's
  // draws shifts every later choice.
  Bytes body = {0x00, 0x00, 0x01, 0x00, 0x01, static_cast<std::uint8_t>(variation.next())};
  put16(body, 32);
  for (int i = 0; i < 32; ++i) body.push_back(static_cast<std::uint8_t>(variation.next()));
  // The padded size is drawn from the four table entries, then filled with that many random bytes.
  const std::size_t payload = kPayloadSizes[variation.below(std::size(kPayloadSizes))];
  put16(body, payload);
  for (std::size_t i = 0; i < payload; ++i) {
    body.push_back(static_cast<std::uint8_t>(variation.next()));
  }
  return body;
}

bool offers_h2(const std::vector<std::string>& alpn) {
  return std::find(alpn.begin(), alpn.end(), "h2") != alpn.end();
}

Bytes x25519_key(const ClientHelloInput& input) {
  return Bytes(input.x25519_public.begin(), input.x25519_public.end());
}

// Holds what a browser shape decides: suites in order, extensions in order without padding, and
// whether build_client_hello may add padding.
struct Shape {
  std::vector<std::uint16_t> cipher_suites;
  std::vector<Extension> extensions;
  bool pad = false;  // BoringSSL's padding of hellos between 256 and 511 bytes
};

// BoringSSL's GREASE values, one per place; the two GREASE extensions must differ.
struct Grease {
  // Draws five values from variation in a fixed order, so every later draw depends on this one.
  explicit Grease(Variation& variation)
      : suite(variation.grease()),
        group(variation.grease()),
        first_extension(variation.grease()),
        last_extension(variation.grease()),
        version(variation.grease()) {
    // XOR with 0x1010 changes the nibble in both bytes and keeps the reserved pattern: 0x3A3A
    // becomes 0x2A2A.
    if (last_extension == first_extension) last_extension ^= 0x1010;
  }
  std::uint16_t suite;
  std::uint16_t group;
  std::uint16_t first_extension;
  std::uint16_t last_extension;
  std::uint16_t version;
};

// Chrome: GREASE in suites, groups, key shares and versions; the extensions between the
// first and the last GREASE extension in a new random order for every hello.
Shape chrome_shape(const ClientHelloInput& input, Variation& variation) {
  const Grease grease(variation);
  Shape shape;
  shape.cipher_suites = {grease.suite, 0x1301, 0x1302, 0x1303, 0xc02b, 0xc02f, 0xc02c, 0xc030,
                         0xcca9,       0xcca8, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
  std::vector<Extension> middle;
  if (!input.server_name.empty()) middle.push_back({0x0000, server_name_body(input.server_name)});
  middle.push_back({0x0017, {}});
  middle.push_back({0xff01, {0x00}});
  middle.push_back({0x000a, list16({grease.group, 0x001d, 0x0017, 0x0018})});
  middle.push_back({0x000b, {0x01, 0x00}});
  middle.push_back({0x0023, {}});
  if (!input.alpn.empty()) middle.push_back({0x0010, alpn_body(input.alpn)});
  middle.push_back({0x0005, {0x01, 0x00, 0x00, 0x00, 0x00}});
  middle.push_back(
      {0x000d, list16({0x0403, 0x0804, 0x0401, 0x0503, 0x0805, 0x0501, 0x0806, 0x0601, 0x0807})});
  middle.push_back({0x0012, {}});
  // The GREASE group's share carries a single zero byte as its key, next to the real X25519 share.
  middle.push_back({0x0033, key_share_body({{grease.group, {0x00}}, {0x001d, x25519_key(input)}})});
  middle.push_back({0x002d, {0x01, 0x01}});
  middle.push_back({0x002b, versions_body({grease.version, 0x0304, 0x0303})});
  middle.push_back({0x001b, {0x02, 0x00, 0x02}});  // compress_certificate: brotli
  // The h2 setting is offered only when the ALPN list holds "h2".
  if (offers_h2(input.alpn)) {
    middle.push_back({0x4469, {0x00, 0x03, 0x02, 'h', '2'}});  // application_settings
  }
  middle.push_back({0xfe0d, ech_grease_body(variation)});
  // A Fisher–Yates shuffle over the middle list only; the GREASE extensions are added around it
  // afterwards, so they stay first and last.
  for (std::size_t i = middle.size(); i > 1; --i) {
    std::swap(middle[i - 1], middle[variation.below(i)]);
  }
  shape.extensions.push_back({grease.first_extension, {}});
  shape.extensions.insert(shape.extensions.end(), middle.begin(), middle.end());
  // Unlike the first GREASE extension, the last one carries a one-byte body.
  shape.extensions.push_back({grease.last_extension, {0x00}});
  shape.pad = true;
  return shape;
}

// Firefox: no GREASE, a fixed order, X25519 and P-256 key shares, delegated credentials and
// record_size_limit.
Shape firefox_shape(const ClientHelloInput& input, Variation& variation) {
  // Uses variation only for the fake encrypted_client_hello, and leaves pad false.
  Shape shape;
  shape.cipher_suites = {0x1301, 0x1303, 0x1302, 0xc02b, 0xc02f, 0xcca9, 0xcca8, 0xc02c, 0xc030,
                         0xc00a, 0xc009, 0xc013, 0xc014, 0x009c, 0x009d, 0x002f, 0x0035};
  auto& out = shape.extensions;
  if (!input.server_name.empty()) out.push_back({0x0000, server_name_body(input.server_name)});
  out.push_back({0x0017, {}});
  out.push_back({0xff01, {0x00}});
  out.push_back({0x000a, list16({0x001d, 0x0017, 0x0018, 0x0019, 0x0100, 0x0101})});
  out.push_back({0x000b, {0x01, 0x00}});
  out.push_back({0x0023, {}});
  if (!input.alpn.empty()) out.push_back({0x0010, alpn_body(input.alpn)});
  out.push_back({0x0005, {0x01, 0x00, 0x00, 0x00, 0x00}});
  out.push_back({0x0022, list16({0x0403, 0x0503, 0x0603, 0x0203})});  // delegated_credentials
  std::vector<std::pair<std::uint16_t, Bytes>> shares = {{0x001d, x25519_key(input)}};
  // A P-256 share is offered only when the caller provides one; otherwise the only share is
  // X25519.
  if (!input.p256_public.empty()) shares.emplace_back(0x0017, input.p256_public);
  out.push_back({0x0033, key_share_body(shares)});
  out.push_back({0x002b, versions_body({0x0304, 0x0303})});
  out.push_back({0x000d, list16({0x0403, 0x0503, 0x0603, 0x0804, 0x0805, 0x0806, 0x0401, 0x0501,
                                 0x0601, 0x0203, 0x0201, 0x0807})});
  out.push_back({0x002d, {0x01, 0x01}});
  out.push_back({0x001c, {0x40, 0x01}});  // record_size_limit: 16385
  out.push_back({0xfe0d, ech_grease_body(variation)});
  return shape;
}

// Safari and iOS: GREASE like Chrome but a fixed order, no session ticket, older TLS versions
// still listed and zlib certificate compression.
Shape safari_shape(const ClientHelloInput& input, Variation& variation) {
  // There is no shuffle here: variation only supplies the GREASE values, and no
  // encrypted_client_hello is added.
  const Grease grease(variation);
  Shape shape;
  shape.cipher_suites = {grease.suite, 0x1301, 0x1302, 0x1303, 0xc02c, 0xc02b, 0xcca9,
                         0xc030,       0xc02f, 0xcca8, 0xc00a, 0xc009, 0xc014, 0xc013,
                         0x009d,       0x009c, 0x0035, 0x002f, 0xc008, 0xc012, 0x000a};
  auto& out = shape.extensions;
  out.push_back({grease.first_extension, {}});
  if (!input.server_name.empty()) out.push_back({0x0000, server_name_body(input.server_name)});
  out.push_back({0x0017, {}});
  out.push_back({0xff01, {0x00}});
  out.push_back({0x000a, list16({grease.group, 0x001d, 0x0017, 0x0018, 0x0019})});
  out.push_back({0x000b, {0x01, 0x00}});
  if (!input.alpn.empty()) out.push_back({0x0010, alpn_body(input.alpn)});
  out.push_back({0x0005, {0x01, 0x00, 0x00, 0x00, 0x00}});
  out.push_back({0x000d, list16({0x0403, 0x0804, 0x0401, 0x0503, 0x0203, 0x0805, 0x0805, 0x0501,
                                 0x0806, 0x0601, 0x0201, 0x0807})});
  out.push_back({0x0012, {}});
  out.push_back({0x0033, key_share_body({{grease.group, {0x00}}, {0x001d, x25519_key(input)}})});
  out.push_back({0x002d, {0x01, 0x01}});
  out.push_back({0x002b, versions_body({grease.version, 0x0304, 0x0303, 0x0302, 0x0301})});
  out.push_back({0x001b, {0x02, 0x00, 0x01}});  // compress_certificate: zlib
  out.push_back({grease.last_extension, {0x00}});
  shape.pad = true;
  return shape;
}

// Wraps the body as handshake type 1 with a 3-byte big-endian length.
Bytes handshake_message(const Bytes& body) {
  Bytes hello = {0x01, static_cast<std::uint8_t>(body.size() >> 16),
                 static_cast<std::uint8_t>(body.size() >> 8),
                 static_cast<std::uint8_t>(body.size())};
  hello.insert(hello.end(), body.begin(), body.end());
  return hello;
}

// Writes legacy version 0x0303, the caller's random and a 32-byte session id of zeros for
// seal_session_id to replace. Then come the suites behind a 2-byte length, null compression, and
// the extensions, with padding appended last when given.
Bytes hello_body(const ClientHelloInput& input, const Shape& shape,
                 const std::optional<Extension>& padding) {
  Bytes body;
  put16(body, 0x0303);
  body.insert(body.end(), input.random.begin(), input.random.end());
  body.push_back(32);
  body.insert(body.end(), 32, 0);
  put16(body, shape.cipher_suites.size() * 2);
  for (const auto suite : shape.cipher_suites) put16(body, suite);
  body.push_back(1);  // compression methods: null only
  body.push_back(0);
  Bytes extensions;
  for (const auto& item : shape.extensions) extension(extensions, item.type, item.body);
  if (padding) extension(extensions, padding->type, padding->body);
  put16(body, extensions.size());
  body.insert(body.end(), extensions.begin(), extensions.end());
  return body;
}

}  // namespace

// Maps a fingerprint name to a shape. For the random names, choice picks among the three (choice 4
// gives 4 % 3 = 1, firefox), and alpn turns false only for randomizednoalpn. Any other name,
// chrome included, leaves out as default-constructed.
HelloFingerprint hello_fingerprint(std::string_view name, std::uint32_t choice) {
  static constexpr HelloShape kShapes[] = {HelloShape::chrome, HelloShape::firefox,
                                           HelloShape::safari};
  HelloFingerprint out;
  if (name == "firefox") {
    out.shape = HelloShape::firefox;
  } else if (name == "safari" || name == "ios") {
    out.shape = HelloShape::safari;
  } else if (name == "random" || name == "randomized" || name == "randomizednoalpn") {
    out.shape = kShapes[choice % std::size(kShapes)];
    out.alpn = name != "randomizednoalpn";
  }
  return out;
}

Bytes build_client_hello(const ClientHelloInput& input) {
  // One Variation serves the whole hello, so the builders draw in a fixed order and equal inputs
  // give equal bytes.
  Variation variation(input.variation);
  Shape shape;
  switch (input.shape) {
    case HelloShape::chrome:
      shape = chrome_shape(input, variation);
      break;
    case HelloShape::firefox:
      shape = firefox_shape(input, variation);
      break;
    case HelloShape::safari:
      shape = safari_shape(input, variation);
      break;
  }
  // The hello is first built without padding to measure it. The padded hello is rebuilt from the
  // same shape, so every random choice stays as it was.
  Bytes hello = handshake_message(hello_body(input, shape, std::nullopt));
  // Some middleboxes hang on hellos of 256 to 511 bytes; BoringSSL pads them to 512 with an
  // extension of its own (at least one byte of it).
  if (shape.pad && hello.size() > 0xff && hello.size() < 0x200) {
    std::size_t length = 0x200 - hello.size();
    // A 300-byte hello lacks 212 bytes; minus the 4-byte extension header that leaves 208 zero
    // bytes, and the rebuilt hello is exactly 512. At 509 bytes only 3 are missing, so the body is
    // 1 byte and the result is 514.
    length = length >= 4 + 1 ? length - 4 : 1;
    hello = handshake_message(hello_body(input, shape, Extension{0x0015, Bytes(length, 0)}));
  }
  return hello;
}

// Lays out the 16 plaintext bytes: the three version bytes, a zero, unix_time big-endian in bytes
// 4 to 7 (0x01020304 gives 01 02 03 04), then the 8-byte short id in bytes 8 to 15.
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

// Runs HKDF-SHA256 with the first 20 bytes of client_random as salt and shared_secret as input,
// then expands with info "REALITY" to the 32 bytes seal_session_id requires. client_random must
// hold at least 20 bytes; its last 12 serve as the nonce in seal_session_id.
Bytes auth_key(std::span<const std::uint8_t> shared_secret,
               std::span<const std::uint8_t> client_random) {
  static constexpr std::uint8_t kInfo[] = {'R', 'E', 'A', 'L', 'I', 'T', 'Y'};
  const Bytes prk = tls13::hkdf_extract(EVP_sha256(), client_random.first(20), shared_secret);
  return tls13::hkdf_expand(EVP_sha256(), prk, kInfo, 32);
}

void seal_session_id(Bytes& client_hello, std::span<const std::uint8_t> key,
                     const std::array<std::uint8_t, 16>& plaintext) {
  // A hello too short to hold the session id, or a key that is not 32 bytes (AES-256), is rejected
  // before any byte changes.
  if (client_hello.size() < kSessionIdOffset + 32 || key.size() != 32) {
    throw std::invalid_argument("not a REALITY ClientHello");
  }
  // Zeroed first because the whole hello, these bytes included, is the additional authenticated
  // data; a verifier has to zero them the same way to recompute the tag.
  std::fill_n(client_hello.begin() + kSessionIdOffset, 32, 0);
  // The nonce is the last 12 bytes of the random, which starts at offset 6.
  const std::uint8_t* nonce = client_hello.data() + 6 + 20;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          &EVP_CIPHER_CTX_free);
  std::array<std::uint8_t, 32> sealed{};
  int length = 0;
  // Uses AES-256-GCM with a 12-byte nonce. The update with a null output feeds the hello in as
  // AAD, the next one encrypts the 16-byte plaintext into sealed[0..15], and the tag fills
  // sealed[16..31], so the result exactly fills the 32-byte session id. Any failing step throws
  // before the hello is written again.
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

// Accepts a certificate only when it parses, holds an Ed25519 key, and its last 64 bytes (where an
// Ed25519 certificate's DER ends with its signature) equal HMAC-SHA512, keyed with key, over the
// raw 32-byte public key. CRYPTO_memcmp takes the same time wherever the bytes differ.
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
