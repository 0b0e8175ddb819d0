#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace zelmor::engine {

// The tunnel service's messages on the wire: `compressed[1]=0 | length[4] | protobuf`, the
// protobuf being `{bytes data = 1}` (repeated in TunMulti).

// Frames `data` as messages of at most `max_data` bytes each, appended to `out`.
void append_grpc_messages(std::span<const std::byte> data, std::size_t max_data,
                          std::vector<std::byte>& out);

// Takes messages off a response body however it is split, and hands out their data fields in
// order. Throws TransportError::bad_response on a compressed, oversized or malformed message.
class GrpcMessageReader {
 public:
  // Appends the data of every message that `input` completes to `out`.
  void feed(std::span<const std::byte> input, std::vector<std::byte>& out);
  // True between messages: a body may end here.
  bool at_boundary() const { return buffer_.empty(); }

 private:
  void unpack(std::span<const std::byte> message, std::vector<std::byte>& out) const;
  std::vector<std::byte> buffer_;  // an incomplete message
};

}  // namespace zelmor::engine
