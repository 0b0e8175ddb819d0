#include "core/storage/keyring_probe.hpp"

namespace zelmor {

// See the declaration: Windows always uses the DPAPI-sealed files.
bool systemKeyringAvailable() {
  return false;
}

}  // namespace zelmor
