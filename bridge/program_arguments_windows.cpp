// windows-check-include: engine/include
#include <windows.h>

#include <shellapi.h>

#include <zelmor/engine/windows_text.hpp>

#include "program_arguments.hpp"

namespace zelmor::bridge {

// Ignores argc and argv and splits the process's UTF-16 command line instead; if
// CommandLineToArgvW fails, the result is no arguments.
std::vector<std::string> programArguments(int, char**) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {};
  std::vector<std::string> arguments;
  // Index 0 is the program name, so conversion starts at 1.
  for (int i = 1; i < count; ++i) arguments.push_back(engine::utf8_from_wide(wide[i]));
  // The array is one block from CommandLineToArgvW, freed only after every entry has been
  // converted.
  LocalFree(wide);
  return arguments;
}

}  // namespace zelmor::bridge
