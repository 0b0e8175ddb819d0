#pragma once

#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace zelmor::test {

// A throwaway certificate authority and one server certificate for `names` (host names or IP
// addresses), made by tools/testpeers/make-test-pki.sh into a private temporary directory that
// is removed with the object. Throws std::runtime_error when the certificates cannot be made.
class TestPki {
 public:
  explicit TestPki(const std::vector<std::string>& names = {"localhost", "127.0.0.1", "::1"});

  std::filesystem::path ca_pem() const { return dir_ / "ca.pem"; }
  std::filesystem::path server_pem() const { return dir_ / "server.pem"; }
  std::filesystem::path server_key() const { return dir_ / "server.key"; }
  // The server certificate followed by the authority's.
  std::filesystem::path chain_pem() const { return dir_ / "chain.pem"; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Where the test-peer scripts live in the source tree.
std::filesystem::path testpeers_dir();

}  // namespace zelmor::test
