#include "sniff/quic_sniffer.hpp"

#include "sniff/quic_initial.hpp"
#include "sniff/tls_sniffer.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace zelmor::engine::sniff {

namespace {

// CRYPTO data beyond this offset is not collected; a ClientHello fits well below it.
constexpr std::uint64_t kMaxCryptoOffset = 65536;

// Collects CRYPTO frame data by offset; false when the frames are malformed or hold a frame
// type that cannot appear in a client's Initial packet.
bool collect_crypto(std::span<const std::uint8_t> frames,
                    std::map<std::uint64_t, std::span<const std::uint8_t>>& pieces) {
  std::size_t position = 0;
  while (position < frames.size()) {
    const auto type = varint(frames, position);
    if (!type) return false;
    switch (*type) {
      case 0x00:  // PADDING
      case 0x01:  // PING
        break;
      case 0x02:  // ACK
      case 0x03: {
        const auto largest = varint(frames, position);
        const auto delay = varint(frames, position);
        const auto ranges = varint(frames, position);
        const auto first = varint(frames, position);
        if (!largest || !delay || !ranges || !first || *ranges > frames.size()) return false;
        for (std::uint64_t i = 0; i < *ranges * 2; ++i) {
          if (!varint(frames, position)) return false;
        }
        if (*type == 0x03) {
          for (int i = 0; i < 3; ++i) {
            if (!varint(frames, position)) return false;
          }
        }
        break;
      }
      case 0x06: {  // CRYPTO
        const auto offset = varint(frames, position);
        const auto length = varint(frames, position);
        if (!offset || !length || frames.size() - position < *length) return false;
        if (*offset + *length <= kMaxCryptoOffset) {
          pieces.emplace(*offset, frames.subspan(position, static_cast<std::size_t>(*length)));
        }
        position += static_cast<std::size_t>(*length);
        break;
      }
      case 0x1c: {  // CONNECTION_CLOSE
        const auto code = varint(frames, position);
        const auto frame_type = varint(frames, position);
        const auto reason = varint(frames, position);
        if (!code || !frame_type || !reason || frames.size() - position < *reason) return false;
        position += static_cast<std::size_t>(*reason);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

SniffResult sniff_quic(std::span<const std::byte> datagram) {
  const auto frames = open_client_initial(datagram);
  if (!frames) return SniffResult::no_match();
  std::map<std::uint64_t, std::span<const std::uint8_t>> pieces;
  if (!collect_crypto(*frames, pieces)) return SniffResult::no_match();

  // The contiguous stream from offset 0; clients may send its pieces out of order.
  std::vector<std::byte> stream;
  for (const auto& [offset, data] : pieces) {
    if (offset > stream.size()) break;
    const std::size_t skip = stream.size() - static_cast<std::size_t>(offset);
    if (skip < data.size()) {
      const auto* begin = reinterpret_cast<const std::byte*>(data.data()) + skip;
      stream.insert(stream.end(), begin,
                    reinterpret_cast<const std::byte*>(data.data()) + data.size());
    }
  }
  if (stream.empty()) return SniffResult::no_match();
  SniffResult result = client_hello_server_name(stream);
  // Only the first packet is looked at: a name in a later one stays unknown.
  if (result.status == SniffStatus::need_more) return SniffResult::no_match();
  return result;
}

}  // namespace zelmor::engine::sniff
