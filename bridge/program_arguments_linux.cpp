/*
 * Returns every argument after the program name exactly as argv holds it, or none.
 */
#include "program_arguments.hpp"

namespace zelmor::bridge {

std::vector<std::string> programArguments(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

}  // namespace zelmor::bridge
