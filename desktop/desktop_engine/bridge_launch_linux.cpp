#include "desktop/desktop_engine/bridge_launch.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

namespace zelmor {

namespace {

// Where Debian's polkit puts its helper; looked up at this fixed path, never through PATH.
constexpr const char* kPkexec = "/usr/bin/pkexec";

// Root runs the bridge with every right it needs. Capabilities of this process do not survive
// exec, but file capabilities set on the bridge itself (setcap cap_net_admin+ep) do.
bool mayCreateTunnelsDirectly(const std::filesystem::path& bridge) {
  if (::geteuid() == 0) return true;
  return ::getxattr(bridge.c_str(), "security.capability", nullptr, 0) > 0;
}

bool readAll(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::filesystem::path bridgeExecutableName() {
  return "zelmor-desktop-bridge";
}

BridgeLaunch launchBridgeProcess(const std::filesystem::path& bridge,
                                 const std::filesystem::path& bootstrap) {
  std::vector<std::string> args;
  if (!mayCreateTunnelsDirectly(bridge) && ::access(kPkexec, X_OK) == 0) {
    // The polkit action installed with the app names this bridge path, so the prompt speaks of
    // the app rather than a generic "run a program as administrator".
    args.push_back(kPkexec);
  }
  args.push_back(bridge.string());
  args.push_back("--serve");
  args.push_back(bootstrap.string());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The middle process reports the bridge's pid (or the exec failure) through this pipe and
  // exits at once, so the bridge is not the client's child: it runs on independently of the
  // call and is never left as a zombie of the client.
  std::array<int, 2> report{};
  if (::pipe2(report.data(), O_CLOEXEC) != 0) return {0, "DESKTOP_HELPER_UNAVAILABLE"};
  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return {0, "DESKTOP_HELPER_UNAVAILABLE"};
  }
  if (middle == 0) {
    // Only async-signal-safe calls from here on: the client has other threads.
    ::setsid();
    int exec_pipe[2];
    if (::pipe2(exec_pipe, O_CLOEXEC) != 0) ::_exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(exec_pipe[0]);
      ::execv(argv[0], argv.data());
      const int error = errno;
      [[maybe_unused]] auto written = ::write(exec_pipe[1], &error, sizeof error);
      ::_exit(127);
    }
    ::close(exec_pipe[1]);
    std::int64_t result = child;
    if (child > 0) {
      // The exec pipe closes on a successful exec and carries errno otherwise.
      int error = 0;
      ssize_t n;
      do {
        n = ::read(exec_pipe[0], &error, sizeof error);
      } while (n < 0 && errno == EINTR);
      if (n > 0) result = -1;
    }
    [[maybe_unused]] auto written = ::write(report[1], &result, sizeof result);
    ::_exit(0);
  }
  ::close(report[1]);
  std::int64_t pid = -1;
  const bool reported = readAll(report[0], &pid, sizeof pid);
  ::close(report[0]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!reported || pid <= 0) return {0, "DESKTOP_HELPER_UNAVAILABLE"};
  return {pid, std::nullopt};
}

}  // namespace zelmor
