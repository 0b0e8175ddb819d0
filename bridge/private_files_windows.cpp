#include "private_files.hpp"

#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <random>
#include <string>

namespace zelmor::bridge {

namespace fs = std::filesystem;

namespace {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  bool close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

std::wstring uniquePart() {
  std::random_device random;
  wchar_t text[17];
  swprintf(text, 17, L"%08x%08x", random(), random());
  return text;
}

}  // namespace

std::optional<fs::path> userCacheDirectory() {
  PWSTR folder = nullptr;
  std::optional<fs::path> result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)) && folder &&
      folder[0] != L'\0') {
    result = fs::path(folder);
  }
  CoTaskMemFree(folder);
  return result;
}

bool createPrivateDirectories(const fs::path& directory) {
  // Folders below the local application data folder inherit its access list, which grants the
  // user (and the system) only: the Windows form of 0700.
  std::error_code ec;
  fs::create_directories(directory, ec);
  return fs::is_directory(directory, ec);
}

std::optional<fs::path> writePrivateTemporaryFile(const fs::path& directory,
                                                  std::string_view prefix, std::string_view suffix,
                                                  std::span<const std::byte> data) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const fs::path path = directory / (fs::path(std::string(prefix)).wstring() + uniquePart() +
                                       fs::path(std::string(suffix)).wstring());
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return std::nullopt;
    }
    bool ok = true;
    std::size_t written = 0;
    while (ok && written < data.size()) {
      const DWORD chunk =
          static_cast<DWORD>(std::min<std::size_t>(data.size() - written, 1u << 20));
      DWORD n = 0;
      ok = WriteFile(file.get(), data.data() + written, chunk, &n, nullptr) != 0 && n > 0;
      written += n;
    }
    ok = ok && FlushFileBuffers(file.get()) != 0;
    ok = file.close() && ok;
    if (!ok) {
      DeleteFileW(path.c_str());
      return std::nullopt;
    }
    return path;
  }
  return std::nullopt;
}

bool replaceFile(const fs::path& from, const fs::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace zelmor::bridge
