#include "iran_routing_data.hpp"

#include "error_codes.hpp"
#include "iran_routing_builtin.hpp"
#include "private_files.hpp"

#include <openssl/evp.h>

#include <array>
#include <mutex>

namespace zelmor::bridge {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMinAddressEntries = 1500;
constexpr std::size_t kMaxAddressEntries = 3000;
constexpr std::string_view kFileName = "iran.dat";
// Anything larger than this on disk is not ours; reading stops there.
constexpr std::size_t kMaxCachedSize = 64u * 1024 * 1024;

std::optional<std::string> sha256Hex(std::span<const std::byte> data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// True when `path` is a private file of ours, not larger than the limit, whose SHA-256 is
// `digest`. A file of any other owner or mode is not trusted, whatever it holds, and gets replaced.
bool holdsDigest(const fs::path& path, std::string_view digest) {
  const auto bytes = readPrivateFile(path, kMaxCachedSize + 1, FileOwner::process);
  return bytes && bytes->size() <= kMaxCachedSize && sha256Hex(*bytes) == digest;
}

IranRoutingData failure(std::string_view code) {
  return {{}, {}, std::string(code)};
}

}  // namespace

std::optional<std::vector<std::string>> iranAddressEntries(std::string_view text) {
  std::vector<std::string> entries;
  std::size_t position = 0;
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  while (true) {
    const auto start = text.find_first_not_of(kSpace, position);
    if (start == std::string_view::npos) break;
    const auto end = text.find_first_of(kSpace, start);
    entries.emplace_back(text.substr(start, end - start));
    if (entries.size() > kMaxAddressEntries || end == std::string_view::npos) break;
    position = end;
  }
  if (entries.size() < kMinAddressEntries || entries.size() > kMaxAddressEntries) {
    return std::nullopt;
  }
  return entries;
}

IranRoutingData computeIranRoutingData(const IranRoutingSources& sources) {
  if (sha256Hex(sources.domainList) != sources.expectedDigest) {
    return failure(codes::kIranRoutingDataInvalid);
  }
  auto entries = iranAddressEntries(sources.addressText);
  if (!entries) return failure(codes::kIranRoutingDataInvalid);
  if (!sources.cacheFolder || sources.cacheFolder->empty()) {
    return failure(codes::kIranRoutingDataUnavailable);
  }

  const fs::path inside = fs::path("Zelmor") / "routing" / std::string(sources.expectedDigest);
  const fs::path directory = *sources.cacheFolder / inside;
  if (!createPrivateDirectories(*sources.cacheFolder, inside)) {
    return failure(codes::kIranRoutingDataUnavailable);
  }
  const fs::path target = directory / kFileName;
  // UTF-8 whatever the platform: on Windows the folder often holds a user name that the
  // local code page cannot spell, and the path travels on inside JSON.
  const std::u8string utf8 = directory.u8string();
  IranRoutingData found{std::string(utf8.begin(), utf8.end()), std::move(*entries), std::nullopt};
  if (holdsDigest(target, sources.expectedDigest)) return found;

  const auto temporary = writePrivateTemporaryFile(directory, "iran-", ".dat", sources.domainList);
  if (!temporary) return failure(codes::kIranRoutingDataUnavailable);
  if (replaceFile(*temporary, target)) return found;
  // Another bridge process may have just put the same file in place.
  std::error_code ec;
  fs::remove(*temporary, ec);
  if (holdsDigest(target, sources.expectedDigest)) return found;
  return failure(codes::kIranRoutingDataUnavailable);
}

const IranRoutingData& iranRoutingData() {
  // The one process-wide cache this feature needs: a function-local static is initialized once,
  // and concurrent first callers wait for that initialization.
  static const IranRoutingData data = computeIranRoutingData({
      builtin::iranDomainList(),
      builtin::iranDomainListDigest(),
      builtin::iranAddressText(),
      userCacheDirectory(),
  });
  return data;
}

}  // namespace zelmor::bridge
