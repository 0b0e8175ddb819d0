#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelmor::test {

class TestPki;

// The outside services that the probe's three check kinds ask, as names.
const std::vector<std::string>& check_service_names();

// Stand-ins for those services on ports 80 and 443 of one address (inside `netns` when given),
// so that a proxy server that maps their names to it answers the probe's checks without any
// traffic leaving the machine: the captive-portal text over HTTP, robots.txt and the CDN trace
// over HTTPS with the test authority's certificate (which must name check_service_names()).
class CheckServers {
 public:
  struct Options {
    std::string address;
    std::optional<std::string> netns;
    // The HTTPS side speaks TLS 1.2 at most, so a client's TLS 1.2 is what gets exercised.
    bool tls12_only = false;
  };
  CheckServers(const Options& options, const TestPki& pki);
  ~CheckServers();
  CheckServers(const CheckServers&) = delete;
  CheckServers& operator=(const CheckServers&) = delete;

  // What the captive-portal check answers ("success\n" until set).
  void set_portal_body(const std::string& body);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelmor::test
