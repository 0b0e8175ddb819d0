/*
 * Keeps a FIFO of bytes over pooled blocks. append fills the last block up to back_ and takes a
 * fresh block when it is full. take copies from front_ in the first block and drops each block
 * once it is read to its end. When the queue empties, through take or clear, every block goes back
 * to the pool.
 */
#include "net/pooled_byte_queue.hpp"

#include <algorithm>
#include <cstring>

namespace zelmor::engine {

void PooledByteQueue::append(std::span<const std::byte> data) {
  while (!data.empty()) {
    if (blocks_.empty() || back_ == kBlock) {
      blocks_.push_back(PooledBuffer::take());
      back_ = 0;
    }
    const std::size_t n = std::min(data.size(), kBlock - back_);
    std::memcpy(blocks_.back().data() + back_, data.data(), n);
    back_ += n;
    size_ += n;
    data = data.subspan(n);
  }
}

std::size_t PooledByteQueue::take(std::span<std::byte> out) {
  std::size_t copied = 0;
  while (copied < out.size() && size_ > 0) {
    // The first block is filled to its end unless it is also the last.
    const std::size_t end = blocks_.size() == 1 ? back_ : kBlock;
    const std::size_t n = std::min(out.size() - copied, end - front_);
    std::memcpy(out.data() + copied, blocks_.front().data() + front_, n);
    copied += n;
    front_ += n;
    size_ -= n;
    if (size_ == 0) {
      clear();
    } else if (front_ == kBlock) {
      // Erasing the front PooledBuffer returns its block to the pool at once.
      blocks_.erase(blocks_.begin());
      front_ = 0;
    }
  }
  return copied;
}

void PooledByteQueue::clear() {
  blocks_.clear();
  front_ = 0;
  back_ = 0;
  size_ = 0;
}

}  // namespace zelmor::engine
