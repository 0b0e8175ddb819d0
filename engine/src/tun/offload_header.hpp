#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zelmor::engine::tun {

// The header that Linux's tun device puts in front of every packet once segmentation and
// checksum offload are on (struct virtio_net_hdr: the legacy layout, fields in the host's byte
// order). It says how a packet the kernel handed over still has to be finished (the checksum
// left partial, a large TCP segment to be cut into gso_size pieces), and the same header in
// front of a written packet asks the kernel to finish it likewise. Plain bytes, no system
// headers, so the portable code can read it on every platform.
struct OffloadHeader {
  static constexpr std::size_t kSize = 10;

  // flags
  static constexpr std::uint8_t kNeedsChecksum = 0x01;  // csum_start and csum_offset apply
  static constexpr std::uint8_t kDataValid = 0x02;      // the checksum was already verified
  // gso_type: a large segment that the receiver cuts into gso_size pieces
  static constexpr std::uint8_t kGsoNone = 0;
  static constexpr std::uint8_t kGsoTcpV4 = 1;
  static constexpr std::uint8_t kGsoUdp = 3;
  static constexpr std::uint8_t kGsoTcpV6 = 4;
  static constexpr std::uint8_t kGsoEcn = 0x80;  // a flag on the TCP types: CWR on the first piece

  std::uint8_t flags = 0;
  std::uint8_t gso_type = kGsoNone;
  std::uint16_t header_length = 0;    // hdr_len: the headers before the segmented payload
  std::uint16_t gso_size = 0;         // payload bytes per piece
  std::uint16_t checksum_start = 0;   // from the IP header's first byte
  std::uint16_t checksum_offset = 0;  // of the checksum field, from checksum_start

  bool needs_checksum() const { return (flags & kNeedsChecksum) != 0; }
  bool segmented() const { return gso_type != kGsoNone; }

  // `header` holds at least kSize bytes.
  static OffloadHeader read(std::span<const std::uint8_t> header);
  void write(std::span<std::uint8_t> header) const;
};

}  // namespace zelmor::engine::tun
