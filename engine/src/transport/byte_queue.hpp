#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

namespace zelmor::engine {

// Bytes received ahead of their reader: appended at the back, taken from the front. The taken
// front is dropped as soon as it is as large as what is left, so a reader that keeps up only
// partly (a flow-controlled peer refills the queue while it is never quite empty) holds about
// twice what is waiting at most, never everything that ever passed through. Dropping costs no
// more than the bytes taken since the last drop.
class ByteQueue {
 public:
  void append(std::span<const std::byte> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
  }

  // Moves up to `out.size()` bytes from the front into `out`; returns how many.
  std::size_t take(std::span<std::byte> out) {
    const std::size_t count = std::min(out.size(), size());
    if (count == 0) return 0;
    std::memcpy(out.data(), bytes_.data() + taken_, count);
    taken_ += count;
    if (taken_ == bytes_.size()) {
      bytes_.clear();
      taken_ = 0;
    } else if (taken_ >= bytes_.size() - taken_) {
      bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(taken_));
      taken_ = 0;
    }
    return count;
  }

  // Bytes waiting to be taken.
  std::size_t size() const { return bytes_.size() - taken_; }
  bool empty() const { return size() == 0; }
  // Bytes kept in memory, the taken front included.
  std::size_t held() const { return bytes_.size(); }

 private:
  std::vector<std::byte> bytes_;
  std::size_t taken_ = 0;
};

}  // namespace zelmor::engine
