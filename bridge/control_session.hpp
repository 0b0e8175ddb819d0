#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "configuration_builder.hpp"
#include "result.hpp"

namespace zelmor::bridge {

// Limits of the control connection. The program uses the defaults; tests shorten them.
struct SessionLimits {
  std::chrono::steady_clock::duration connectTimeout = std::chrono::seconds(10);
  std::chrono::steady_clock::duration readTimeout = std::chrono::seconds(90);
  std::chrono::steady_clock::duration writeTimeout = std::chrono::seconds(10);
  std::size_t initialLineBuffer = 4096;
  std::size_t maxLineBytes = 131072;
};

// Connects to the app at 127.0.0.1:`portText`, presents `token` in the hello line and answers
// requests until the app closes the connection, goes quiet, sends a line that is too long or a
// reply cannot be written (all normal ends: no error), or sends a line that is not a request
// ("IPC_INVALID"). A port outside 1024..65535 or a token that is not 64 characters long is
// "IPC_INVALID"; a failed connect or hello is an error too. The engine is stopped on every way out.
std::optional<Failure> serve(std::string_view portText, std::string_view token,
                             const ConfigurationSources& sources, const SessionLimits& limits = {});

}  // namespace zelmor::bridge
