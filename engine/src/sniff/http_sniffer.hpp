#pragma once

#include "sniff/sniff_result.hpp"

#include <cstddef>
#include <span>

namespace zelmor::engine::sniff {

// The Host header of an HTTP/1.x request, from the first bytes a client sends.
SniffResult sniff_http(std::span<const std::byte> data);

}  // namespace zelmor::engine::sniff
