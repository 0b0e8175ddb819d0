#include "private_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

namespace zelmor::bridge {

namespace fs = std::filesystem;

namespace {

// Closes a descriptor on every path out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::string uniquePart() {
  std::random_device random;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", random(), random());
  return text;
}

bool syncDirectory(const fs::path& directory) {
  Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

}  // namespace

std::optional<fs::path> userCacheDirectory() {
  // secure_getenv() answers nothing in a setuid or setgid program, whose environment is its
  // caller's to choose. The XDG base directory rules ignore a relative XDG_CACHE_HOME.
  if (const char* xdg = ::secure_getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') {
    return fs::path(xdg);
  }
  if (const char* home = ::secure_getenv("HOME"); home && home[0] != '\0') {
    return fs::path(home) / ".cache";
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir) / ".cache";
  }
  return std::nullopt;
}

bool createPrivateDirectories(const fs::path& base, const fs::path& inside) {
  // The base is the user's cache folder, named by the user or the account database; reaching it
  // through links is the user's choice. Below it every folder is ours and must stay so.
  fs::path path;
  for (const fs::path& part : base) {
    path /= part;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  auto parent =
      std::make_unique<Descriptor>(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent->get() < 0) return false;
  for (const fs::path& part : inside.relative_path()) {
    if (part == "." || part == "..") return false;
    if (::mkdirat(parent->get(), part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // O_NOFOLLOW refuses a link someone put in place of the folder; O_DIRECTORY anything else.
    auto child = std::make_unique<Descriptor>(
        ::openat(parent->get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (child->get() < 0 || ::fstat(child->get(), &status) != 0) return false;
    if (status.st_uid != ::geteuid()) return false;
    if ((status.st_mode & 07777) != 0700 && ::fchmod(child->get(), 0700) != 0) return false;
    parent = std::move(child);
  }
  return true;
}

std::optional<std::vector<std::byte>> readPrivateFile(const fs::path& path, std::size_t limit,
                                                      FileOwner owner) {
  // O_NONBLOCK keeps a FIFO put in the file's place from stalling the open; the type check
  // below refuses it.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  const uid_t expected = owner == FileOwner::process ? ::geteuid() : ::getuid();
  if (status.st_uid != expected || (status.st_mode & 07777) != 0600) return std::nullopt;
  std::vector<std::byte> bytes;
  bytes.resize(std::min<std::size_t>(limit, static_cast<std::size_t>(status.st_size)));
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      if (bytes.size() >= limit) break;
      // The file grew after fstat; read on in steps up to the limit.
      bytes.resize(std::min(limit, bytes.size() + 65536));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

std::optional<fs::path> writePrivateTemporaryFile(const fs::path& directory,
                                                  std::string_view prefix, std::string_view suffix,
                                                  std::span<const std::byte> data) {
  // A clash of 64 random bits is next to impossible; a few attempts cover it anyway.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const fs::path path = directory / (std::string(prefix) + uniquePart() + std::string(suffix));
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    // The mode given to open() is narrowed by the umask, never widened; fchmod makes it exact.
    bool ok = ::fchmod(fd.get(), 0600) == 0;
    std::size_t written = 0;
    while (ok && written < data.size()) {
      const ssize_t n = ::write(fd.get(), data.data() + written, data.size() - written);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    if (!ok) {
      ::unlink(path.c_str());
      return std::nullopt;
    }
    return path;
  }
  return std::nullopt;
}

bool replaceFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  // The rename itself lives in the directory; without this a crash could bring the old name back.
  syncDirectory(to.parent_path());
  return true;
}

}  // namespace zelmor::bridge
