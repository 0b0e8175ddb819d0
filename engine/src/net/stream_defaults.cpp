// The default behaviours of the stream and datagram interfaces, out of line: coroutines
// defined in a header are compiled (and warned about) in every file that includes it.
#include "net/byte_stream.hpp"
#include "net/datagram_path.hpp"

namespace zelmor::engine {

boost::asio::awaitable<void> ByteStream::wait_readable() {
  co_return;
}

boost::asio::awaitable<void> DatagramPath::wait_readable() {
  co_return;
}

boost::asio::awaitable<void> DatagramPath::send_all(
    const Destination& to, std::span<const std::span<const std::byte>> payloads) {
  for (const auto payload : payloads) co_await send(to, payload);
}

}  // namespace zelmor::engine
