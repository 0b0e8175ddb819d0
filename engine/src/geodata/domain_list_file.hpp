#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::engine::geodata {

// How an entry matches a name; the numbers are the on-disk type codes.
enum class EntryType : std::uint8_t {
  domain = 0,   // the name and every name below it
  full = 1,     // exactly the name
  keyword = 2,  // anywhere in the name
  regexp = 3,   // ECMAScript regular expression
};

struct DomainEntry {
  EntryType type = EntryType::domain;
  std::string value;
  friend bool operator==(const DomainEntry&, const DomainEntry&) = default;
};

struct DomainList {
  std::string name;  // stored upper case; looked up case-insensitively
  std::vector<DomainEntry> entries;
};

// A file that is not a well-formed domain-list file. The text says what is wrong, never
// what the file contains.
class DomainListFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A domain-list file ("iran.dat"): named lists of domain entries, laid out as described in
// README.md beside this file. Opening checks the header and the whole directory; a list's
// entries are decoded only when it is asked for, so a rule that names one list of a large file
// pays only for that list.
class DomainListFile {
 public:
  static DomainListFile parse(std::vector<std::byte> bytes);
  static DomainListFile load(const std::filesystem::path& path);

  // List names as stored, in file order.
  std::vector<std::string> names() const;
  // The entries of one list, or nullopt when the file has no list of that name.
  std::optional<std::vector<DomainEntry>> list(std::string_view name) const;

 private:
  struct Directory {
    std::string name;
    std::uint32_t count = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
  };
  DomainListFile() = default;

  std::vector<std::byte> bytes_;
  std::vector<Directory> directory_;
};

// The file bytes for `lists`, in the given order. Deterministic: the same lists give the same
// bytes. Throws DomainListFileError for what the format cannot hold (an empty or too long name
// or value, duplicate list names, more than 2^32 - 1 bytes).
std::vector<std::byte> encode_domain_list_file(std::span<const DomainList> lists);

}  // namespace zelmor::engine::geodata
