/*
 * Lends a pooled block only while bytes are held or a read runs. fill appends a read after the
 * held bytes, moving them to the front only once the block's end is reached. At the end of the
 * stream below, fill marks the reader ended, and every later fill returns false. wait_readable and
 * take hand the block back.
 */
#include "net/read_block.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <cstring>

namespace zelmor::engine {

namespace asio = boost::asio;

asio::awaitable<bool> ReadBlock::fill(ByteStream& lower) {
  if (ended_) co_return false;
  if (empty()) {
    begin_ = end_ = 0;
    if (drained_) {
      // Nothing is waiting below: the block goes back while the peer is quiet.
      block_.release();
      co_await lower.wait_readable();
    }
    if (!block_) block_ = PooledBuffer::take();
  } else if (end_ == PooledBuffer::kSize) {
    std::memmove(block_.data(), block_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const auto space = block_.span().subspan(end_);
  std::size_t count = 0;
  try {
    count = co_await lower.read_some(space);
  } catch (const boost::system::system_error& error) {
    if (error.code() != asio::error::eof) throw;
    ended_ = true;
    co_return false;
  }
  end_ += count;
  // A short read means the stream below had nothing more, so the next fill on an empty block waits
  // without holding one.
  drained_ = count < space.size();
  co_return true;
}

asio::awaitable<void> ReadBlock::wait_readable(ByteStream& lower) {
  if (ended_ || !empty()) co_return;
  begin_ = end_ = 0;
  block_.release();
  co_await lower.wait_readable();
  drained_ = false;
}

std::vector<std::byte> ReadBlock::take() {
  const auto held = bytes();
  std::vector<std::byte> out(held.begin(), held.end());
  begin_ = end_ = 0;
  block_.release();
  return out;
}

}  // namespace zelmor::engine
