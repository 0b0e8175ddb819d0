/*
 * Starts external programs with posix_spawnp, with standard input from /dev/null and both output
 * streams on one descriptor. run_command points the output at a pipe and drains it until end of
 * output or a deadline. ChildProcess points the output at a log file and leaves the program
 * running. Fd closes descriptors on every exit path, including throws. Every child is reaped with
 * waitpid: run_command kills a child only on timeout, and the ChildProcess destructor escalates
 * from SIGTERM to SIGKILL.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

// The current environment, passed on unchanged to every spawned program.
extern char** environ;

namespace zelmor::test {

namespace {

// Owns a file descriptor.
class Fd {
 public:
  // Move-only: a move leaves the source at -1, so the descriptor is closed exactly once.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The pointers point into argv's strings and are valid only while argv lives unchanged. The
// trailing null is the terminator that exec requires.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::invalid_argument("empty command");
  std::vector<char*> out;
  for (const auto& arg : argv) out.push_back(const_cast<char*>(arg.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts argv with standard output and standard error on `output_fd`, standard input empty.
pid_t spawn(const std::vector<std::string>& argv, int output_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output_fd, STDERR_FILENO);
  auto args = c_argv(argv);
  pid_t pid = -1;
  // Searches PATH for args[0]. The error comes back as the return value, not in errno.
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::system_error(error, std::generic_category(), "spawn " + argv[0]);
  return pid;
}

// The exit status for a normal exit; -1 for death by a signal or any other outcome.
int decode_status(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child. Only the descriptors duplicated onto standard
  // output and standard error survive exec.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  const pid_t pid = spawn(argv, write_end.get());
  // Must close here: while this process still holds a write end, read() would never report end of
  // output.
  write_end.reset();

  CommandResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timed_out = false;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd poll_fd{read_end.get(), POLLIN, 0};
    // Waits at most the time left. A signal interruption retries with the remaining time
    // recomputed.
    const int ready = ::poll(&poll_fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A return of 0 is the deadline passing. Any other poll error stops reading without counting
    // as a timeout.
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    char buffer[4096];
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of output: the program has closed it, normally by ending
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  // Kills only on timeout, then reaps in every case so no zombie remains.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A timeout reports -1 whatever the status says. Otherwise, exit 3 gives 3 and a signal gives
  // -1.
  result.exit_code = timed_out ? -1 : decode_status(status);
  return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  // Truncates any old log. This descriptor closes when the constructor ends, and the child keeps
  // its own copies.
  Fd log_fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (log_fd.get() < 0) throw std::system_error(errno, std::generic_category(), "open log");
  pid_ = spawn(argv, log_fd.get());
}

// The exit code is cached, so waitpid is never called again on a pid that has already been reaped.
// WNOHANG returns 0 while the child runs, and an error also reads as still running.
bool ChildProcess::running() {
  if (exit_code_) return false;
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    exit_code_ = decode_status(status);
    return false;
  }
  return true;
}

ChildProcess::~ChildProcess() {
  // Already ended and reaped, so no signal is sent.
  if (!running()) return;
  ::kill(pid_, SIGTERM);
  // A grace period of one second in small steps, then no more waiting.
  for (int i = 0; i < 50 && running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Still alive after 50 waits of 20 ms each; SIGKILL cannot be ignored, so the blocking wait that
  // follows returns.
  if (running()) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// Uses run_command's default 20-second timeout. The message joins the arguments with spaces, for
// example "ip netns add x failed: " followed by the output.
void must_run(const std::vector<std::string>& argv) {
  const auto result = run_command(argv);
  if (!result.ok()) {
    std::string command;
    for (const auto& arg : argv) command += (command.empty() ? "" : " ") + arg;
    throw std::runtime_error(command + " failed: " + result.output);
  }
}

}  // namespace zelmor::test
