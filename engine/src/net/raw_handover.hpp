#pragma once

#include "net/byte_stream.hpp"

#include <cstddef>
#include <vector>

namespace zelmor::engine {

// A security layer (TLS, REALITY) whose peer may stop using it for one direction and go on
// with raw bytes on the connection below, as the Vision flow's "direct" does.
class RawHandover {
 public:
  virtual ~RawHandover() = default;
  // From now on a read returns the data of at most the records already asked for, so that no
  // record is opened beyond the point where the peer switches to raw bytes.
  virtual void read_records_singly() = 0;
  // Whatever was received and not yet read: plaintext first, then bytes below the session
  // that were not opened. After this the session is not read from again.
  virtual std::vector<std::byte> take_buffered() = 0;
  // The connection below the session, for raw reads.
  virtual ByteStream& below() = 0;
};

}  // namespace zelmor::engine
