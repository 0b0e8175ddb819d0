#pragma once

#include <filesystem>
#include <string>

namespace zelmor::test {

// A throwaway certificate authority for tests, written as PEM files into a directory. Tests
// trust it the way the product trusts any authority: by pointing SSL_CERT_FILE at ca_file().
class TestPki {
 public:
  explicit TestPki(std::filesystem::path directory);
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  struct Leaf {
    std::filesystem::path certificate_file;
    std::filesystem::path key_file;
  };

  const std::filesystem::path& ca_file() const { return ca_file_; }
  // A server certificate for `name` (a DNS name or an IP address), signed by this authority.
  Leaf issue(const std::string& name, const std::string& file_stem);
  // A certificate for `name` that no authority signed.
  Leaf self_signed(const std::string& name, const std::string& file_stem);

 private:
  struct Keys;
  std::filesystem::path directory_;
  std::filesystem::path ca_file_;
  std::unique_ptr<Keys> keys_;
};

}  // namespace zelmor::test
