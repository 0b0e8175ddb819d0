#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

namespace zelmor::engine::tls13 {

// A record's content opened in place in a network block because the reader's buffer was
// smaller than the record: handed out over the next reads.
struct OpenedRange {
  std::size_t begin = 0;
  std::size_t end = 0;

  bool empty() const { return begin == end; }
  // Copies what fits into `out` from `block`; returns the byte count.
  std::size_t take(const std::byte* block, std::span<std::byte> out) {
    const std::size_t count = std::min(out.size(), end - begin);
    std::memcpy(out.data(), block + begin, count);
    begin += count;
    return count;
  }
};

}  // namespace zelmor::engine::tls13
