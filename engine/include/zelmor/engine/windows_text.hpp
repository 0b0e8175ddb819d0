#pragma once

#include <string>

namespace zelmor::engine {

// UTF-8 of a NUL-terminated UTF-16 text from a Windows API (windows_text_windows.cpp, built for
// Windows only). Empty for an empty or unconvertible text.
std::string utf8_from_wide(const wchar_t* wide);

}  // namespace zelmor::engine
