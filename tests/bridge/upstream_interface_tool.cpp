// Prints the upstream interface that probe mode would choose in the current network namespace,
// then the one a tunnel would choose whose own adapter is the interface named by the argument
// (none: no adapter). The namespace test runs it with `ip netns exec`.
#include <net/if.h>

#include <iostream>

#include <zelmor/engine/upstream_interface.hpp>

#include "physical_interface.hpp"

int main(int argc, char** argv) {
  const unsigned adapter = argc > 1 ? ::if_nametoindex(argv[1]) : 0;
  const auto tunnel = zelmor::engine::system_upstream_interface(adapter);
  std::cout << zelmor::bridge::physicalInterface() << '\n' << (tunnel ? tunnel->name : "") << '\n';
  return 0;
}
