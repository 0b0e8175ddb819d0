// What a VLESS server sends back: the response header (version, addons) split across reads,
// then UDP frames (2-byte length and payload) on a UDP association.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/system_error.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "engine_fuzz_support.hpp"
#include "outbound/vless_datagram_path.hpp"
#include "outbound/vless_header.hpp"

namespace asio = boost::asio;
using namespace zelmor::engine;

// Drives the VLESS response header parser with growing read sizes, then hands every byte after the
// header to a VlessDatagramPath over a fake peer stream and drains its datagrams.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = std::as_bytes(std::span(data, size));
  VlessResponseParser header;
  std::size_t at = 0;
  try {
    // Reads of 1, 2, 3, ... bytes.
    for (std::size_t step = 1; at < bytes.size() && !header.done(); ++step) {
      // The piece is clamped to what is left: with 10 bytes, steps 1, 2, 3 and 4 give pieces of 1,
      // 2, 3 and 4 bytes, ending at at = 10 unless done() holds earlier.
      const auto piece = bytes.subspan(at, std::min(step, bytes.size() - at));
      const std::size_t taken = header.consume(piece);
      // consume must never claim more than it was given, and may leave bytes unread only once the
      // header is complete; either breach aborts so the fuzzer records a crash.
      if (taken > piece.size()) std::abort();
      at += taken;
      if (taken < piece.size() && !header.done()) std::abort();
    }
  } catch (const std::exception&) {
    // Inputs that throw during header parsing stop here; the rest, including those whose header
    // never completed, go on with the bytes after `at`.
    return 0;
  }

  asio::io_context io;
  Destination peer;
  peer.host = asio::ip::make_address("127.0.0.1");
  peer.port = 53;
  VlessDatagramPath path(
      std::make_unique<fuzz::PeerStream>(
          io.get_executor(), std::vector<std::byte>(bytes.begin() + at, bytes.end()), 1000),
      peer);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        try {
          while (true) {
            const Datagram datagram = co_await path.receive();
            // The loop leaves only through an exception; each datagram must hold 1 to 65535 bytes,
            // the range a 2-byte length can state once zero is excluded.
            if (datagram.payload.empty() || datagram.payload.size() > 65535) std::abort();
          }
        } catch (const std::exception&) {
        }
      },
      asio::detached);
  io.run();
  return 0;
}
