#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

// The few file operations the bridge's per-user cache needs, with the platform's own notion of
// "private to this user" and "on stable storage" (private_files_linux.cpp,
// private_files_windows.cpp).
namespace zelmor::bridge {

// The user's cache folder: on Linux $XDG_CACHE_HOME when it is an absolute path, else
// $HOME/.cache; on Windows the per-user local application data folder. None when the
// environment names none.
std::optional<std::filesystem::path> userCacheDirectory();

// Creates `directory` and every missing parent, each new one readable only by the user (0700).
// True when the directory exists afterwards.
bool createPrivateDirectories(const std::filesystem::path& directory);

// Creates a new file `prefix` + unique part + `suffix` in `directory` (never an existing one),
// readable and writable only by the user (0600), writes all of `data`, flushes it to stable
// storage and closes it. Returns its path; on failure removes what it created and returns none.
std::optional<std::filesystem::path> writePrivateTemporaryFile(
    const std::filesystem::path& directory, std::string_view prefix, std::string_view suffix,
    std::span<const std::byte> data);

// Renames `from` to `to`, replacing any file there, and makes the rename durable.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zelmor::bridge
