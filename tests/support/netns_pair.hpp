#pragma once

#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelmor::test {

// Two fresh network namespaces joined by a veth pair, for tests that need a network of their
// own (a tunnel, routes, a server that is not on loopback). Names are unique per object
// ("zt-<pid>-<random>-a" / "-b"), so tests may run in parallel. Everything is removed by the
// destructor, and by the constructor when it fails half-way; tools/testpeers/remove-test-netns.sh
// removes what a killed test process left behind.
//
//   side a: veth 10.200.0.1/24, fd00:200::1/64     side b: 10.200.0.2/24, fd00:200::2/64
//   both: loopback up.
class NetnsPair {
 public:
  struct Side {
    std::string netns;  // for `ip netns exec` and `ip -n`
    std::string veth;   // the interface inside this namespace
    std::string ipv4;   // address on the veth, without prefix
    std::string ipv6;
  };

  // Why namespaces cannot be made here (not root, no `ip`, not permitted), or none.
  static std::optional<std::string> unavailable_reason();

  NetnsPair();  // throws std::runtime_error with the failing command's output
  ~NetnsPair();
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  const Side& a() const { return a_; }
  const Side& b() const { return b_; }

  // Runs a program inside a namespace (`ip netns exec`, no shell).
  CommandResult exec(const Side& side, const std::vector<std::string>& argv,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // Runs `work` on a thread that has entered the side's namespace: sockets it creates live
  // there (and stay there when handed back). Exceptions from `work` are rethrown here.
  void run_in(const Side& side, const std::function<void()>& work) const;

 private:
  void remove() noexcept;

  Side a_;
  Side b_;
};

// The routes (IPv4 and IPv6, every table) and links of a side's namespace as text, to compare
// before and after a tunnel. The veth's IPv6 link-local address comes and goes with its own
// timing, which has nothing to do with a tunnel, so it is left out.
std::string routes_and_links(const NetnsPair::Side& side);

// Waits until `address`, added with `ip addr add`, is usable in the namespace. An IPv6 address
// stays tentative (a bind to it fails, its local route is missing) until the kernel's address
// work has run, which a loaded machine runs late; throws after 5 s.
void wait_for_address(const std::string& netns, const std::string& address);

// Enters the named network namespace on a new thread and runs `work` there.
void run_in_netns(const std::string& netns, const std::function<void()>& work);

// A fixture with a fresh namespace pair per test; skips the test where namespaces are not
// available, and removes them after each test, also when it failed.
class NetnsPairTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { pair_.reset(); }
  NetnsPair& netns() { return *pair_; }

 private:
  std::unique_ptr<NetnsPair> pair_;
};

}  // namespace zelmor::test
