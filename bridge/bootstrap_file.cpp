#include "bootstrap_file.hpp"

#include <algorithm>
#include "json_keys.hpp"
#include "private_files.hpp"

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
  // The token in it opens the control port; only a file that the user who started us wrote for
  // us alone, reached without a link, may carry it.
  const auto bytes = readPrivateFile(path, kBootstrapReadLimit, FileOwner::invokingUser);
  if (!bytes) return std::nullopt;
  return decodeBootstrap(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

bool validToken(std::string_view token) {
  return token.size() == 64 && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace zelmor::bridge
