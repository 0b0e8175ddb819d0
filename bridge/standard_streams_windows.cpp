#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "standard_error.hpp"

namespace zelmor::bridge {

void discardStandardError() {
  const int null = ::_open("NUL", _O_WRONLY);
  if (null < 0) return;
  ::_dup2(null, 2);
  ::_close(null);
  const HANDLE device =
      ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device != INVALID_HANDLE_VALUE) ::SetStdHandle(STD_ERROR_HANDLE, device);
}

}  // namespace zelmor::bridge
