// Configuration text as the bridge or a caller of the engine hands it over.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)zelmor::engine::config::parse_config(
        std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const zelmor::engine::config::ConfigError&) {
  }
  return 0;
}
