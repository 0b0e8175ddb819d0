#include "core/storage/secret_seal.hpp"

namespace zelmor {

// The secret files live in a 0700 directory and are 0600 themselves; without a keyring there is
// no key to encrypt them with that the same user could not read as well.
std::optional<std::string> sealSecret(std::string_view plain) {
  return std::string(plain);
}

std::optional<std::string> unsealSecret(std::string_view sealed) {
  return std::string(sealed);
}

}  // namespace zelmor
