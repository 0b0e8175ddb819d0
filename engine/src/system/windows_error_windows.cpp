/*
 * Turns Windows error codes into lower-case English text and throws them as std::system_error in
 * the system category. The text comes from FormatMessageA with English requested, or is "error
 * <code>" when no message is found.
 */
#include "system/windows_error.hpp"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace zelmor::engine::system {

std::string windows_error_text(unsigned long code) {
  // The phrase the bridge maps to a permission failure must not depend on the user's language.
  if (code == ERROR_ACCESS_DENIED) return "access is denied";
  char* buffer = nullptr;
  const DWORD size = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<char*>(&buffer),
      0, nullptr);
  std::string text = size && buffer ? std::string(buffer, size) : "error " + std::to_string(code);
  if (buffer) LocalFree(buffer);
  // Trailing line breaks and periods are dropped, then everything is lower-cased. "The system
  // cannot find the file specified.\r\n" becomes "the system cannot find the file specified".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

void throw_windows_error(unsigned long code, const std::string& what) {
  throw std::system_error(static_cast<int>(code), std::system_category(),
                          what + ": " + windows_error_text(code));
}

}  // namespace zelmor::engine::system
