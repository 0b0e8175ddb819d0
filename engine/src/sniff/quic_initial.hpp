#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zelmor::engine::sniff {

inline constexpr std::uint32_t kQuicVersion1 = 0x00000001;
inline constexpr std::uint32_t kQuicVersion2 = 0x6b3343cf;

// The client's Initial packet protection keys, which anyone can derive from the Destination
// Connection ID of the client's first packet (QUIC version 1 and version 2 salts and labels).
struct QuicInitialKeys {
  std::array<std::uint8_t, 32> secret{};
  std::array<std::uint8_t, 16> key{};  // AES-128-GCM
  std::array<std::uint8_t, 12> iv{};
  std::array<std::uint8_t, 16> hp{};  // AES-128 header protection
};

// QUIC's variable-length integer at `position`, which moves past it; none when the data ends
// inside it.
std::optional<std::uint64_t> varint(std::span<const std::uint8_t> data, std::size_t& position);

// None for versions other than 1 and 2.
std::optional<QuicInitialKeys> client_initial_keys(std::uint32_t version,
                                                   std::span<const std::uint8_t> dcid);

// The 5-byte header protection mask for a 16-byte ciphertext sample.
std::array<std::uint8_t, 5> header_protection_mask(const std::array<std::uint8_t, 16>& hp,
                                                   std::span<const std::uint8_t, 16> sample);

// The decrypted payload (frames) of a client Initial packet at the start of `datagram`, or none
// when it is not one or does not authenticate.
std::optional<std::vector<std::uint8_t>> open_client_initial(std::span<const std::byte> datagram);

}  // namespace zelmor::engine::sniff
