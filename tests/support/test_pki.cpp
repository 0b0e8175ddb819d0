/*
 * Makes a throwaway certificate authority and server certificate by running the test-peer script
 * with the temporary directory and the names as arguments.
 */
#include "support/test_pki.hpp"

#include "support/child_process.hpp"

#include <stdexcept>

namespace zelmor::test {

std::filesystem::path testpeers_dir() {
  return ZELMOR_TESTPEERS_DIR;
}

TestPki::TestPki(const std::vector<std::string>& names) {
  std::vector<std::string> argv = {(testpeers_dir() / "make-test-pki.sh").string(),
                                   dir_.path().string()};
  argv.insert(argv.end(), names.begin(), names.end());
  const auto result = run_command(argv);
  // The script's combined output is carried in the exception.
  if (!result.ok()) throw std::runtime_error("make-test-pki.sh failed: " + result.output);
}

}  // namespace zelmor::test
