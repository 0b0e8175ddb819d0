// Bootstrap file contents: decoding, the token rule and the port range.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bootstrap_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto bootstrap = zelmor::bridge::decodeBootstrap(bytes)) {
    (void)zelmor::bridge::validToken(bootstrap->token);
  }
  return 0;
}
