#pragma once

#include "transport/transport_error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zelmor::engine::reality {

// Fails a REALITY handshake that the server's messages break.
[[noreturn]] inline void refuse(const std::string& detail) {
  fail(TransportError::tls_handshake_failed, "REALITY: " + detail);
}

// Reads big-endian fields off a TLS handshake message; a message that ends early fails the
// handshake with TransportError::tls_handshake_failed.
class HandshakeReader {
 public:
  explicit HandshakeReader(std::span<const std::uint8_t> data) : data_(data) {}
  std::size_t left() const { return data_.size() - at_; }
  std::uint32_t number(std::size_t bytes) {
    need(bytes);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | data_[at_++];
    return value;
  }
  std::span<const std::uint8_t> take(std::size_t count) {
    need(count);
    const auto out = data_.subspan(at_, count);
    at_ += count;
    return out;
  }

 private:
  void need(std::size_t count) const {
    if (left() < count) fail(TransportError::tls_handshake_failed, "REALITY: truncated message");
  }
  std::span<const std::uint8_t> data_;
  std::size_t at_ = 0;
};

}  // namespace zelmor::engine::reality
