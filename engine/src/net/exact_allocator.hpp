#pragma once

#include <cstddef>
#include <new>

namespace zelmor::engine {

// Allocates exactly what is asked, from the global heap. Asio keeps a small per-thread cache of
// freed operation blocks and hands a cached block to the next operation that fits in it, however
// much larger it is; an idle connection's long wait would then hold the block a large write used.
// Bound to the waits that quiet connections sit in (boost::asio::bind_allocator), this keeps each
// of them at its own size.
template <typename T>
struct ExactAllocator {
  using value_type = T;

  ExactAllocator() = default;
  template <typename U>
  ExactAllocator(const ExactAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) { return static_cast<T*>(::operator new(count * sizeof(T))); }
  void deallocate(T* pointer, std::size_t) noexcept { ::operator delete(pointer); }

  template <typename U>
  bool operator==(const ExactAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace zelmor::engine
