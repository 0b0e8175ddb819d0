// Share links through the engine's conversion, the JSON they may carry (the XHTTP "extra"
// member) included, and the configuration check of what it makes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sharelink/share_link_conversion.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    (void)zelmor::engine::sharelink::convert_share_link(
        std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const zelmor::engine::sharelink::LinkError&) {
  }
  return 0;
}
