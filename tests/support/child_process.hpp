#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelmor::test {

// What a finished command printed and how it ended.
struct CommandResult {
  int exit_code = -1;  // -1 when it was killed or did not end in time
  std::string output;  // standard output and standard error together
  bool ok() const { return exit_code == 0; }
};

// Runs a program (looked up in PATH, no shell: arguments are never interpreted) and waits for
// it, at most `timeout`; a command that takes longer is killed.
CommandResult run_command(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs a command that must succeed; otherwise throws with the command line and its output.
void must_run(const std::vector<std::string>& argv);

// A program running beside the test, its output going to a log file. The destructor ends it:
// SIGTERM, then SIGKILL after a short grace period, and always reaps it.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // False once the program has ended (it is reaped then).
  bool running();
  // Exit code once ended, -1 for a signal; none while it runs.
  std::optional<int> exit_code() const { return exit_code_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace zelmor::test
