#pragma once

#include "config/config.hpp"
#include "net/byte_stream.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelmor::engine::sniff {

struct SniffedStart {
  // What the client sent while it was looked at; it must reach the remote end first.
  std::vector<std::byte> first_bytes;
  std::optional<std::string> domain;
};

// Reads the start of a client's TCP connection until HTTP or TLS sniffing (as `protocols`
// allow) decides, the client pauses for `wait` (protocols where the server speaks first), or
// 16 kB have arrived. A pause cancels only the pending read, so the stream stays usable. Errors
// of the stream (the client went away) are thrown as they are.
boost::asio::awaitable<SniffedStart> sniff_stream(
    ByteStream& client, std::span<const config::SniffProtocol> protocols,
    std::chrono::steady_clock::duration wait = std::chrono::milliseconds(300));

}  // namespace zelmor::engine::sniff
