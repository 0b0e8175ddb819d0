// Prints the upstream interface that the bridge would choose in the current network namespace.
// The namespace test runs it with `ip netns exec`.
#include <iostream>

#include "physical_interface.hpp"

int main() {
  std::cout << zelmor::bridge::systemPhysicalInterface() << '\n';
  return 0;
}
