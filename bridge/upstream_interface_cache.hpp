#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace zelmor::bridge {

// Remembers the first answer of `lookup`, an empty one included, for the life of the object.
// Concurrent first callers wait for the one lookup.
class UpstreamInterfaceCache {
 public:
  explicit UpstreamInterfaceCache(std::function<std::string()> lookup);
  const std::string& get();

 private:
  std::function<std::string()> lookup_;
  std::once_flag once_;
  std::string name_;
};

}  // namespace zelmor::bridge
