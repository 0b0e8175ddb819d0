/*
 * Registers the zelmor URL scheme under the current user's registry classes, so no administrator
 * rights are needed; each key is opened through a small wrapper that closes it when it is
 * destroyed.
 */
#include <windows.h>

#include <string>

#include "core/actions/url_scheme_registration.hpp"

namespace zelmor {

namespace {

class RegistryKey {
 public:
  // Creates the key, or opens it if it exists; on failure key_ stays null and every later set
  // returns false, so an error shows up at the first write.
  explicit RegistryKey(const std::wstring& path) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
    }
  }
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool set(const wchar_t* name, const std::wstring& value) {
    if (!key_) return false;
    // REG_SZ sizes count bytes including the terminating null: a 5-character value takes (5+1)*2 =
    // 12 bytes.
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          bytes) == ERROR_SUCCESS;
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::string urlSchemeDesktopEntry(const std::filesystem::path&) {
  return {};
}

bool registerUrlScheme(const std::filesystem::path& executable) {
  const std::wstring path = executable.wstring();
  // A quote inside the path would end the quoted program name early.
  if (path.empty() || path.find(L'"') != std::wstring::npos) return false;
  RegistryKey scheme(L"Software\\Classes\\zelmor");
  RegistryKey command(L"Software\\Classes\\zelmor\\shell\\open\\command");
  return scheme.set(nullptr, L"URL:Zelmor") && scheme.set(L"URL Protocol", L"") &&
         command.set(nullptr, L"\"" + path + L"\" \"%1\"");
}

}  // namespace zelmor
