#pragma once

#include <QString>

namespace zelmor {

// 32 bytes from the system's secure random source in URL-safe Base64 without padding: always 43
// characters of [A-Za-z0-9_-]. Used for the installation id, the PKCE verifier and sign-in state.
QString randomSecret();

}  // namespace zelmor
