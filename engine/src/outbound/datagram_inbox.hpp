#pragma once

#include "net/byte_stream.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <span>
#include <vector>

namespace zelmor::engine {

// Reads from `stream` until `inbox` holds `wanted` bytes. Reads go straight into the inbox and
// stop at what the frame still needs, so a datagram path that waits for its next frame holds no
// read buffer of its own (a tunnel may keep a thousand such paths).
inline boost::asio::awaitable<void> fill_inbox(ByteStream& stream, std::vector<std::byte>& inbox,
                                               std::size_t wanted) {
  while (inbox.size() < wanted) {
    const std::size_t before = inbox.size();
    inbox.resize(wanted);
    std::size_t count = 0;
    try {
      count = co_await stream.read_some(std::span(inbox).subspan(before));
    } catch (...) {
      inbox.resize(before);
      throw;
    }
    inbox.resize(before + count);
  }
}

}  // namespace zelmor::engine
