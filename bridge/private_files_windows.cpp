#include "private_files.hpp"

#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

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

// The Windows form of 0700 and 0600: an access list that grants full control to the user running
// the bridge and to the system only, protected from the entries the parent folder would pass
// down, and inherited by what is later created inside. Explicit rather than left to inheritance,
// so that a file is private wherever its folder is.
class PrivateAccess {
 public:
  PrivateAccess() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    const bool known =
        size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0;
    CloseHandle(token);
    if (!known) return;
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) return;
    const std::wstring rules = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")(A;OICI;FA;;;SY)";
    LocalFree(sid);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1,
                                                              &descriptor_, nullptr)) {
      descriptor_ = nullptr;
    }
  }
  ~PrivateAccess() { LocalFree(descriptor_); }
  PrivateAccess(const PrivateAccess&) = delete;
  PrivateAccess& operator=(const PrivateAccess&) = delete;

  // None when the user could not be named: nothing is then created rather than something that
  // others might read.
  SECURITY_ATTRIBUTES* attributes() {
    if (descriptor_ == nullptr) return nullptr;
    attributes_ = {sizeof(attributes_), descriptor_, FALSE};
    return &attributes_;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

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
  PrivateAccess access;
  if (access.attributes() == nullptr) return false;
  // The missing folders, outermost first; folders that exist are left as they are.
  std::error_code ec;
  std::vector<fs::path> missing;
  for (fs::path at = directory; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!CreateDirectoryW(it->c_str(), access.attributes()) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
  }
  return fs::is_directory(directory, ec);
}

std::optional<fs::path> writePrivateTemporaryFile(const fs::path& directory,
                                                  std::string_view prefix, std::string_view suffix,
                                                  std::span<const std::byte> data) {
  PrivateAccess access;
  if (access.attributes() == nullptr) return std::nullopt;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const fs::path path = directory / (fs::path(std::string(prefix)).wstring() + uniquePart() +
                                       fs::path(std::string(suffix)).wstring());
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, access.attributes(), CREATE_NEW,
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
