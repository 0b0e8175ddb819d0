// Builds the bridge's built-in domestic routing data from the source data set:
//   - the domain-list file "iran.dat" (lists ADS, ALL, IR, OTHER, PROXY, TLD-IR),
//   - the address list text (one CIDR block per line, IPv4 first as in the source),
//   - a C++ source embedding both with the SHA-256 digest of the file.
// The output depends only on the input files: lists are normalized, sorted and de-duplicated,
// and nothing such as a time stamp or a path goes into it.
//
// Usage: zelmor_domestic_data_gen <source dir> <iran.dat out> <source out .cpp>
// Exits 1 with a message on stderr when an input is missing or holds a malformed line.

#include "geodata/domain_list_file.hpp"

#include <openssl/evp.h>
// inet_pton: the generator also runs as a Windows program (under Wine) in the Windows build.
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zelmor::engine::geodata::DomainEntry;
using zelmor::engine::geodata::DomainList;
using zelmor::engine::geodata::EntryType;

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<std::string> read_lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("cannot read " + path.string());
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.pop_back();
    }
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    lines.push_back(line.substr(start));
  }
  return lines;
}

// A DNS name in ASCII (IDN labels in their xn-- form): labels of letters, digits, '-' and '_'.
bool valid_domain(const std::string& name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.') return false;
  std::size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return true;
}

std::set<std::string> read_domains(const fs::path& path) {
  std::set<std::string> names;
  for (std::string line : read_lines(path)) {
    std::transform(line.begin(), line.end(), line.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    // Some source entries name a web address's port ("host:8080"); a domain rule covers the
    // name on every port, so the port is dropped.
    if (const auto colon = line.find(':');
        colon != std::string::npos && colon + 1 < line.size() &&
        line.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
      line.erase(colon);
    }
    if (!line.empty() && line.back() == '.') line.pop_back();  // fully qualified form
    if (!valid_domain(line)) {
      throw InputError("malformed domain in " + path.string() + ": " + line);
    }
    names.insert(line);
  }
  return names;
}

bool valid_cidr(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos || slash + 1 >= text.size() || text.size() - slash > 4)
    return false;
  const std::string host = text.substr(0, slash);
  const std::string prefix = text.substr(slash + 1);
  if (!std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const int bits = std::stoi(prefix);
  std::array<unsigned char, 16> buffer{};
  if (inet_pton(AF_INET, host.c_str(), buffer.data()) == 1) return bits <= 32;
  if (inet_pton(AF_INET6, host.c_str(), buffer.data()) == 1) return bits <= 128;
  return false;
}

DomainList suffix_list(std::string name, const std::set<std::string>& domains) {
  DomainList list{std::move(name), {}};
  list.entries.reserve(domains.size());
  for (const std::string& domain : domains) list.entries.push_back({EntryType::domain, domain});
  return list;
}

std::string sha256_hex(const std::vector<std::byte>& data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out.flush()) throw InputError("cannot write " + path.string());
}

// Bytes as a C array initializer, 24 to a line.
std::string byte_array(const std::vector<std::byte>& data) {
  std::string out;
  out.reserve(data.size() * 4 + data.size() / 6);
  char number[8];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(number, sizeof number, "%u,", std::to_integer<unsigned>(data[i]));
    out += number;
    if (i % 24 == 23) out += '\n';
  }
  return out;
}

std::string source_text(const std::vector<std::byte>& dat, const std::string& digest,
                        const std::vector<std::string>& addresses) {
  std::string address_text;
  for (const std::string& line : addresses) address_text += line + "\n";
  const std::vector<std::byte> address_bytes(
      reinterpret_cast<const std::byte*>(address_text.data()),
      reinterpret_cast<const std::byte*>(address_text.data() + address_text.size()));
  std::ostringstream out;
  out << "// Generated by zelmor_domestic_data_gen from the domestic routing source data. Do not\n"
         "// edit: change the source data and rebuild.\n"
         "#include \"iran_routing_builtin.hpp\"\n\n"
         "namespace zelmor::bridge::builtin {\n\n"
         "namespace {\n\n"
         "const unsigned char kDomainList[] = {\n"
      << byte_array(dat)
      << "};\n\n"
         "const unsigned char kAddressText[] = {\n"
      << byte_array(address_bytes)
      << "};\n\n"
         "}  // namespace\n\n"
         "std::span<const std::byte> iranDomainList() {\n"
         "  return std::as_bytes(std::span<const unsigned char>(kDomainList, "
      << dat.size()
      << "));\n}\n\n"
         "std::string_view iranAddressText() {\n"
         "  return {reinterpret_cast<const char*>(kAddressText), "
      << address_bytes.size()
      << "};\n}\n\n"
         "std::string_view iranDomainListDigest() { return \""
      << digest << "\"; }\n\n}  // namespace zelmor::bridge::builtin\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: zelmor_domestic_data_gen <source dir> <iran.dat> <source.cpp>\n";
    return 1;
  }
  try {
    const fs::path source = argv[1];
    const std::set<std::string> tlds = read_domains(source / "tld-ir.txt");
    const std::set<std::string> hosted = read_domains(source / "ir-hosted.txt");
    const std::set<std::string> other = read_domains(source / "other-direct.txt");
    const std::set<std::string> proxy = read_domains(source / "proxy-exceptions.txt");
    std::set<std::string> all = tlds;
    all.insert(hosted.begin(), hosted.end());
    all.insert(other.begin(), other.end());

    const std::vector<std::string> addresses = read_lines(source / "ir-cidr.txt");
    for (const std::string& line : addresses) {
      if (!valid_cidr(line)) throw InputError("malformed address block in ir-cidr.txt");
    }

    // Lists in name order; ADS is kept (empty) so the file has the usual set of lists.
    const std::vector<DomainList> lists = {
        suffix_list("ADS", {}),      suffix_list("ALL", all),     suffix_list("IR", hosted),
        suffix_list("OTHER", other), suffix_list("PROXY", proxy), suffix_list("TLD-IR", tlds),
    };
    const std::vector<std::byte> dat = zelmor::engine::geodata::encode_domain_list_file(lists);
    const std::string digest = sha256_hex(dat);
    write_file(argv[2], std::string(reinterpret_cast<const char*>(dat.data()), dat.size()));
    write_file(argv[3], source_text(dat, digest, addresses));
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "zelmor_domestic_data_gen: " << error.what() << "\n";
    return 1;
  }
}
