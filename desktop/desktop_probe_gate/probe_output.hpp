#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

namespace zelmor {

// One delay per payload as the bridge printed it: the integer, or none when the entry was not
// an integer at all. The bridge prints -1 for a payload that failed.
using ProbeDelays = std::vector<std::optional<qint64>>;

// Reads what `zelmor-desktop-bridge --probe` printed: strict UTF-8 whose last non-empty line is
// {"delays": [...]}. Fails with FormatError("Invalid response") otherwise. Qt Core only, so it
// can be fuzzed on its own.
ProbeDelays parseProbeOutput(const QByteArray& output);

}  // namespace zelmor
