#include "private_files.hpp"

#include <aclapi.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <memory>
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

// The user of this process's token. An elevated process keeps its user; what it creates is
// owned by the administrators group by default.
std::vector<std::byte> tokenUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  Handle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  return buffer;
}

PSID userSid(std::vector<std::byte>& token) {
  return reinterpret_cast<TOKEN_USER*>(token.data())->User.Sid;
}

struct SecurityDescriptorFree {
  void operator()(void* descriptor) const { LocalFree(descriptor); }
};

// Owner and access list of an open file or folder: owned by the user (or, for what this process
// created itself, by the administrators), and when `privateAccess`, granting access to no one
// but the user, SYSTEM and the administrators: the Windows form of 0600 and 0700.
bool ownedAndPrivate(HANDLE handle, FileOwner owner, bool privateAccess) {
  auto token = tokenUser();
  if (token.empty()) return false;
  const PSID user = userSid(token);
  PSID fileOwner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &fileOwner, nullptr,
                      &dacl, nullptr, &raw) != ERROR_SUCCESS) {
    return false;
  }
  const std::unique_ptr<void, SecurityDescriptorFree> descriptor(raw);
  const bool ownerOk =
      EqualSid(fileOwner, user) ||
      (owner == FileOwner::process && IsWellKnownSid(fileOwner, WinBuiltinAdministratorsSid));
  if (!ownerOk) return false;
  if (!privateAccess) return true;
  // A missing access list grants everyone everything.
  if (dacl == nullptr) return false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return false;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    // Object and callback forms are never written for files of ours; refuse what we do not read.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const PSID grantee = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
    if (!EqualSid(grantee, user) && !IsWellKnownSid(grantee, WinLocalSystemSid) &&
        !IsWellKnownSid(grantee, WinBuiltinAdministratorsSid)) {
      return false;
    }
  }
  return true;
}

// Opens `path` itself, never what a reparse point (symbolic link, junction) there leads to, and
// refuses it when it is one or when its kind is not the wanted one.
HANDLE openWithoutFollowing(const fs::path& path, bool folder) {
  const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT | (folder ? FILE_FLAG_BACKUP_SEMANTICS : 0);
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return handle;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder ||
      (!folder && GetFileType(handle) != FILE_TYPE_DISK)) {
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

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

bool createPrivateDirectories(const fs::path& base, const fs::path& inside) {
  // Folders below the local application data folder inherit its access list, which grants the
  // user (and the system) only: the Windows form of 0700.
  std::error_code ec;
  fs::create_directories(base, ec);
  if (!fs::is_directory(base, ec)) return false;
  fs::path path = base;
  // Each checked folder stays open, without delete sharing, until the deepest is checked, so none
  // can be renamed away and replaced by a junction in between.
  std::vector<std::unique_ptr<Handle>> checked;
  for (const fs::path& part : inside.relative_path()) {
    if (part == "." || part == "..") return false;
    path /= part;
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
    checked.push_back(std::make_unique<Handle>(openWithoutFollowing(path, true)));
    const HANDLE folder = checked.back()->get();
    if (folder == INVALID_HANDLE_VALUE) return false;
    if (!ownedAndPrivate(folder, FileOwner::process, false)) return false;
  }
  return true;
}

std::optional<std::vector<std::byte>> readPrivateFile(const fs::path& path, std::size_t limit,
                                                      FileOwner owner) {
  Handle file(openWithoutFollowing(path, false));
  if (file.get() == INVALID_HANDLE_VALUE || !ownedAndPrivate(file.get(), owner, true)) {
    return std::nullopt;
  }
  std::vector<std::byte> bytes;
  std::size_t filled = 0;
  while (filled < limit) {
    bytes.resize(std::min(limit, filled + 65536));
    DWORD n = 0;
    if (!ReadFile(file.get(), bytes.data() + filled, static_cast<DWORD>(bytes.size() - filled), &n,
                  nullptr)) {
      return std::nullopt;
    }
    if (n == 0) break;
    filled += n;
  }
  bytes.resize(filled);
  return bytes;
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
