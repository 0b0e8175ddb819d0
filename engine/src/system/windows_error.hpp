#pragma once

#include <string>

namespace zelmor::engine::system {

// The text of a Windows error code in lower case, as the bridge's failure mapping reads it
// ("access is denied" for ERROR_ACCESS_DENIED). Windows only.
std::string windows_error_text(unsigned long code);

// Throws std::system_error carrying `code`, with "<what>: <text>".
[[noreturn]] void throw_windows_error(unsigned long code, const std::string& what);

}  // namespace zelmor::engine::system
