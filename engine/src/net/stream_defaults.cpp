// The default behaviours of the stream interface, out of line: coroutines
// defined in a header are compiled (and warned about) in every file that includes it.
#include "net/byte_stream.hpp"

namespace zelmor::engine {

boost::asio::awaitable<void> ByteStream::wait_readable() {
  co_return;
}

}  // namespace zelmor::engine
