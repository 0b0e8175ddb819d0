#include "support/netns_pair.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zelmor::test {

namespace {

std::string unique_suffix() {
  std::random_device random;
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(random()));
  return text;
}

// Runs `argv` every 10 ms until its output shows `ready`; throws with `what` and the last
// output after 5 s. The kernel finishes some of a namespace's set-up on work queues of its own,
// which a loaded machine runs late.
void wait_for_output(const std::vector<std::string>& argv,
                     const std::function<bool(const std::string&)>& ready,
                     const std::string& what) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    const auto shown = run_command(argv);
    if (shown.ok() && ready(shown.output)) return;
    if (std::chrono::steady_clock::now() > limit) {
      throw std::runtime_error(what + " 5 s after it was set up: " + shown.output);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A veth end reports its carrier a moment after both ends are up, and its routes say
// "linkdown" until then: tests that compare the namespace's state before and after must start
// from the settled one.
void wait_for_carrier(const NetnsPair::Side& side) {
  wait_for_output(
      {"ip", "-n", side.netns, "-o", "link", "show", "dev", side.veth},
      [](const std::string& shown) { return shown.find("LOWER_UP") != std::string::npos; },
      side.veth + " has no carrier");
}

}  // namespace

std::optional<std::string> NetnsPair::unavailable_reason() {
  if (::geteuid() != 0) return "network namespaces need root";
  try {
    if (!run_command({"ip", "netns", "list"}).ok()) return "`ip netns` is not available";
    // Root without the right capabilities (some containers) can list but not create.
    const std::string probe = "zt-" + std::to_string(::getpid()) + "-" + unique_suffix() + "-p";
    const auto added = run_command({"ip", "netns", "add", probe});
    if (!added.ok()) return "cannot create network namespaces: " + added.output;
    run_command({"ip", "netns", "del", probe});
  } catch (const std::exception& error) {
    return std::string("`ip` cannot be run: ") + error.what();
  }
  return std::nullopt;
}

NetnsPair::NetnsPair() {
  const std::string id = unique_suffix();
  const std::string base = "zt-" + std::to_string(::getpid()) + "-" + id;
  // Interface names are limited to 15 characters.
  a_ = {base + "-a", "zv" + id + "a", "10.200.0.1", "fd00:200::1"};
  b_ = {base + "-b", "zv" + id + "b", "10.200.0.2", "fd00:200::2"};
  try {
    must_run({"ip", "netns", "add", a_.netns});
    must_run({"ip", "netns", "add", b_.netns});
    // Made directly inside the namespaces: nothing appears in the test machine's own one.
    must_run({"ip", "-n", a_.netns, "link", "add", a_.veth, "type", "veth", "peer", "name", b_.veth,
              "netns", b_.netns});
    for (const Side* side : {&a_, &b_}) {
      must_run({"ip", "-n", side->netns, "link", "set", "lo", "up"});
      must_run({"ip", "-n", side->netns, "addr", "add", side->ipv4 + "/24", "dev", side->veth});
      must_run({"ip", "-n", side->netns, "-6", "addr", "add", side->ipv6 + "/64", "dev", side->veth,
                "nodad"});
      must_run({"ip", "-n", side->netns, "link", "set", side->veth, "up"});
    }
    for (const Side* side : {&a_, &b_}) {
      wait_for_carrier(*side);
      wait_for_address(side->netns, side->ipv6);
    }
  } catch (...) {
    remove();
    throw;
  }
}

NetnsPair::~NetnsPair() {
  remove();
}

void NetnsPair::remove() noexcept {
  // Deleting a namespace takes its end of the veth pair with it, and with that the other end.
  for (const Side* side : {&a_, &b_}) {
    try {
      run_command({"ip", "netns", "del", side->netns});
    } catch (...) {
    }
  }
}

CommandResult NetnsPair::exec(const Side& side, const std::vector<std::string>& argv,
                              std::chrono::milliseconds timeout) const {
  std::vector<std::string> full = {"ip", "netns", "exec", side.netns};
  full.insert(full.end(), argv.begin(), argv.end());
  return run_command(full, timeout);
}

void NetnsPair::run_in(const Side& side, const std::function<void()>& work) const {
  run_in_netns(side.netns, work);
}

void run_in_netns(const std::string& netns, const std::function<void()>& work) {
  const std::string path = "/run/netns/" + netns;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      // Only this thread changes namespace; it ends right after the work.
      if (::setns(fd, CLONE_NEWNET) != 0) {
        throw std::runtime_error("setns " + netns + ": " + std::strerror(errno));
      }
      work();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  worker.join();
  ::close(fd);
  if (failure) std::rethrow_exception(failure);
}

void wait_for_address(const std::string& netns, const std::string& address) {
  // The kernel puts an address's local route in place once the address is usable: an IPv6 one
  // after duplicate address detection (at once with nodad), from a work queue.
  const std::string family = address.find(':') != std::string::npos ? "-6" : "-4";
  wait_for_output(
      {"ip", "-n", netns, family, "route", "show", "table", "local", "to", address},
      [&](const std::string& shown) {
        return shown.find("local " + address + " ") != std::string::npos;
      },
      address + " is not usable");
}

void NetnsPairTest::SetUp() {
  if (auto reason = NetnsPair::unavailable_reason()) GTEST_SKIP() << *reason;
  pair_ = std::make_unique<NetnsPair>();
}

std::string routes_and_links(const NetnsPair::Side& side) {
  std::string state;
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"ip", "-n", side.netns, "-4", "route", "show", "table", "all"},
           {"ip", "-n", side.netns, "-6", "route", "show", "table", "all"},
           {"ip", "-n", side.netns, "-o", "link", "show"}}) {
    std::istringstream lines(run_command(argv).output);
    for (std::string line; std::getline(lines, line);) {
      // Link-local addresses come and go on their own; and `ip` reports a peer namespace that
      // another test is deleting at that moment as an error line, which is not this pair's state.
      if (line.find("fe80::") != std::string::npos) continue;
      if (line.rfind("Error: Peer netns reference is invalid.", 0) == 0) continue;
      state += line + "\n";
    }
  }
  return state;
}

}  // namespace zelmor::test
