// Domain-list files: the header and directory on opening, then every list's entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "geodata/domain_list_file.hpp"

using namespace zelmor::engine::geodata;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* begin = reinterpret_cast<const std::byte*>(data);
  try {
    const DomainListFile file = DomainListFile::parse(std::vector<std::byte>(begin, begin + size));
    for (const auto& name : file.names()) {
      if (!file.list(name)) std::abort();
    }
  } catch (const DomainListFileError&) {
  }
  return 0;
}
