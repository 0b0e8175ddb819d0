/*
 * Picks the keyring backend when the probe finds one, otherwise sealed files in the default
 * directory; each call probes again and builds a new backend.
 */
#include "core/storage/platform_secret_backend.hpp"

#include "core/storage/keyring_secret_backend.hpp"
#include "core/storage/user_file_secret_backend.hpp"

namespace zelmor {

std::shared_ptr<SecretBackend> makePlatformSecretBackend() {
  if (systemKeyringAvailable()) return std::make_shared<KeyringSecretBackend>();
  return std::make_shared<UserFileSecretBackend>(UserFileSecretBackend::defaultDirectory());
}

}  // namespace zelmor
