// The default behaviours of the stream and datagram interfaces, out of line: coroutines
// defined in a header are compiled (and warned about) in every file that includes it.
#include "net/byte_stream.hpp"
#include "net/datagram_path.hpp"

#include <boost/system/system_error.hpp>

namespace zelmor::engine {

boost::asio::awaitable<void> ByteStream::wait_readable() {
  co_return;
}

boost::asio::awaitable<ByteStream::ReadOutcome> ByteStream::try_read_some(
    std::span<std::byte> buffer) {
  try {
    co_return ReadOutcome{co_await read_some(buffer), {}};
  } catch (const boost::system::system_error& error) {
    co_return ReadOutcome{0, error.code()};
  }
}

boost::asio::awaitable<boost::system::error_code> ByteStream::try_write(
    std::span<const std::byte> data) {
  try {
    co_await write(data);
  } catch (const boost::system::system_error& error) {
    co_return error.code();
  }
  co_return boost::system::error_code{};
}

boost::asio::awaitable<void> DatagramPath::wait_readable() {
  co_return;
}

boost::asio::awaitable<void> DatagramPath::send_all(
    const Destination& to, std::span<const std::span<const std::byte>> payloads) {
  for (const auto payload : payloads) co_await send(to, payload);
}

}  // namespace zelmor::engine
