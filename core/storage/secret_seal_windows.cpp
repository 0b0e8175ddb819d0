/*
 * Seals and unseals secrets with DPAPI for the current user through one helper that wraps the
 * input in a blob, runs the call, then copies, wipes and frees the output.
 */
#include "core/storage/secret_seal.hpp"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <limits>

namespace zelmor {
namespace {

// Both DPAPI calls take a blob in and hand one out that must be freed with LocalFree.
template <typename Call>
std::optional<std::string> transform(std::string_view in, Call call) {
  // Blob sizes are DWORD, so an input longer than a DWORD can count is refused rather than
  // truncated.
  if (in.size() > std::numeric_limits<DWORD>::max()) return std::nullopt;
  DATA_BLOB input{static_cast<DWORD>(in.size()),
                  reinterpret_cast<BYTE*>(const_cast<char*>(in.data()))};
  DATA_BLOB output{0, nullptr};
  if (!call(&input, &output)) return std::nullopt;
  std::string result(reinterpret_cast<const char*>(output.pbData), output.cbData);
  // Wiped before it is freed, since after unsealing this buffer holds the plain secret.
  SecureZeroMemory(output.pbData, output.cbData);
  LocalFree(output.pbData);
  return result;
}

}  // namespace

std::optional<std::string> sealSecret(std::string_view plain) {
  return transform(plain, [](DATA_BLOB* in, DATA_BLOB* out) {
    // CRYPTPROTECT_UI_FORBIDDEN makes DPAPI fail rather than show a prompt, and that failure
    // becomes an empty result.
    return CryptProtectData(in, L"zelmor", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            out) != FALSE;
  });
}

std::optional<std::string> unsealSecret(std::string_view sealed) {
  return transform(sealed, [](DATA_BLOB* in, DATA_BLOB* out) {
    return CryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                              out) != FALSE;
  });
}

}  // namespace zelmor
