#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zelmor {

// How a bridge launch went: the new process's id, or the coded reason it did not start.
struct BridgeLaunch {
  std::int64_t pid = 0;
  std::optional<std::string> errorCode;
};

// Starts `bridge --serve <bootstrap>` detached from the caller, with the rights that creating a
// tunnel adapter and routes need on this system. No shell is involved on any platform.
BridgeLaunch launchBridgeProcess(const std::filesystem::path& bridge,
                                 const std::filesystem::path& bootstrap);

// The file name of the bridge executable on this platform.
std::filesystem::path bridgeExecutableName();

}  // namespace zelmor
