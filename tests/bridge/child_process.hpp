#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zelmor::bridge::testing {

// A child process with pipes on its standard streams. The destructor kills and reaps a child
// that is still running, so a failing test never leaves one behind.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::string& input);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits for the exit, reading both output streams meanwhile. None when the child is still
  // running after `limit` (it is then killed).
  std::optional<int> wait(std::chrono::milliseconds limit);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
};

struct Finished {
  std::optional<int> exitCode;
  std::string out;
  std::string err;
};

// Runs to completion (at most `limit`) with `input` on standard input.
Finished runToEnd(const std::vector<std::string>& argv, const std::string& input = {},
                  std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace zelmor::bridge::testing
