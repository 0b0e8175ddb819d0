#pragma once

#include "net/buffer_pool.hpp"
#include "net/byte_stream.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace zelmor::engine {

// Bytes read from a stream below into a pooled block, for a layer that takes them apart in
// place (TLS records). The block is lent only while bytes wait or a read is under way, so a
// quiet connection waits for readability without one.
class ReadBlock {
 public:
  // The block's start, for offsets into it; null while none is lent.
  std::byte* data() const { return block_.data(); }
  // What has been read and not consumed yet.
  std::span<std::byte> bytes() const { return {block_.data() + begin_, end_ - begin_}; }
  bool empty() const { return begin_ == end_; }
  void consume(std::size_t count) { begin_ += count; }
  // Whether the stream below has ended.
  bool ended() const { return ended_; }
  // Whether the next fill gives the block back and waits for readability first.
  bool fill_waits() const { return empty() && drained_; }

  // Reads more from `lower` after the bytes held (moved to the block's front when it is full);
  // when none are held and the last read took all `lower` had, waits for readability first
  // without a block. False at the end of the stream below.
  boost::asio::awaitable<bool> fill(ByteStream& lower);
  // Unless bytes are held or the stream below ended: gives the block back and waits for
  // readability; the fill that follows reads at once (a second wait would cost the reactor another
  // re-arm and round).
  boost::asio::awaitable<void> wait_readable(ByteStream& lower);
  // The bytes held, and the block back.
  std::vector<std::byte> take();

 private:
  PooledBuffer block_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool drained_ = true;  // the last read below did not fill the block
  bool ended_ = false;
};

}  // namespace zelmor::engine
