#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

#include "configuration_builder.hpp"

namespace zelmor::bridge {

// What the program binds at its entry: the engine library and its name and version.
struct ProgramSources {
  ConfigurationSources configuration;
  std::string_view engineName;
  std::string_view engineVersion;
};

// Exit codes: 0 normal end, 1 serve-mode failure, 2 wrong arguments or bad probe input.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs the mode chosen by `arguments` (without the program name): "--serve <file>", "--probe" or
// "--version". Serve mode writes nothing (its log lines go to the app on request, see
// log_buffer.hpp); probe mode reads `input` and writes one line to `output` and drops its log
// lines; nothing is ever written anywhere else.
int runCommandLine(std::span<const std::string_view> arguments, std::istream& input,
                   std::ostream& output, const ProgramSources& sources);

}  // namespace zelmor::bridge
