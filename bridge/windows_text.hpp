#pragma once

#include <string>

namespace zelmor::bridge {

// UTF-8 of a NUL-terminated UTF-16 text from a Windows API (windows_text_windows.cpp). Empty for
// an empty or unconvertible text.
std::string utf8FromWide(const wchar_t* wide);

}  // namespace zelmor::bridge
