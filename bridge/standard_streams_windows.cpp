/*
 * Sets binary mode on standard input and output, then sends standard error to NUL at both levels:
 * the C runtime's descriptor 2 and the Win32 standard error handle, each skipped if NUL cannot be
 * opened.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "standard_streams.hpp"

namespace zelmor::bridge {

void prepareStandardStreams() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  const int null = ::_open("NUL", _O_WRONLY);
  if (null >= 0) {
    ::_dup2(null, 2);
    ::_close(null);
  }
  const HANDLE device =
      ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device != INVALID_HANDLE_VALUE) ::SetStdHandle(STD_ERROR_HANDLE, device);
}

}  // namespace zelmor::bridge
