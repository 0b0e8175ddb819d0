#pragma once

#include "net/byte_stream.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace zelmor::engine::runtime {

// Copies bytes both ways between two streams until both directions have ended. An end of
// stream on one side is passed on as a half close of the other, so request/response protocols
// that close their sending side still get their answer. An error on either side ends both.
// When no byte has moved either way for `idle`, both streams are closed. Closing either stream
// from outside (as stopping the engine does) ends the relay.
//
// The relay starts when this is called (both streams' executor runs it); the returned awaitable
// completes once both directions have ended, and must be awaited while the streams live.
boost::asio::awaitable<void> relay_streams(ByteStream& a, ByteStream& b,
                                           std::chrono::milliseconds idle);

}  // namespace zelmor::engine::runtime
