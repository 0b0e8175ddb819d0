#pragma once

namespace zelmor {

// Whether the desktop keyring can hold this user's secrets (Linux: a Secret Service answers on
// the session bus). Windows keeps secrets in DPAPI-sealed files instead, because its credential
// vault limits a value to a few kilobytes and stored subscriptions can be megabytes.
bool systemKeyringAvailable();

}  // namespace zelmor
