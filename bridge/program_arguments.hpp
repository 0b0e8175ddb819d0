#pragma once

#include <string>
#include <vector>

namespace zelmor::bridge {

// The program's arguments without its name, as UTF-8. On Windows `argv` is in the system's ANSI
// code page, which cannot spell every path (a bootstrap file below a user folder named in
// Persian), so the arguments are read from the UTF-16 command line instead; elsewhere they are
// `argv` as it is (program_arguments_linux.cpp, program_arguments_windows.cpp).
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace zelmor::bridge
