/*
 * Tests the HTTP Host, TLS server name and QUIC Initial sniffers one by one, then the dispatcher
 * that picks among them by network and enabled protocols. Each case compares the returned status
 * and domain, with an empty domain expected unless a name is found. QUIC input is built here:
 * protect_initial derives keys with client_initial_keys, seals frames with OpenSSL AES-128-GCM and
 * masks the header with header_protection_mask. Those two functions are first checked against
 * fixed vectors, so the packets the later cases rely on rest on checked keys.
 */
#include "sniff/http_sniffer.hpp"
#include "sniff/quic_initial.hpp"
#include "sniff/quic_sniffer.hpp"
#include "sniff/sniffer.hpp"
#include "sniff/tls_sniffer.hpp"
#include "sniff_test_packets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelmor::engine::sniff {
namespace {

using namespace test;

// What a sniffer should report. For need_more and no_match the domain is empty, so those cases
// also check that no domain comes back.
struct Expect {
  SniffStatus status;
  std::string domain;
};

void expect_result(const SniffResult& result, const Expect& expected, const std::string& label) {
  EXPECT_EQ(result.status, expected.status) << label;
  EXPECT_EQ(result.domain, expected.domain) << label;
}

const Expect kNeedMore{SniffStatus::need_more, {}};
const Expect kNoMatch{SniffStatus::no_match, {}};
Expect found(std::string name) {
  return {SniffStatus::found, std::move(name)};
}

TEST(SniffHttp, ReadsTheHostHeader) {
  struct Case {
    const char* request;
    Expect expected;
  };
  // The header name is matched regardless of case, and the value has surrounding spaces, the port
  // and a trailing dot stripped and is lowered. An address, an IPv6 literal, a non-numeric port, a
  // missing Host or HTTP/2.0 gives no_match, while input that could still become a request gives
  // need_more.
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: example.com\r\n\r\n", found("example.com")},
      {"POST /x HTTP/1.0\r\nUser-Agent: t\r\nhOsT:  WWW.Example.COM:8080 \r\n\r\n",
       found("www.example.com")},
      {"HEAD / HTTP/1.1\r\nHost: shop.ir.\r\n\r\n", found("shop.ir")},
      {"CONNECT a.example:443 HTTP/1.1\r\nHost: a.example:443\r\n\r\n", found("a.example")},
      {"GET / HTTP/1.1\r\nHost: 10.1.2.3\r\n\r\n", kNoMatch},
      {"GET / HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", kNoMatch},
      {"GET / HTTP/1.1\r\nHost: bad host\r\n\r\n", kNoMatch},
      {"GET / HTTP/1.1\r\nHost: a.example:port\r\n\r\n", kNoMatch},
      {"GET / HTTP/1.1\r\nAccept: */*\r\n\r\n", kNoMatch},
      {"GET / HTTP/2.0\r\nHost: example.com\r\n\r\n", kNoMatch},
      {"SSH-2.0-OpenSSH_9.2\r\n", kNoMatch},
      {"\x16\x03\x01", kNoMatch},
      {"", kNeedMore},
      {"GE", kNeedMore},
      {"GET / HTTP/1.1\r\nHost: exam", kNeedMore},
      {"GET / HTTP/1.1\r\nAccept: */*\r\n", kNeedMore},
  };
  for (const Case& c : cases) {
    // The request text doubles as the failure label.
    expect_result(sniff_http(as_bytes(text_bytes(c.request))), c.expected, c.request);
  }
}

TEST(SniffHttp, GivesUpOnHugeHeaders) {
  // No blank line ever ends these headers. The expectation is no_match rather than need_more, so a
  // caller reading a stream stops instead of waiting indefinitely.
  std::string request = "GET / HTTP/1.1\r\nCookie: " + std::string(10000, 'a');
  expect_result(sniff_http(as_bytes(text_bytes(request))), kNoMatch, "huge");
}

TEST(SniffTls, ReadsTheServerName) {
  struct Case {
    const char* label;
    Bytes data;
    Expect expected;
  };
  const Bytes hello = client_hello_with_name("Video.Example.COM");
  // Handshake bytes may span several records and be followed by other data. A hello without a
  // server name, with an address or a slash as the name, with name type 1, or in a record that is
  // not a handshake gives no_match, as does a length that overruns the message.
  const std::vector<Case> cases = {
      {"one record", tls_records(hello), found("video.example.com")},
      {"split over records", tls_records(hello, 7), found("video.example.com")},
      {"trailing data",
       [&] {
         Bytes b = tls_records(hello);
         append(b, {1, 2, 3});
         return b;
       }(),
       found("video.example.com")},
      {"no server name", tls_records(client_hello({extension(10, {0, 2, 0, 0x1d})})), kNoMatch},
      {"address as name", tls_records(client_hello_with_name("192.0.2.1")), kNoMatch},
      {"name with a slash", tls_records(client_hello_with_name("a/b.example")), kNoMatch},
      {"other name type", tls_records(client_hello({server_name_extension("a.example", 1)})),
       kNoMatch},
      {"not a handshake record",
       [&] {
         Bytes b = tls_records(hello);
         // Turns the record type into application data, so the record is no longer a handshake.
         b[0] = 0x17;
         return b;
       }(),
       kNoMatch},
      {"not TLS", text_bytes("GET / HTTP/1.1\r\n"), kNoMatch},
      {"server hello",
       [&] {
         Bytes m = hello;
         // Changes the handshake message type from ClientHello (1) to 2, as the label says.
         m[0] = 2;
         return tls_records(m);
       }(),
       kNoMatch},
      {"empty record", {0x16, 0x03, 0x01, 0x00, 0x00}, kNoMatch},
      {"extension longer than the message",
       [&] {
         Bytes m = client_hello({extension(10, {0, 2, 0, 0x1d})});
         // The record around the message is complete, so more bytes could not help; an overrunning
         // length must give no_match, not need_more.
         m[m.size() - 5] = 0x7f;  // extension length far past the end
         return tls_records(m);
       }(),
       kNoMatch},
  };
  for (const Case& c : cases) expect_result(sniff_tls(as_bytes(c.data)), c.expected, c.label);
}

// Every prefix that ends before the server name is complete asks for more; once the name has
// arrived, the rest of the ClientHello is not needed.
TEST(SniffTls, PrefixesAskForMoreUntilTheNameIsIn) {
  const Bytes full = tls_records(client_hello_with_name("cdn.example.org"));
  const std::string marker = "cdn.example.org";
  // The offset just past the name's last byte, taken from its first occurrence in the record
  // bytes.
  const auto name_end = std::search(full.begin(), full.end(), marker.begin(), marker.end()) -
                        full.begin() + static_cast<std::ptrdiff_t>(marker.size());
  for (std::size_t size = 0; size <= full.size(); ++size) {
    const Bytes prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
    const SniffResult result = sniff_tls(as_bytes(prefix));
    // Before that offset every prefix asks for more; from it on, the name is returned even though
    // the rest of the hello is missing.
    if (static_cast<std::ptrdiff_t>(size) < name_end) {
      EXPECT_EQ(result.status, SniffStatus::need_more) << size;
    } else {
      EXPECT_EQ(result.domain, "cdn.example.org") << size;
    }
  }
}

// Reads two hex digits per byte. A trailing odd digit is dropped, and a non-hex pair makes
// std::stoul throw.
Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(
        static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Copies a fixed-size array into Bytes so it can be compared with the output of hex().
template <std::size_t N>
Bytes bytes_of(const std::array<std::uint8_t, N>& array) {
  return Bytes(array.begin(), array.end());
}

// Published key derivation examples for the client's Initial keys (RFC 9001 A.1, RFC 9369 A.1),
// both for the connection ID 0x8394c8f03e515708.
TEST(SniffQuic, DerivesThePublishedInitialKeys) {
  struct Case {
    std::uint32_t version;
    const char* secret;
    const char* key;
    const char* iv;
    const char* hp;
  };
  const std::vector<Case> cases = {
      {kQuicVersion1, "c00cf151ca5be075ed0ebfb5c80323c42d6b7db67881289af4008f1f6c357aea",
       "1f369613dd76d5467730efcbe3b1a22d", "fa044b2f42a3fd3b46fb255c",
       "9f50449e04a0e810283a1e9933adedd2"},
      {kQuicVersion2, "14ec9d6eb9fd7af83bf5a668bc17a7e283766aade7ecd0891f70f9ff7f4bf47b",
       "8b1a0bc121284290a29e0971b5cd045d", "91f73e2351d8fa91660e909f",
       "45b95e15235d6f45a6b19cbcb0294ba9"},
  };
  const Bytes dcid = hex("8394c8f03e515708");
  for (const Case& c : cases) {
    const auto keys = client_initial_keys(c.version, dcid);
    ASSERT_TRUE(keys) << c.version;
    EXPECT_EQ(bytes_of(keys->secret), hex(c.secret)) << c.version;
    EXPECT_EQ(bytes_of(keys->key), hex(c.key)) << c.version;
    EXPECT_EQ(bytes_of(keys->iv), hex(c.iv)) << c.version;
    EXPECT_EQ(bytes_of(keys->hp), hex(c.hp)) << c.version;
  }
  // A version other than the two known ones yields no keys.
  EXPECT_FALSE(client_initial_keys(0xff00001d, dcid));
}

// RFC 9001 A.2: the sample of the example client Initial and the mask it gives.
TEST(SniffQuic, ComputesThePublishedHeaderProtectionMask) {
  const Bytes hp = hex("9f50449e04a0e810283a1e9933adedd2");
  const Bytes sample = hex("d1b1c98dd7689fb8ec11d242b123dc9b");
  std::array<std::uint8_t, 16> key{};
  // header_protection_mask takes a fixed 16-byte array, so the hex bytes are copied into one.
  std::copy(hp.begin(), hp.end(), key.begin());
  const auto mask =
      header_protection_mask(key, std::span<const std::uint8_t, 16>(sample.data(), 16));
  EXPECT_EQ(bytes_of(mask), hex("437b9aec36"));
}

// Frees the OpenSSL context when the unique_ptr goes out of scope, on every return path.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// A protected client Initial packet holding `frames`, as a client would send it.
Bytes protect_initial(std::uint32_t version, const Bytes& dcid, std::uint32_t packet_number,
                      int pn_size, Bytes frames) {
  // Dereferenced without a check, so only versions that client_initial_keys knows may be passed.
  const auto keys = *client_initial_keys(version, dcid);
  while (frames.size() < 40) frames.push_back(0);  // PADDING so that a sample exists
  // The Initial type bits differ between versions: 0 for version 1 and 1 for version 2. They go at
  // bits 4-5 of the first byte, with the packet-number length minus one in the low two bits.
  const unsigned type = version == kQuicVersion2 ? 1 : 0;
  Bytes packet = {static_cast<std::uint8_t>(0xc0 | type << 4 | (pn_size - 1))};
  put(packet, version, 4);
  packet.push_back(static_cast<std::uint8_t>(dcid.size()));
  append(packet, dcid);
  append(packet, {0x00, 0x00});  // no source connection ID, no token
  // The Length field is written as a two-byte variable-length integer (0x4000 marks the two-byte
  // form). It counts the packet number, the frames and the 16-byte tag, so pn_size 1 with 40 bytes
  // of frames gives 57, written 0x40 0x39.
  put(packet, (pn_size + frames.size() + 16) | 0x4000, 2);
  const std::size_t pn_offset = packet.size();
  put(packet, packet_number, pn_size);

  std::array<std::uint8_t, 12> nonce = keys.iv;
  // The nonce is the IV with the packet number XORed into its last four bytes, big-endian. Packet
  // number 0x1234 changes bytes 10 and 11 only.
  for (int i = 0; i < 4; ++i) nonce[11 - i] ^= static_cast<std::uint8_t>(packet_number >> (8 * i));
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  Bytes sealed(frames.size());
  int size = 0;
  EVP_EncryptInit_ex(context.get(), EVP_aes_128_gcm(), nullptr, keys.key.data(), nonce.data());
  // A null output buffer feeds the header built so far as associated data, so changing any header
  // byte makes decryption fail.
  EVP_EncryptUpdate(context.get(), nullptr, &size, packet.data(), static_cast<int>(packet.size()));
  EVP_EncryptUpdate(context.get(), sealed.data(), &size, frames.data(),
                    static_cast<int>(frames.size()));
  // GCM writes nothing more here; `size` serves only as an out parameter.
  EVP_EncryptFinal_ex(context.get(), sealed.data() + size, &size);
  std::array<std::uint8_t, 16> tag{};
  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data());
  append(packet, sealed);
  append(packet, bytes_of(tag));

  const auto mask = header_protection_mask(
      keys.hp, std::span<const std::uint8_t, 16>(packet.data() + pn_offset + 4, 16));
  // Protection comes after encryption because the mask is computed from ciphertext. In a long
  // header only the low four bits of the first byte are masked, then one mask byte is applied per
  // packet-number byte.
  packet[0] ^= mask[0] & 0x0f;
  for (int i = 0; i < pn_size; ++i) packet[pn_offset + i] ^= mask[1 + i];
  return packet;
}

TEST(SniffQuic, ReadsTheServerNameFromTheFirstInitial) {
  const Bytes dcid = hex("8394c8f03e515708");
  const Bytes hello = client_hello_with_name("www.Example.ir");
  const std::size_t half = hello.size() / 2;
  const Bytes first_half(hello.begin(), hello.begin() + static_cast<std::ptrdiff_t>(half));
  const Bytes second_half(hello.begin() + static_cast<std::ptrdiff_t>(half), hello.end());
  const Bytes name_start_only(hello.begin(), hello.begin() + 60);  // ends before the name

  struct Case {
    const char* label;
    Bytes packet;
    Expect expected;
  };
  // Frames may come out of order with PING (0x01) and PADDING between them. A hello cut short
  // still yields the name if the name is inside the cut. A hello cut before the name, one starting
  // at offset 5, an unknown frame type, changed ciphertext or an unknown version gives no_match.
  const std::vector<Case> cases = {
      {"version 1", protect_initial(kQuicVersion1, dcid, 0, 1, crypto_frame(0, hello)),
       found("www.example.ir")},
      {"version 2", protect_initial(kQuicVersion2, dcid, 2, 4, crypto_frame(0, hello)),
       found("www.example.ir")},
      {"other connection ID and packet number",
       protect_initial(kQuicVersion1, hex("00112233445566778899aabbccddeeff0011"), 0x1234, 2,
                       crypto_frame(0, hello)),
       found("www.example.ir")},
      {"pieces out of order with PING and PADDING",
       protect_initial(kQuicVersion1, dcid, 0, 1,
                       [&] {
                         Bytes f = crypto_frame(half, second_half);
                         append(f, {0x01, 0x00, 0x00});
                         append(f, crypto_frame(0, first_half));
                         return f;
                       }()),
       found("www.example.ir")},
      {"name in the first packet, the rest of the hello later",
       protect_initial(kQuicVersion1, dcid, 0, 1,
                       crypto_frame(0, Bytes(hello.begin(), hello.end() - 7))),
       found("www.example.ir")},
      {"name only in a later packet",
       protect_initial(kQuicVersion1, dcid, 0, 1, crypto_frame(0, name_start_only)), kNoMatch},
      {"gap before the hello's start",
       protect_initial(kQuicVersion1, dcid, 0, 1, crypto_frame(5, hello)), kNoMatch},
      {"no server name",
       protect_initial(kQuicVersion1, dcid, 0, 1, crypto_frame(0, client_hello({}))), kNoMatch},
      {"unknown frame type",
       protect_initial(kQuicVersion1, dcid, 0, 1,
                       [&] {
                         Bytes f = {0x08};  // STREAM cannot be in an Initial packet
                         append(f, crypto_frame(0, hello));
                         return f;
                       }()),
       kNoMatch},
      {"tampered ciphertext",
       [&] {
         Bytes p = protect_initial(kQuicVersion1, dcid, 0, 1, crypto_frame(0, hello));
         // Flips one bit inside the ciphertext, so the GCM tag no longer matches.
         p[p.size() - 30] ^= 1;
         return p;
       }(),
       kNoMatch},
      {"version 2 packet type under version 1",
       [&] {
         Bytes p = protect_initial(kQuicVersion2, dcid, 0, 1, crypto_frame(0, hello));
         // Writes version 1 over a packet built with the version 2 type bits and keys.
         p[1] = 0, p[2] = 0, p[3] = 0, p[4] = 1;
         return p;
       }(),
       kNoMatch},
      {"unknown version",
       [&] {
         Bytes p = protect_initial(kQuicVersion1, dcid, 0, 1, crypto_frame(0, hello));
         // Changes the last byte of the version field to a version that has no keys.
         p[4] = 9;
         return p;
       }(),
       kNoMatch},
      {"short header", {0x40, 1, 2, 3, 4, 5, 6, 7, 8}, kNoMatch},
      {"connection ID too long",
       [] {
         // A destination connection ID length of 21, above the 20 bytes QUIC allows, padded out to
         // 1200 bytes.
         Bytes p = {0xc0, 0, 0, 0, 1, 21};
         p.resize(1200, 0);
         return p;
       }(),
       kNoMatch},
      {"length past the datagram",
       [&] {
         Bytes p = protect_initial(kQuicVersion1, dcid, 0, 1, crypto_frame(0, hello));
         // Dropping the last byte leaves the Length field pointing past the end of the datagram.
         p.resize(p.size() - 1);
         return p;
       }(),
       kNoMatch},
      {"empty", {}, kNoMatch},
  };
  for (const Case& c : cases) expect_result(sniff_quic(as_bytes(c.packet)), c.expected, c.label);
}

TEST(SniffQuic, TruncatedDatagramsNeverCrash) {
  const Bytes packet = protect_initial(kQuicVersion1, hex("8394c8f03e515708"), 0, 1,
                                       crypto_frame(0, client_hello_with_name("a.example")));
  for (std::size_t size = 0; size < packet.size(); ++size) {
    const Bytes cut(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(size));
    // Unlike the TLS prefixes above, every cut datagram is expected to give no_match, never
    // need_more.
    EXPECT_EQ(sniff_quic(as_bytes(cut)).status, SniffStatus::no_match) << size;
  }
}

TEST(SniffDispatch, PicksProtocolsByNetworkAndSettings) {
  using config::SniffProtocol;
  const std::vector<SniffProtocol> all = {SniffProtocol::http, SniffProtocol::tls,
                                          SniffProtocol::quic};
  const std::vector<SniffProtocol> tls_only = {SniffProtocol::tls};
  const Bytes http = text_bytes("GET / HTTP/1.1\r\nHost: plain.example\r\n\r\n");
  const Bytes tls = tls_records(client_hello_with_name("secure.example"));
  const Bytes quic = protect_initial(kQuicVersion1, hex("0102030405060708"), 0, 1,
                                     crypto_frame(0, client_hello_with_name("quic.example")));
  struct Case {
    const char* label;
    Bytes data;
    Network network;
    const std::vector<SniffProtocol>& protocols;
    Expect expected;
  };
  // TLS and HTTP bytes reach their sniffers only on TCP, and QUIC only on UDP, each only when
  // listed. Empty TCP data or a TLS prefix gives need_more because an enabled sniffer could still
  // match.
  const std::vector<Case> cases = {
      {"http on tcp", http, Network::tcp, all, found("plain.example")},
      {"tls on tcp", tls, Network::tcp, all, found("secure.example")},
      {"quic on udp", quic, Network::udp, all, found("quic.example")},
      {"http not enabled", http, Network::tcp, tls_only, kNoMatch},
      {"tls bytes over udp", tls, Network::udp, all, kNoMatch},
      {"quic not enabled", quic, Network::udp, tls_only, kNoMatch},
      {"a prefix of both http and tls is undecided", Bytes{}, Network::tcp, all, kNeedMore},
      {"tls prefix", Bytes(tls.begin(), tls.begin() + 20), Network::tcp, all, kNeedMore},
  };
  for (const Case& c : cases) {
    expect_result(sniff(as_bytes(c.data), c.network, c.protocols), c.expected, c.label);
  }
}

}  // namespace
}  // namespace zelmor::engine::sniff
