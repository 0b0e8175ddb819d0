// What `zelmor-desktop-bridge --probe` printed, as the client's probe runner reads it.
#include <cstddef>
#include <cstdint>

#include <QByteArray>

#include "core/errors/format_error.hpp"
#include "desktop/desktop_probe_gate/probe_output.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    (void)zelmor::parseProbeOutput(bytes);
  } catch (const zelmor::FormatError&) {
  }
  return 0;
}
