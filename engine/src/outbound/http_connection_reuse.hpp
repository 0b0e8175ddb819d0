#pragma once

#include "config/config.hpp"

namespace zelmor::engine {

// How long a shared HTTP/2 connection to the server takes new requests before a fresh one is
// opened, drawn anew for each connection (what the servers' own clients do).
struct HttpConnectionReuse {
  config::IntRange requests{600, 900};
  config::IntRange seconds{1800, 3000};
};

}  // namespace zelmor::engine
