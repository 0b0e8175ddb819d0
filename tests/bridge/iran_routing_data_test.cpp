/*
 * Tests the domestic routing data: iranAddressEntries with its bounds on the number of entries,
 * computeIranRoutingData placing a verified domain-list file in a cache folder named by its
 * digest, and the built-in data behind the process-wide iranRoutingData. The fixture gives each
 * test a small byte string, its lower-case SHA-256 hex digest, 1500 address blocks and a fresh
 * temporary folder, so the expected file is <cache>/Zelmor/routing/<digest>/iran.dat. After each
 * call the tests inspect the file system: file content, POSIX permission bits, inode and
 * timestamps, and any files left next to iran.dat. The built-in tests compare the embedded lists
 * with the text files in ZELMOR_DOMESTIC_DATA_DIR.
 */
#include "iran_routing_data.hpp"
#include "geodata/domain_list_file.hpp"
#include "iran_routing_builtin.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zelmor::bridge {
namespace {

namespace fs = std::filesystem;

// The digest as lower-case hex, two characters per byte, so a SHA-256 digest gives 64 characters;
// the test at 690 shows that the digest is compared with case.
std::string sha256Hex(std::span<const std::byte> data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  // size receives the number of digest bytes actually written, 32 for SHA-256.
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned i = 0; i < size; ++i) {
    // hex has room for two hex characters and the terminating NUL.
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

// `count` distinct address blocks separated by varied white space.
std::string addressText(std::size_t count) {
  // Cycled so that every kind of white space, including CRLF and runs of several characters,
  // appears between entries.
  static constexpr std::string_view kSeparators[] = {"\n", " ", "\t", "\r\n", "  \n"};
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24";
    // A separator also follows the last block, so trailing white space is covered too.
    text += kSeparators[i % std::size(kSeparators)];
  }
  return text;
}

std::vector<std::byte> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this a variable definition rather than a function declaration.
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

void writeAll(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

unsigned mode(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  // Masking with 07777 keeps the permission and special bits and drops the file-type bits, so a
  // folder compares equal to 0700.
  return status.st_mode & 07777;
}

class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    path_ = fs::temp_directory_path() /
            ("zelmor-iran-test-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Exactly 1500 to 3000 entries are accepted, and the entries keep their input order.
TEST(IranRoutingData, AddressEntryCountMustBeWithinBounds) {
  struct Case {
    std::size_t count;
    bool valid;
  };
  for (const Case& c : {Case{0, false}, Case{1, false}, Case{1499, false}, Case{1500, true},
                        Case{2381, true}, Case{3000, true}, Case{3001, false}, Case{6000, false}}) {
    const std::string text = addressText(c.count);
    const auto entries = iranAddressEntries(text);
    ASSERT_EQ(entries.has_value(), c.valid) << c.count;
    if (!entries) continue;
    ASSERT_EQ(entries->size(), c.count);
    EXPECT_EQ(entries->front(), "10.0.0.0/24");
    EXPECT_EQ(entries->back(), "10." + std::to_string((c.count - 1) / 256) + "." +
                                   std::to_string((c.count - 1) % 256) + ".0/24");
  }
}

// A small, self-consistent data set in a private cache folder per test.
class IranRoutingCache : public ::testing::Test {
 protected:
  // The digest is computed from data_ here, so the sources agree with each other whatever bytes
  // data_ holds.
  IranRoutingCache()
      : data_{std::byte{'Z'}, std::byte{'D'}, std::byte{'L'}, std::byte{'F'}, std::byte{7}},
        digest_(sha256Hex(data_)),
        addresses_(addressText(1500)) {}

  // Data, its digest, address text and cache folder, the order that computeIranRoutingData's
  // sources take.
  IranRoutingSources sources() const { return {data_, digest_, addresses_, cache_.path()}; }
  fs::path directory() const { return cache_.path() / "Zelmor" / "routing" / digest_; }
  fs::path file() const { return directory() / "iran.dat"; }
  // Anything beside iran.dat in the digest folder counts as left behind, such as a temporary file
  // from a write.
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(directory())) {
      if (entry.path().filename() != "iran.dat") out.push_back(entry.path());
    }
    return out;
  }

  std::vector<std::byte> data_;
  std::string digest_;
  std::string addresses_;
  TempDir cache_;
};

// Both the Zelmor folder and the digest folder end up 0700, and the file 0600.
TEST_F(IranRoutingCache, PlacesAPrivateVerifiedCopy) {
  const IranRoutingData result = computeIranRoutingData(sources());
  ASSERT_EQ(result.error, std::nullopt);
  EXPECT_EQ(result.assetDirectory, directory().string());
  EXPECT_EQ(result.addressEntries.size(), 1500u);
  EXPECT_EQ(readAll(file()), data_);
  EXPECT_EQ(mode(directory()), 0700u);
  EXPECT_EQ(mode(cache_.path() / "Zelmor"), 0700u);
  EXPECT_EQ(mode(file()), 0600u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(IranRoutingCache, LeavesTheRightFileUntouched) {
  fs::create_directories(directory());
  writeAll(file(), std::string_view(reinterpret_cast<const char*>(data_.data()), data_.size()));
  // Only a private file of ours counts as the right file.
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
  // The timestamps are moved 48 hours back, so any rewrite or permission change would show in
  // mtime or ctime.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(file(), old);
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);

  const IranRoutingData result = computeIranRoutingData(sources());
  ASSERT_EQ(result.error, std::nullopt);
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  // An equal inode, mtime and ctime means the file was neither replaced, rewritten nor had its
  // mode changed.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
}

// Empty, truncated, extended and unrelated contents are all replaced by the right bytes with mode
// 0600 and no leftovers.
TEST_F(IranRoutingCache, ReplacesOtherContents) {
  const std::string good(reinterpret_cast<const char*>(data_.data()), data_.size());
  for (const std::string& other :
       {std::string(), good.substr(0, 3), good + "x", std::string("junk")}) {
    fs::create_directories(directory());
    writeAll(file(), other);
    // The others_read bit gives each stale file a wrong mode as well as wrong contents.
    fs::permissions(file(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    const IranRoutingData result = computeIranRoutingData(sources());
    ASSERT_EQ(result.error, std::nullopt) << other.size();
    EXPECT_EQ(readAll(file()), data_) << other.size();
    EXPECT_EQ(mode(file()), 0600u);
    EXPECT_TRUE(leftovers().empty());
  }
}

// A digest that is not data_'s exact lower-case digest, or an address count out of bounds, is
// refused before anything is created under the cache folder.
TEST_F(IranRoutingCache, RefusesDataThatDoesNotVerify) {
  struct Case {
    const char* name;
    std::string digest;
    std::string addresses;
  };
  const std::vector<Case> cases = {
      {"digest of other data", std::string(64, '0'), addressText(1500)},
      {"digest in upper case",
       [&] {
         std::string upper = digest_;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }(),
       addressText(1500)},
      {"too few addresses", digest_, addressText(1499)},
      {"too many addresses", digest_, addressText(3001)},
  };
  for (const Case& c : cases) {
    const IranRoutingData result =
        computeIranRoutingData({data_, c.digest, c.addresses, cache_.path()});
    EXPECT_EQ(result.error, "IRAN_ROUTING_DATA_INVALID") << c.name;
    EXPECT_TRUE(result.assetDirectory.empty()) << c.name;
    EXPECT_FALSE(fs::exists(cache_.path() / "Zelmor")) << c.name;
  }
}

TEST_F(IranRoutingCache, ReportsAFolderItCannotUse) {
  // A regular file where a folder would have to be created makes the third case fail on the path.
  writeAll(cache_.path() / "blocker", "a file where a folder is needed");
  struct Case {
    const char* name;
    std::optional<fs::path> folder;
  };
  const std::vector<Case> cases = {
      {"no cache folder", std::nullopt},
      {"empty cache folder", fs::path()},
      {"a file in the way", cache_.path() / "blocker" / "cache"},
  };
  for (const Case& c : cases) {
    // The address text is valid here, yet a failed result still comes back with no entries.
    const IranRoutingData result = computeIranRoutingData({data_, digest_, addresses_, c.folder});
    EXPECT_EQ(result.error, "IRAN_ROUTING_DATA_UNAVAILABLE") << c.name;
    EXPECT_TRUE(result.addressEntries.empty()) << c.name;
  }
}

TEST_F(IranRoutingCache, ReportsATargetItCannotReplaceAndLeavesNoTemporaryFile) {
  // A non-empty folder at the target path keeps iran.dat from being put in place, and the
  // temporary copy must be removed anyway.
  fs::create_directories(file() / "occupied");
  const IranRoutingData result = computeIranRoutingData(sources());
  EXPECT_EQ(result.error, "IRAN_ROUTING_DATA_UNAVAILABLE");
  EXPECT_EQ(leftovers(), std::vector<fs::path>{});
}

TEST_F(IranRoutingCache, LeavesOtherBuildsAlone) {
  // A sibling folder under another digest, which the call must leave as it is.
  const fs::path other = cache_.path() / "Zelmor" / "routing" / std::string(64, 'a') / "iran.dat";
  fs::create_directories(other.parent_path());
  writeAll(other, "another build's data");
  ASSERT_EQ(computeIranRoutingData(sources()).error, std::nullopt);
  std::ifstream in(other);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "another build's data");
}

// Bridge processes of one user share the folder; racing writers must all succeed and leave one
// complete file.
TEST_F(IranRoutingCache, ConcurrentWritersAllSucceed) {
  // Each thread writes only to its own element, so the results need no lock.
  std::vector<IranRoutingData> results(6);
  {
    // The inner block makes the jthreads join before the results are checked.
    std::vector<std::jthread> writers;
    for (auto& result : results) {
      writers.emplace_back([&] { result = computeIranRoutingData(sources()); });
    }
  }
  for (const auto& result : results) EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(readAll(file()), data_);
  EXPECT_TRUE(leftovers().empty());
}

// The names of a source file as rules see them: lower case, without the port that some web
// addresses carry ("host:8080") and without the root dot of a fully qualified name.
std::set<std::string> sourceDomains(const char* file) {
  // Reads white-space-separated tokens from the data folder fixed at build time.
  std::ifstream in(fs::path(ZELMOR_DOMESTIC_DATA_DIR) / file);
  std::set<std::string> out;
  for (std::string line; in >> line;) {
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Everything from the first colon on is dropped, so "host:8080" becomes "host".
    if (const auto colon = line.find(':'); colon != std::string::npos) line.erase(colon);
    if (line.back() == '.') line.pop_back();
    out.insert(line);
  }
  return out;
}

// The built-in bytes match their digest and hold six lists; ALL is the union of TLD-IR, IR and
// OTHER, which leaves PROXY out of it.
TEST(IranRoutingBuiltin, DomainListFileHoldsTheSourceLists) {
  const auto bytes = builtin::iranDomainList();
  EXPECT_EQ(sha256Hex(bytes), builtin::iranDomainListDigest());
  const auto file =
      engine::geodata::DomainListFile::parse(std::vector<std::byte>(bytes.begin(), bytes.end()));
  EXPECT_EQ(file.names(),
            (std::vector<std::string>{"ADS", "ALL", "IR", "OTHER", "PROXY", "TLD-IR"}));

  // A missing list records a failure and yields an empty set, so the comparisons that follow still
  // run.
  auto names = [&](const char* list) {
    std::set<std::string> out;
    const auto entries = file.list(list);
    if (!entries) {
      ADD_FAILURE() << list;
      return out;
    }
    for (const auto& entry : *entries) {
      EXPECT_EQ(entry.type, engine::geodata::EntryType::domain);
      out.insert(entry.value);
    }
    return out;
  };
  const auto tlds = sourceDomains("tld-ir.txt");
  const auto hosted = sourceDomains("ir-hosted.txt");
  const auto other = sourceDomains("other-direct.txt");
  EXPECT_EQ(names("TLD-IR"), tlds);
  EXPECT_EQ(names("IR"), hosted);
  EXPECT_EQ(names("OTHER"), other);
  EXPECT_EQ(names("PROXY"), sourceDomains("proxy-exceptions.txt"));
  EXPECT_TRUE(names("ADS").empty());
  std::set<std::string> all = tlds;
  all.insert(hosted.begin(), hosted.end());
  all.insert(other.begin(), other.end());
  EXPECT_EQ(names("ALL"), all);
}

// The one test of the process-wide result: the real built-in data into a cache folder chosen
// through the environment, computed once.
TEST(IranRoutingBuiltin, ProcessResultUsesTheUsersCacheFolderOnce) {
  TempDir cache;
  // Set before the first call of iranRoutingData, since its result is computed once per process.
  ASSERT_EQ(::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1), 0);
  const IranRoutingData& first = iranRoutingData();
  ASSERT_EQ(first.error, std::nullopt);
  const fs::path directory =
      cache.path() / "Zelmor" / "routing" / std::string(builtin::iranDomainListDigest());
  EXPECT_EQ(first.assetDirectory, directory.string());
  const auto bytes = builtin::iranDomainList();
  EXPECT_EQ(readAll(directory / "iran.dat"), std::vector<std::byte>(bytes.begin(), bytes.end()));

  std::ifstream source(fs::path(ZELMOR_DOMESTIC_DATA_DIR) / "ir-cidr.txt");
  std::vector<std::string> lines;
  for (std::string line; source >> line;) lines.push_back(line);
  // The address entries match ir-cidr.txt token by token, in order.
  EXPECT_EQ(first.addressEntries, lines);

  // Deleting the folder shows that the second call reuses the first result instead of writing the
  // file again.
  fs::remove_all(cache.path() / "Zelmor");
  const IranRoutingData& again = iranRoutingData();
  // Both calls return a reference to the same object.
  EXPECT_EQ(&again, &first);
  EXPECT_FALSE(fs::exists(directory)) << "a later call must not redo the work";
}

}  // namespace
}  // namespace zelmor::bridge
