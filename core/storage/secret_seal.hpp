#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelmor {

// Platform protection of a secret before it is written to a file of the user's. On Windows the
// bytes are encrypted to the user's logon credentials (DPAPI); on Linux the files' owner-only
// permissions are the protection and the bytes pass through. Empty result: the platform refused.
std::optional<std::string> sealSecret(std::string_view plain);
std::optional<std::string> unsealSecret(std::string_view sealed);

}  // namespace zelmor
