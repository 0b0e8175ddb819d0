/*
 * Caches the upstream interface name. UpstreamInterfaceCache runs its lookup once under call_once
 * and returns the stored name afterwards; physicalInterface keeps one cache for the whole process.
 */
#include "physical_interface.hpp"

#include <zelmor/engine/upstream_interface.hpp>

#include "upstream_interface_cache.hpp"

namespace zelmor::bridge {

UpstreamInterfaceCache::UpstreamInterfaceCache(std::function<std::string()> lookup)
    : lookup_(std::move(lookup)) {}

const std::string& UpstreamInterfaceCache::get() {
  std::call_once(once_, [this] { name_ = lookup_(); });
  return name_;
}

std::string physicalInterface() {
  static UpstreamInterfaceCache cache([] {
    const auto chosen = engine::system_upstream_interface();
    return chosen ? chosen->name : std::string();
  });
  return cache.get();
}

}  // namespace zelmor::bridge
