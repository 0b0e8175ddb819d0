/*
 * Runs a program with its standard input, output and error on pipes: the constructor spawns it,
 * writes the whole input and closes standard input, and wait then collects both outputs while
 * checking for exit. wait alternates polls of up to 20 ms on both pipes with a waitpid that does
 * not block, and drains the pipes once the child is reaped. runToEnd ties the two together and
 * returns the exit code with both outputs. The destructor kills and reaps a child still running,
 * including one that wait gave up on.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zelmor::bridge::testing {
namespace {

// Close-on-exec keeps the parent's pipe ends out of the child; only the ends duplicated onto 0, 1
// and 2 survive. Without it the child would hold its own standard input's write end and never see
// end of input.
std::array<int, 2> makePipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  return fds;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& input) {
  const auto in = makePipe();
  const auto out = makePipe();
  const auto err = makePipe();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // posix_spawnp searches PATH for args[0], so a runner named without a path is found; the child
  // inherits this process's environment.
  const int spawned = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent keeps only the read ends of the output pipes.
  outFd_ = out[0];
  errFd_ = err[0];
  if (spawned != 0) {
    // Reset so the destructor does not try to kill a process that was never started.
    pid_ = -1;
    ::close(in[1]);
    throw std::runtime_error("spawn");
  }
  // The child may stop reading early (bad input); a broken pipe is not a test failure.
  ::signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  // Loops over partial writes; stops on an error such as a broken pipe when the child quit
  // reading.
  while (written < input.size()) {
    const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
}

ChildProcess::~ChildProcess() {
  // SIGKILL and then a blocking waitpid, so the child is reaped and leaves no zombie.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    std::array<pollfd, 2> fds{{{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}}};
    ::poll(fds.data(), fds.size(), 20);
    for (auto& fd : fds) {
      // POLLHUP alone arrives once the child closes a pipe, so it is read as well.
      if ((fd.revents & (POLLIN | POLLHUP)) == 0) continue;
      std::array<char, 65536> chunk{};
      const ssize_t n = ::read(fd.fd, chunk.data(), chunk.size());
      if (n > 0) (fd.fd == outFd_ ? out_ : err_).append(chunk.data(), static_cast<std::size_t>(n));
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // Drain what is left in the pipes.
      for (int fd : {outFd_, errFd_}) {
        std::array<char, 65536> chunk{};
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        ssize_t n = 0;
        while ((n = ::read(fd, chunk.data(), chunk.size())) > 0) {
          (fd == outFd_ ? out_ : err_).append(chunk.data(), static_cast<std::size_t>(n));
        }
      }
      // A child killed by a signal reports 128 plus the signal number, e.g. SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // On timeout the child keeps running; the destructor kills it.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
  }
  // Reached only when the child was already reaped by an earlier call.
  return std::nullopt;
}

Finished runToEnd(const std::vector<std::string>& argv, const std::string& input,
                  std::chrono::milliseconds limit) {
  // Destroyed on return, which kills the child if wait timed out; both outputs are copied out
  // before that.
  ChildProcess child(argv, input);
  const auto code = child.wait(limit);
  return Finished{code, child.out(), child.err()};
}

}  // namespace zelmor::bridge::testing
