#pragma once

#include "net/destination.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zelmor::engine::mux {

// The frames of the VLESS mux command, shared by multiplexed flows and by XUDP under Vision:
// `metaLen[2] | session[2] | status[1] | option[1] | [network[1] port[2] atyp[1] addr] [extra]
// | [dataLen[2] data]`, all big-endian. The data part is there exactly when the option has
// kOptionData.
enum class Status : std::uint8_t { open = 0x01, keep = 0x02, end = 0x03, keep_alive = 0x04 };

constexpr std::uint8_t kOptionData = 0x01;
constexpr std::uint8_t kOptionError = 0x02;
// Servers refuse longer metadata, and so does the decoder.
constexpr std::size_t kMaxMeta = 512;
// The fixed part of the metadata: session id, status and option.
constexpr std::size_t kFixedMeta = 4;
// The most data a frame's 2-byte length can carry.
constexpr std::size_t kMaxData = 65535;

struct FrameHeader {
  std::uint16_t session = 0;
  Status status = Status::keep;
  std::uint8_t option = 0;
  // The network and destination (of a new session) or source (of a reply under XUDP).
  std::optional<Destination> address;
  // Metadata bytes after the address (XUDP's global id); empty when none.
  std::span<const std::byte> extra;
};

inline FrameHeader header(std::uint16_t session, Status status,
                          std::optional<Destination> address = std::nullopt) {
  FrameHeader header;
  header.session = session;
  header.status = status;
  header.address = std::move(address);
  return header;
}

// Appends one frame to `out`. `data` is sent (with kOptionData set) when `with_data` is true,
// even when empty. Throws TransportError::invalid_settings for an address that cannot be
// written (a domain over 255 bytes) and for data over kMaxData.
void append_frame(std::vector<std::byte>& out, const FrameHeader& header,
                  std::span<const std::byte> data, bool with_data);

struct Frame {
  FrameHeader header;
  std::span<const std::byte> data;  // empty without kOptionData
  std::size_t size = 0;             // bytes the frame takes from the input
};

// Decodes the frame at the front of `input`: nothing while the input holds only part of it.
// Throws TransportError::bad_response for metadata shorter than 4 or longer than kMaxMeta
// bytes, an unknown status, network or address type, or an address that overruns the
// metadata. The frame's spans point into `input`.
std::optional<Frame> decode_frame(std::span<const std::byte> input);

}  // namespace zelmor::engine::mux
