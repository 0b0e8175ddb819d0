#pragma once

#include "net/buffer_pool.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace zelmor::engine {

// Bytes waiting for their reader, kept in blocks borrowed from the buffer pool and filled one
// after another: appending costs a copy but no allocation once the pool has blocks, however
// small the pieces. A queue that empties gives its blocks back, so a quiet flow holds none.
class PooledByteQueue {
 public:
  void append(std::span<const std::byte> data);

  // Moves up to `out.size()` bytes from the front into `out`; returns how many.
  std::size_t take(std::span<std::byte> out);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Blocks held now.
  std::size_t blocks() const { return blocks_.size(); }

  void clear();

 private:
  static constexpr std::size_t kBlock = PooledBuffer::kSize;

  std::vector<PooledBuffer> blocks_;
  // Where the next byte is taken, in the first block.
  std::size_t front_ = 0;
  // How far the last block is filled.
  std::size_t back_ = 0;
  std::size_t size_ = 0;
};

}  // namespace zelmor::engine
