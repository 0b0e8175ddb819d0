#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// The bridge's built-in domestic routing data, compiled in from sources that
// zelmor_domestic_data_gen writes at build time.
namespace zelmor::bridge::builtin {

// The domain-list file "iran.dat".
std::span<const std::byte> iranDomainList();
// The domestic address blocks, one CIDR block per line.
std::string_view iranAddressText();
// SHA-256 of iranDomainList() as 64 lower-case hexadecimal characters, computed when the file
// was generated.
std::string_view iranDomainListDigest();

}  // namespace zelmor::bridge::builtin
