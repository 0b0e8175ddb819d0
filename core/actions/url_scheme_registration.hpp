#pragma once

#include <filesystem>
#include <string>

namespace zelmor {

// Registers `executable` as the current user's handler of "zelmor:" links (HKCU on Windows, a
// desktop entry plus the default-handler setting on Linux). True when it took effect. Never
// needs administrator rights and never runs a shell.
bool registerUrlScheme(const std::filesystem::path& executable);

// The desktop entry for `executable` that handles "zelmor:" links (Linux).
std::string urlSchemeDesktopEntry(const std::filesystem::path& executable);

}  // namespace zelmor
