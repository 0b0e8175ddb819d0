#include <windows.h>

#include <shellapi.h>

#include <string>

#include "bridge_launch.hpp"

namespace zelmor {

namespace {

// One command-line argument quoted the way CommandLineToArgvW reads it back: backslashes are
// literal except before a quote, where they are doubled.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

std::filesystem::path bridgeExecutableName() {
  return L"zelmor-desktop-bridge.exe";
}

BridgeLaunch launchBridgeProcess(const std::filesystem::path& bridge,
                                 const std::filesystem::path& bootstrap) {
  // The tunnel adapter and the routing table need administrator rights: "runas" asks for them
  // through the system's consent dialog (or starts elevated at once when the client already is).
  const std::wstring file = bridge.wstring();
  const std::wstring parameters = L"--serve " + quoted(bootstrap.wstring());
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = nullptr;
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) {
    // Declining the consent dialog is the user withholding the rights a tunnel needs.
    if (GetLastError() == ERROR_CANCELLED) return {0, "TUN_PERMISSION_DENIED"};
    return {0, "DESKTOP_HELPER_UNAVAILABLE"};
  }
  BridgeLaunch launched;
  if (info.hProcess) {
    launched.pid = static_cast<std::int64_t>(GetProcessId(info.hProcess));
    CloseHandle(info.hProcess);
  }
  return launched;
}

}  // namespace zelmor
