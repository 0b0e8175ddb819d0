#pragma once

#include <memory>

#include "core/storage/secret_backend.hpp"

namespace zelmor {

// Whether the desktop keyring can hold this user's secrets (Linux: a Secret Service answers on
// the session bus). Windows keeps secrets in DPAPI-sealed files instead, because its credential
// vault limits a value to a few kilobytes and stored subscriptions can be megabytes.
bool systemKeyringAvailable();

// The per-user secure store of this machine: the keyring where there is one, otherwise sealed
// owner-only files under the per-user data location.
std::shared_ptr<SecretBackend> makePlatformSecretBackend();

}  // namespace zelmor
