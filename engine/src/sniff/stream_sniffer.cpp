/*
 * Reads the start of a client's TCP stream in chunks and re-runs sniff on all bytes gathered so
 * far after each read. It stops at a verdict, at the timeout, or at the byte cap. The gathered
 * bytes are returned with any domain so the caller can forward them before the rest of the stream.
 */
#include "sniff/stream_sniffer.hpp"

#include "sniff/sniffer.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <variant>

namespace zelmor::engine::sniff {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// The loop checks this only before each read, so the buffer can end up to 4095 bytes over it.
constexpr std::size_t kMaxSniffBytes = 16384;

}  // namespace

asio::awaitable<SniffedStart> sniff_stream(ByteStream& client,
                                           std::span<const config::SniffProtocol> protocols,
                                           std::chrono::steady_clock::duration wait) {
  SniffedStart start;
  // With no protocols nothing is read, and first_bytes and domain stay empty.
  if (protocols.empty()) co_return start;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(wait);  // one budget for the whole look, not per read
  std::array<std::byte, 4096> chunk;
  while (start.first_bytes.size() < kMaxSniffBytes) {
    // The || operator races the read against the timer. Whichever finishes first cancels the
    // other, and the variant index says which won.
    const std::variant<std::size_t, std::monostate> read =
        co_await (client.read_some(chunk) || timer.async_wait(asio::use_awaitable));
    if (read.index() == 1) break;  // the client waits for the server
    const std::size_t n = std::get<0>(read);
    start.first_bytes.insert(start.first_bytes.end(), chunk.begin(),
                             chunk.begin() + static_cast<std::ptrdiff_t>(n));
    // Each pass sniffs the whole buffer, since the sniffers keep no state between calls.
    const SniffResult result = sniff(start.first_bytes, Network::tcp, protocols);
    if (result.status == SniffStatus::found) start.domain = result.domain;
    // found and no_match both end the look; only need_more reads again.
    if (result.status != SniffStatus::need_more) break;
  }
  co_return start;
}

}  // namespace zelmor::engine::sniff
