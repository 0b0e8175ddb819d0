// The Linux upstream lookup against real route tables, each built in a network namespace of the
// test's own (needs root; skipped otherwise). Namespaces are removed even when a check fails.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.hpp"

namespace zelmor::bridge {
namespace {

using testing::runToEnd;

const std::string kTool = ZELMOR_UPSTREAM_TOOL;

class Namespace {
 public:
  explicit Namespace(int serial)
      : name_("zelmor-up-" + std::to_string(::getpid()) + "-" + std::to_string(serial)) {
    created_ = runToEnd({"ip", "netns", "add", name_}).exitCode == 0;
  }
  ~Namespace() {
    if (created_) runToEnd({"ip", "netns", "delete", name_});
  }
  bool created() const { return created_; }

  // Runs `ip -n <namespace> <arguments>`; true on success.
  bool ip(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"ip", "-n", name_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runToEnd(argv).exitCode == 0;
  }

  // A veth interface (its peer stays inside the namespace too) with an address in 10.<n>.0.0/24
  // and a default route with `metric`.
  bool addUplink(const std::string& interface, int n, int metric) const {
    const std::string prefix = "10." + std::to_string(n) + ".0.";
    const std::string peer = interface + "p";
    return ip({"link", "add", interface, "type", "veth", "peer", "name", peer}) &&
           ip({"link", "set", peer, "up"}) && ip({"link", "set", interface, "up"}) &&
           ip({"addr", "add", prefix + "2/24", "dev", interface}) &&
           ip({"route", "add", "default", "via", prefix + "1", "dev", interface, "metric",
               std::to_string(metric)});
  }

  // The probe path's choice and the tunnel path's choice, for a tunnel whose own adapter is
  // `adapter` (empty: none).
  std::pair<std::string, std::string> upstream(const std::string& adapter) const {
    std::vector<std::string> argv{"ip", "netns", "exec", name_, kTool};
    if (!adapter.empty()) argv.push_back(adapter);
    const auto result = runToEnd(argv);
    EXPECT_EQ(result.exitCode, 0);
    const auto lineFeed = result.out.find('\n');
    if (lineFeed == std::string::npos) return {};
    const std::string second = result.out.substr(lineFeed + 1);
    return {result.out.substr(0, lineFeed), second.substr(0, second.find('\n'))};
  }

 private:
  std::string name_;
  bool created_ = false;
};

struct Uplink {
  std::string name;
  int metric;
};

// Probe mode and a running tunnel choose by one rule: the same interface for the same interfaces
// and routes, except that the tunnel also leaves out its own adapter, whatever it is called.
TEST(UpstreamNamespace, ProbeAndTunnelChooseTheSameFromTheKernelRouteTable) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  struct Case {
    std::string name;
    std::vector<Uplink> uplinks;
    std::string chosen;
    std::string adapter = {};       // the tunnel's own adapter, none when empty
    std::string tunnelChosen = {};  // when the adapter makes the tunnel differ
  };
  const Case cases[] = {
      {"lower metric added first", {{"upa", 25}, {"upb", 35}}, "upa"},
      {"lower metric added last", {{"upb", 35}, {"upa", 25}}, "upa"},
      {"own tunnel skipped", {{"zelmor0", 1}, {"wan", 50}}, "wan"},
      {"own tunnel in upper case skipped", {{"ZELMOR1", 1}, {"utun2", 2}, {"wan", 50}}, "wan"},
      {"own tunnel named and the adapter", {{"zelmor0", 1}, {"wan", 50}}, "wan", "zelmor0"},
      {"an adapter of another name", {{"tun7", 1}, {"wan", 50}}, "tun7", "tun7", "wan"},
      {"an adapter that is not the best", {{"tun7", 60}, {"wan", 50}}, "wan", "tun7"},
      {"only own tunnels", {{"zelmor0", 1}}, ""},
      {"no default route", {}, ""},
  };
  int serial = 0;
  for (const auto& c : cases) {
    const Namespace ns(++serial);
    ASSERT_TRUE(ns.created()) << c.name;
    ASSERT_TRUE(ns.ip({"link", "set", "lo", "up"})) << c.name;
    int n = 0;
    for (const auto& uplink : c.uplinks) {
      ASSERT_TRUE(ns.addUplink(uplink.name, ++n, uplink.metric)) << c.name << " " << uplink.name;
    }
    const auto [probe, tunnel] = ns.upstream(c.adapter);
    EXPECT_EQ(probe, c.chosen) << c.name;
    EXPECT_EQ(tunnel, c.tunnelChosen.empty() ? c.chosen : c.tunnelChosen) << c.name;
  }
}

}  // namespace
}  // namespace zelmor::bridge
