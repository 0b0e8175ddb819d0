// zelmor-desktop-bridge: owns the proxy engine for the desktop app (serve mode), measures
// profiles for it (probe mode) and reports its version. It prints nothing but its answers.
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include <zelmor/engine/engine.hpp>
#include <zelmor/engine/sized_thread.hpp>

#include "command_line.hpp"
#include "physical_interface.hpp"
#include "standard_streams.hpp"

int main(int argc, char** argv) {
  using namespace zelmor::bridge;
  prepareStandardStreams();
  std::ios::sync_with_stdio(false);
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const bool probe = arguments.size() == 1 && arguments[0] == "--probe";
  int status = probe ? kExitUsage : kExitFailure;
  const auto run = [&]() {
    try {
      ProgramSources sources{
          ConfigurationSources{
              .engine = [](std::string_view request) { return zelmor::engine::invoke(request); },
              .convertLink =
                  [](const zelmor::engine::ShareLink& link) {
                    return zelmor::engine::convert_share_link(link);
                  },
              .routingData = iranRoutingData,
              .upstreamInterface = physicalInterface},
          zelmor::engine::name(), zelmor::engine::version()};
      status = runCommandLine(arguments, std::cin, std::cout, sources);
    } catch (const std::exception&) {
      // Only running out of memory gets here; report it through the exit code alone.
    }
  };
  // The work runs on a thread of a stated stack size rather than on the main thread, whose stack
  // is whatever the platform and the executable's header give it (1 MiB on Windows).
  try {
    zelmor::engine::SizedThread(zelmor::engine::kThreadStackSize, run).join();
  } catch (const std::exception&) {
    // No thread could be started: nothing has run yet.
  }
  return status;
}
