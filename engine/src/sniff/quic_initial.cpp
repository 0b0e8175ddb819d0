/*
 * Derives a QUIC client's Initial keys from the Destination Connection ID in its packet, then
 * removes header protection and decrypts the payload, so the frames of a first datagram can be
 * read without any shared secret. open_client_initial parses the long header and calls
 * client_initial_keys for the packet's version. It takes a 16-byte ciphertext sample for
 * header_protection_mask and recovers the packet number. It then opens the payload with
 * AES-128-GCM, using the unprotected header as associated data. All cryptography goes through
 * OpenSSL's EVP interface.
 */
#include "sniff/quic_initial.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

namespace zelmor::engine::sniff {

namespace {

// HMAC key for the version 1 initial secret; kSaltV2 plays the same part for version 2.
constexpr std::array<std::uint8_t, 20> kSaltV1 = {0x38, 0x76, 0x2c, 0xf7, 0xf5, 0x59, 0x34,
                                                  0xb3, 0x4d, 0x17, 0x9a, 0xe6, 0xa4, 0xc8,
                                                  0x0c, 0xad, 0xcc, 0xbb, 0x7f, 0x0a};
constexpr std::array<std::uint8_t, 20> kSaltV2 = {0x0d, 0xed, 0xe3, 0xde, 0xf7, 0x00, 0xa6,
                                                  0xdb, 0x81, 0x93, 0x81, 0xbe, 0x6e, 0x26,
                                                  0x9d, 0xcb, 0xf9, 0xbd, 0x2e, 0xd9};
// A longer connection ID makes the packet count as not an Initial.
constexpr std::size_t kMaxConnectionId = 20;
constexpr std::size_t kTagSize = 16;

// Deleter, so each cipher context is freed on every return path.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Computes HMAC-SHA256 with EVP_Q_mac and keeps the first N bytes of the 32-byte MAC. Callers keep
// N at most 32, so copy_n stays inside mac.
template <std::size_t N>
std::array<std::uint8_t, N> hmac_sha256(std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> mac{};
  std::size_t size = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(), data.data(),
            data.size(), mac.data(), mac.size(), &size);
  std::array<std::uint8_t, N> out{};
  std::copy_n(mac.begin(), N, out.begin());
  return out;
}

// HKDF-Expand-Label of TLS 1.3 with an empty context, for outputs of at most one hash block.
template <std::size_t N>
std::array<std::uint8_t, N> expand_label(std::span<const std::uint8_t> secret,
                                         std::string_view label) {
  // One HMAC output covers N, so a single HKDF-Expand round with counter 1 is enough.
  static_assert(N <= 32);
  const std::string full = "tls13 " + std::string(label);
  // HkdfLabel layout: a two-byte output length, a one-byte label length, the label, then a zero
  // context length and the counter byte. For "quic key" with N=16, info is 0,16,14,"tls13 quic
  // key",0,1.
  std::vector<std::uint8_t> info = {0, static_cast<std::uint8_t>(N),
                                    static_cast<std::uint8_t>(full.size())};
  info.insert(info.end(), full.begin(), full.end());
  info.push_back(0);  // context length
  info.push_back(1);  // HKDF block counter
  return hmac_sha256<N>(secret, info);
}

}  // namespace

std::optional<std::uint64_t> varint(std::span<const std::uint8_t> data, std::size_t& position) {
  if (position >= data.size()) return std::nullopt;
  // The top two bits of the first byte give the encoded size of 1, 2, 4 or 8 bytes. The low six
  // bits and the following bytes form a big-endian value: 0x40 0x25 has size 2 and value 37. When
  // none is returned, position is left as it was.
  const std::size_t size = std::size_t{1} << (data[position] >> 6);
  if (data.size() - position < size) return std::nullopt;
  std::uint64_t value = data[position] & 0x3f;
  for (std::size_t i = 1; i < size; ++i) value = value << 8 | data[position + i];
  position += size;
  return value;
}

std::optional<QuicInitialKeys> client_initial_keys(std::uint32_t version,
                                                   std::span<const std::uint8_t> dcid) {
  const bool v2 = version == kQuicVersion2;
  if (version != kQuicVersion1 && !v2) return std::nullopt;
  // Extract step: HMAC keyed with the version's salt over the DCID gives the initial secret. The
  // client secret and then key, iv and hp are expanded from it, with labels that differ by
  // version.
  const auto initial = hmac_sha256<32>(v2 ? kSaltV2 : kSaltV1, dcid);
  QuicInitialKeys keys;
  keys.secret = expand_label<32>(initial, "client in");
  keys.key = expand_label<16>(keys.secret, v2 ? "quicv2 key" : "quic key");
  keys.iv = expand_label<12>(keys.secret, v2 ? "quicv2 iv" : "quic iv");
  keys.hp = expand_label<16>(keys.secret, v2 ? "quicv2 hp" : "quic hp");
  return keys;
}

std::array<std::uint8_t, 5> header_protection_mask(const std::array<std::uint8_t, 16>& hp,
                                                   std::span<const std::uint8_t, 16> sample) {
  // block leaves room beyond the 16 input bytes for EVP_EncryptUpdate. Padding is turned off so
  // the single ECB block comes out at once, and its first 5 bytes are the mask.
  std::array<std::uint8_t, 32> block{};
  CipherContext context(EVP_CIPHER_CTX_new());
  int size = 0;
  if (context &&
      EVP_EncryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, hp.data(), nullptr) == 1) {
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    EVP_EncryptUpdate(context.get(), block.data(), &size, sample.data(), 16);
  }
  return {block[0], block[1], block[2], block[3], block[4]};
}

std::optional<std::vector<std::uint8_t>> open_client_initial(std::span<const std::byte> datagram) {
  const std::span<const std::uint8_t> packet(reinterpret_cast<const std::uint8_t*>(datagram.data()),
                                             datagram.size());
  // Long header with the fixed bit: 1 1 type(2) reserved(2) pn_length(2).
  if (packet.size() < 7 || (packet[0] & 0xc0) != 0xc0) return std::nullopt;
  const std::uint32_t version = std::uint32_t{packet[1]} << 24 | std::uint32_t{packet[2]} << 16 |
                                std::uint32_t{packet[3]} << 8 | packet[4];
  // Bits 4 and 5 of the first byte hold the long-header packet type.
  const unsigned type = (packet[0] >> 4) & 3;
  // Initial is type 0 in version 1 and type 1 in version 2.
  if (!((version == kQuicVersion1 && type == 0) || (version == kQuicVersion2 && type == 1))) {
    return std::nullopt;
  }
  std::size_t position = 5;
  // The size check also needs one more byte, for the source ID length read next.
  const std::size_t dcid_size = packet[position++];
  if (dcid_size > kMaxConnectionId || packet.size() - position < dcid_size + 1) return std::nullopt;
  const auto dcid = packet.subspan(position, dcid_size);
  position += dcid_size;
  const std::size_t scid_size = packet[position++];
  if (scid_size > kMaxConnectionId || packet.size() - position < scid_size) return std::nullopt;
  position += scid_size;
  const auto token_size = varint(packet, position);
  if (!token_size || packet.size() - position < *token_size) return std::nullopt;
  position += static_cast<std::size_t>(*token_size);
  // Length covers the packet number, the ciphertext and the tag. Bytes after end, such as
  // coalesced packets, are not read.
  const auto length = varint(packet, position);
  if (!length || packet.size() - position < *length) return std::nullopt;
  const std::size_t pn_offset = position;
  const std::size_t end = pn_offset + static_cast<std::size_t>(*length);
  // The sample starts 4 bytes after the packet number's start, whatever its length.
  if (end < pn_offset + 4 + 16) return std::nullopt;

  const auto keys = client_initial_keys(version, dcid);
  if (!keys) return std::nullopt;
  const auto mask = header_protection_mask(keys->hp, packet.subspan(pn_offset + 4).first<16>());
  std::vector<std::uint8_t> header(packet.begin(),
                                   packet.begin() + static_cast<std::ptrdiff_t>(pn_offset));
  // In a long header only the low four bits of the first byte are protected: the reserved bits and
  // the packet number length.
  header[0] ^= mask[0] & 0x0f;
  // Two bits give a packet number length of 1 to 4, e.g. 0b10 gives 3 bytes.
  const std::size_t pn_size = (header[0] & 3) + 1;
  std::uint64_t packet_number = 0;
  for (std::size_t i = 0; i < pn_size; ++i) {
    // The unmasked packet number bytes join the header, because the whole header is authenticated
    // as associated data.
    const std::uint8_t byte = packet[pn_offset + i] ^ mask[1 + i];
    header.push_back(byte);
    packet_number = packet_number << 8 | byte;
  }
  const std::size_t payload_offset = pn_offset + pn_size;
  // At least one ciphertext byte must remain after the tag is set aside.
  if (end - payload_offset < kTagSize + 1) return std::nullopt;
  const std::size_t ciphertext_size = end - payload_offset - kTagSize;

  std::array<std::uint8_t, 12> nonce = keys->iv;
  // The nonce is iv XOR the packet number, aligned to the right; packet number 1 flips only the
  // lowest bit of the last iv byte.
  for (std::size_t i = 0; i < 8; ++i) {
    nonce[11 - i] ^= static_cast<std::uint8_t>(packet_number >> (8 * i));
  }
  CipherContext context(EVP_CIPHER_CTX_new());
  std::vector<std::uint8_t> plain(ciphertext_size);
  int size = 0;
  std::array<std::uint8_t, kTagSize> tag{};
  std::copy_n(packet.begin() + static_cast<std::ptrdiff_t>(end - kTagSize), kTagSize, tag.begin());
  // The header goes in as associated data, then the ciphertext. EVP_DecryptFinal_ex checks the
  // tag, so a wrong DCID, version or corrupted packet fails here.
  const bool opened =
      context &&
      EVP_DecryptInit_ex(context.get(), EVP_aes_128_gcm(), nullptr, keys->key.data(),
                         nonce.data()) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &size, header.data(),
                        static_cast<int>(header.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), plain.data(), &size, packet.data() + payload_offset,
                        static_cast<int>(ciphertext_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), plain.data() + size, &size) == 1;
  if (!opened) return std::nullopt;
  return plain;
}

}  // namespace zelmor::engine::sniff
