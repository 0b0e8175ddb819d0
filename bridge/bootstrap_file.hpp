#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelmor::bridge {

// Only this much of the bootstrap file is ever read.
inline constexpr std::size_t kBootstrapReadLimit = 2048;

// The app's loopback port and the token the bridge presents in its hello line.
struct Bootstrap {
  std::int64_t port = 0;
  std::string token;
};

// Decodes the JSON object at the start of `bytes` ("Port", "Token", any letter case, other keys
// ignored). Bytes past the read limit are never looked at, so an object that does not end within
// it does not decode. What follows a complete object is ignored.
std::optional<Bootstrap> decodeBootstrap(std::string_view bytes);

// Reads at most the first kBootstrapReadLimit bytes of the file and decodes them. The file is the
// app's: it is never written or removed here. None unless it is a regular file, reached without
// following a link, owned by the user who started the bridge and private to that user (0600, or
// the Windows access list that amounts to it).
std::optional<Bootstrap> readBootstrapFile(const std::filesystem::path& path);

// 64 characters, each 0-9 or a-f.
bool validToken(std::string_view token);

}  // namespace zelmor::bridge
