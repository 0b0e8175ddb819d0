#include "bootstrap_file.hpp"

#include <algorithm>
#include <fstream>

#include "json_keys.hpp"

namespace zelmor::bridge {

std::optional<Bootstrap> decodeBootstrap(std::string_view bytes) {
  bytes = bytes.substr(0, kBootstrapReadLimit);
  const auto parsed = parseFirstValue(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& object = *parsed;
  Bootstrap bootstrap;
  if (!readInt64(object, "port", bootstrap.port) || !readString(object, "token", bootstrap.token)) {
    return std::nullopt;
  }
  return bootstrap;
}

std::optional<Bootstrap> readBootstrapFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes(kBootstrapReadLimit, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (file.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return decodeBootstrap(bytes);
}

bool validToken(std::string_view token) {
  return token.size() == 64 && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace zelmor::bridge
