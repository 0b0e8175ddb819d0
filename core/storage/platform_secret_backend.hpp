#pragma once

#include <memory>

#include "core/storage/keyring_probe.hpp"
#include "core/storage/secret_backend.hpp"

namespace zelmor {

// The per-user secure store of this machine: the keyring where there is one, otherwise sealed
// owner-only files under the per-user data location.
std::shared_ptr<SecretBackend> makePlatformSecretBackend();

}  // namespace zelmor
