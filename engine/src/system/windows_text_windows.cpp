/*
 * Converts a NUL-terminated wide string to UTF-8, sizing the buffer first and dropping the
 * terminator; an empty string or failed conversion gives "".
 */
#include <windows.h>

#include "zelmor/engine/windows_text.hpp"

namespace zelmor::engine {

std::string utf8_from_wide(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

}  // namespace zelmor::engine
