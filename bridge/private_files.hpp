#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The few file operations the bridge's per-user cache needs, with the platform's own notion of
// "private to this user" and "on stable storage" (private_files_linux.cpp,
// private_files_windows.cpp).
namespace zelmor::bridge {

// The user's cache folder: on Linux $XDG_CACHE_HOME when it is an absolute path, else
// $HOME/.cache, else the home folder of the account database; on Windows the per-user local
// application data folder. A program that runs with another user's rights than its caller's
// (setuid) ignores the environment, which that caller wrote, and so gets its own user's folder.
// None when no folder can be named.
std::optional<std::filesystem::path> userCacheDirectory();

// Creates `base` and its missing parents when needed, then each folder of `inside` below it,
// without following a link at any of those, each one owned by this process's user and private
// to it (0700; an existing one of ours with a wider mode is narrowed). True when all of them are
// such folders afterwards; false when any is a link, not a folder or another user's.
bool createPrivateDirectories(const std::filesystem::path& base,
                              const std::filesystem::path& inside);

// Whose a private file must be: this process's user (its own cache), or the user who started
// the process (files that user hands it). They differ only for a program running with another
// user's rights (setuid); on Windows both are the user of the process's token.
enum class FileOwner { process, invokingUser };

// The first `limit` bytes of the regular file `path`, opened without following a link, when it
// belongs to `owner` and no one else may read or write it: mode 0600 on Linux; on Windows an
// access list that grants no one but the owner, SYSTEM and the administrators. None otherwise.
std::optional<std::vector<std::byte>> readPrivateFile(const std::filesystem::path& path,
                                                      std::size_t limit, FileOwner owner);

// Creates a new file `prefix` + unique part + `suffix` in `directory` (never an existing one),
// readable and writable only by the user (0600), writes all of `data`, flushes it to stable
// storage and closes it. Returns its path; on failure removes what it created and returns none.
std::optional<std::filesystem::path> writePrivateTemporaryFile(
    const std::filesystem::path& directory, std::string_view prefix, std::string_view suffix,
    std::span<const std::byte> data);

// Renames `from` to `to`, replacing any file there, and makes the rename durable.
bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zelmor::bridge
