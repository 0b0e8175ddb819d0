#pragma once

#include "tls13/key_schedule.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace zelmor::engine::tls13 {

// The handshake messages a TLS 1.3 server may send once the handshake is done, as its client
// reads them from the contents of handshake records: tickets are passed over, key updates
// reported. A message may span records; one that announces more than kMaxMessage bytes is
// refused rather than gathered.
class PostHandshakeReader {
 public:
  static constexpr std::size_t kMaxMessage = 256 * 1024;

  enum class Outcome {
    none,                  // nothing the caller has to act on
    key_update,            // the server's keys changed: open what follows with the next secret
    key_update_requested,  // the same, and the server asks for the client's keys to change
    unexpected_message,    // a message a client never receives here, or one after a key update
    malformed,             // a KeyUpdate that is not one byte of 0 or 1
    too_large,
  };

  // Takes the content of one handshake record.
  Outcome read(std::span<const std::uint8_t> content);

 private:
  Bytes partial_;  // a message whose end is still to come
};

}  // namespace zelmor::engine::tls13
