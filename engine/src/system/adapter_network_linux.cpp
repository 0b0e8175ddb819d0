#include "system/adapter_network.hpp"
#include "zelmor/engine/log.hpp"

#include "system/route_error.hpp"

#include "system/route_netlink_linux.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

extern char** environ;

namespace zelmor::engine::system {
namespace {

std::optional<std::string> read_setting(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string value;
  if (!(in >> value)) return std::nullopt;
  return value;
}

void write_setting(const std::filesystem::path& path, std::string_view value) {
  std::ofstream out(path);
  out << value;
}

// systemd-resolved is the only resolver manager on Linux with per-interface DNS; without it
// the adapter gets no DNS settings, because the only other place is /etc/resolv.conf, which
// belongs to the system and would stay broken after a crash.
bool resolver_manager_present() {
  std::error_code error;
  return std::filesystem::exists("/run/systemd/resolve/io.systemd.Resolve", error) &&
         std::filesystem::exists("/usr/bin/resolvectl", error);
}

// Runs resolvectl with fixed arguments (no shell, nothing from outside but addresses that were
// parsed as addresses and our own interface name).
bool run_resolvectl(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "resolvectl");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawn(&child, "/usr/bin/resolvectl", nullptr, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

struct AdapterNetwork::State {
  AdapterPlan plan;
  RouteNetlink netlink;
  bool ipv6 = false;
  std::vector<NetPrefix> added_routes;
  bool dns_set = false;

  ~State() {
    // Routes first, so nothing is sent to an adapter that is losing its addresses. Each step is
    // tried even if an earlier one failed; the adapter going away removes the rest anyway.
    for (auto it = added_routes.rbegin(); it != added_routes.rend(); ++it) {
      try {
        netlink.delete_route(plan.index, *it);
      } catch (const std::exception& error) {
        log::failure(log::Level::warning, "system", "a tunnel route could not be removed", error);
      }
    }
    if (dns_set) run_resolvectl({"revert", plan.name});
  }
};

AdapterNetwork::AdapterNetwork(const AdapterPlan& plan) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.plan = plan;
  const std::filesystem::path ipv4_conf = "/proc/sys/net/ipv4/conf/" + plan.name;
  const std::filesystem::path ipv6_conf = "/proc/sys/net/ipv6/conf/" + plan.name;
  state.ipv6 = read_setting(ipv6_conf / "disable_ipv6").value_or("1") == "0";

  state.netlink.set_link_up(plan.index, plan.mtu);
  // Packets written into the adapter come from addresses that are routed through it; strict
  // reverse-path filtering (often the system default) would drop them.
  write_setting(ipv4_conf / "rp_filter", "2");
  if (state.ipv6) {
    // A tunnel has no neighbours to discover or routers to hear from.
    write_setting(ipv6_conf / "accept_ra", "0");
  }
  for (const NetPrefix& address : plan.addresses) {
    if (address.ipv6 && !state.ipv6) continue;
    state.netlink.add_address(plan.index, address);
  }
  for (const NetPrefix& route : plan.routes) {
    if (route.ipv6 && !state.ipv6) continue;
    try {
      state.netlink.add_route(plan.index, route);
    } catch (const std::system_error& error) {
      throw RouteError(error.code(), error.code() == std::errc::file_exists,
                       "failed to add system route " + route.to_string());
    }
    state.added_routes.push_back(route);
  }
  if (!plan.dns.empty() && resolver_manager_present()) {
    std::vector<std::string> arguments{"dns", plan.name};
    for (const auto& server : plan.dns) {
      const std::string text = server.to_string();
      arguments.push_back(text.substr(0, text.find('/')));
    }
    state.dns_set = run_resolvectl(arguments);
    // "~." makes the adapter's servers the ones for every name, as on the other platforms.
    if (state.dns_set) run_resolvectl({"domain", plan.name, "~."});
  }
}

AdapterNetwork::~AdapterNetwork() = default;

bool AdapterNetwork::ipv6() const {
  return state_->ipv6;
}

}  // namespace zelmor::engine::system
