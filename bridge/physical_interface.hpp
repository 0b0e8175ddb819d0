#pragma once

#include <string>

namespace zelmor::bridge {

// The upstream interface of this process by the engine's one rule (select_upstream_interface),
// the same that a running tunnel uses: the first call reads the route table, later calls return
// that answer. Empty when no interface qualifies.
std::string physicalInterface();

}  // namespace zelmor::bridge
