#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace zelmor::engine {

// Blocks of 64 KiB and a little more lent to a connection only while bytes are moving through it. A
// tunnel holds hundreds of connections that are quiet most of the time; with a buffer of their own
// each they would keep megabytes resident, while a busy one takes a block back from the pool
// without an allocation. Each thread has its own pool (an engine runs on one thread), so no
// locking.
class PooledBuffer {
 public:
  // 64 KiB of data, and room for the headers and tags of the TLS records that carry it, so
  // that sealing a 64 KiB piece fills one block.
  static constexpr std::size_t kData = 64 * 1024;
  static constexpr std::size_t kSize = kData + 1024;

  PooledBuffer() = default;
  PooledBuffer(PooledBuffer&& other) noexcept : block_(std::move(other.block_)) {}
  PooledBuffer& operator=(PooledBuffer&& other) noexcept {
    if (this != &other) {
      release();
      block_ = std::move(other.block_);
    }
    return *this;
  }
  PooledBuffer(const PooledBuffer&) = delete;
  PooledBuffer& operator=(const PooledBuffer&) = delete;
  ~PooledBuffer() { release(); }

  // A block from the pool, or a new one when the pool is empty. Its bytes are left as the last
  // user left them.
  static PooledBuffer take() {
    PooledBuffer buffer;
    auto& free = pool();
    if (free.empty()) {
      buffer.block_ = std::make_unique_for_overwrite<std::byte[]>(kSize);
    } else {
      buffer.block_ = std::move(free.back());
      free.pop_back();
    }
    ++counts().lent;
    ++counts().taken;
    return buffer;
  }

  explicit operator bool() const { return block_ != nullptr; }
  std::byte* data() const { return block_.get(); }
  std::span<std::byte> span() const { return {block_.get(), kSize}; }

  // Gives the block back (a no-op without one); past the pool's bound it is freed.
  void release() {
    if (!block_) return;
    --counts().lent;
    auto& free = pool();
    if (free.size() < kRetained) free.push_back(std::move(block_));
    block_.reset();
  }

  // Blocks of this thread that are lent out now.
  static std::size_t lent() { return counts().lent; }
  // Blocks this thread has lent in all: a change tells that bytes moved.
  static std::uint64_t taken() { return counts().taken; }
  // Blocks this thread's pool keeps for the next lender.
  static std::size_t retained() { return pool().size(); }
  // Frees the kept blocks, for a tunnel that has gone quiet (the next burst allocates again).
  // The list keeps its reserved room.
  static void free_retained() { pool().clear(); }

 private:
  // Enough for a handful of busy connections both ways; a burst past it allocates and frees.
  static constexpr std::size_t kRetained = 16;

  static std::vector<std::unique_ptr<std::byte[]>>& pool() {
    // Reserved up front, so that giving a block back never allocates.
    thread_local std::vector<std::unique_ptr<std::byte[]>> free = [] {
      std::vector<std::unique_ptr<std::byte[]>> blocks;
      blocks.reserve(kRetained);
      return blocks;
    }();
    return free;
  }

  struct Counts {
    std::size_t lent = 0;
    std::uint64_t taken = 0;
  };
  static Counts& counts() {
    thread_local Counts values;
    return values;
  }

  std::unique_ptr<std::byte[]> block_;
};

}  // namespace zelmor::engine
