// What the bridge reads and writes on disk when it may run with raised rights: links, other
// users' files and files others may read are never trusted.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bootstrap_file.hpp"
#include "iran_routing_data.hpp"
#include "support/temp_dir.hpp"

namespace zelmor::bridge {
namespace {

namespace fs = std::filesystem;

// Another account than the test's own (root in CI): "nobody".
constexpr uid_t kOtherUser = 65534;

// The temporary stream is closed at the end of its statement, so the text is on disk before the
// mode is set. permissions replaces the bits, so the umask at creation does not decide the final
// mode.
void writeFile(const fs::path& path, std::string_view text, fs::perms mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  fs::permissions(path, mode);
}

// Mode 0600, owner read and write only; among the cases below, it is the only mode a bootstrap
// file is accepted with.
constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;

struct BootstrapCase {
  std::string name;
  // Puts something at `path` inside the test's folder `dir`.
  void (*place)(const fs::path& dir, const fs::path& path, const std::string& text);
  // Whether readBootstrapFile must return a value for whatever place leaves at the path.
  bool accepted;
};

class BootstrapFileFrom : public testing::TestWithParam<BootstrapCase> {};

TEST_P(BootstrapFileFrom, IsReadOnlyWhenPrivateToTheInvokingUser) {
  const BootstrapCase& c = GetParam();
  // Cases whose name contains Other need chown to another account, which only root may do, so
  // without root they are skipped rather than failed.
  if (::geteuid() != 0 && std::string(c.name).find("Other") != std::string::npos) {
    GTEST_SKIP() << "giving a file to another user needs root";
  }
  test::TempDir dir;
  const std::string text = R"({"port": 5000, "token": ")" + std::string(64, 'a') + R"("})";
  const fs::path path = dir / "bootstrap.json";
  c.place(dir.path(), path, text);
  const auto bootstrap = readBootstrapFile(path);
  // The port check on an accepted read shows the JSON was actually decoded, not just the file
  // admitted.
  EXPECT_EQ(bootstrap.has_value(), c.accepted);
  if (bootstrap) {
    EXPECT_EQ(bootstrap->port, 5000);
  }
}

// Only the private regular file owned by the test's user is accepted. Group or other read bits, a
// missing owner write bit, a symbolic link even to a private file, another owner, a FIFO or a
// folder each refuse the read. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Files, BootstrapFileFrom,
    testing::Values(
        BootstrapCase{"PrivateFile",
                      [](const fs::path&, const fs::path& path, const std::string& text) {
                        writeFile(path, text, kPrivate);
                      },
                      true},
        BootstrapCase{"ReadableByOthers",
                      [](const fs::path&, const fs::path& path, const std::string& text) {
                        writeFile(path, text, kPrivate | fs::perms::others_read);
                      },
                      false},
        BootstrapCase{"ReadableByTheGroup",
                      [](const fs::path&, const fs::path& path, const std::string& text) {
                        writeFile(path, text, kPrivate | fs::perms::group_read);
                      },
                      false},
        BootstrapCase{"OwnerCannotWrite",
                      [](const fs::path&, const fs::path& path, const std::string& text) {
                        writeFile(path, text, fs::perms::owner_read);
                      },
                      false},
        BootstrapCase{"LinkToAPrivateFile",
                      [](const fs::path& dir, const fs::path& path, const std::string& text) {
                        writeFile(dir / "real.json", text, kPrivate);
                        // The path read is the link itself and its target is a valid private file,
                        // so the refusal can only come from not following links.
                        fs::create_symlink(dir / "real.json", path);
                      },
                      false},
        BootstrapCase{"OtherUsersFile",
                      [](const fs::path&, const fs::path& path, const std::string& text) {
                        writeFile(path, text, kPrivate);
                        ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
                      },
                      false},
        BootstrapCase{"Fifo",
                      [](const fs::path&, const fs::path& path, const std::string&) {
                        // Opening a FIFO for reading with no writer blocks, so this case also
                        // shows that the read does not wait on it.
                        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                      },
                      false},
        BootstrapCase{"Folder",
                      [](const fs::path&, const fs::path& path, const std::string&) {
                        // A folder with mode 0600 and no execute bit, placed under the file name
                        // the reader expects.
                        fs::create_directory(path);
                        fs::permissions(path, kPrivate);
                      },
                      false}),
    [](const auto& info) { return info.param.name; });

// Returns the SHA-256 digest as lowercase hex, high nibble first and two characters per byte, so a
// 32-byte digest gives 64 characters. The cache tests use it as the digest handed over with data_
// and as the name of the file's folder.
std::string sha256Hex(std::span<const std::byte> data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string addressText() {
  std::string text;
  for (int i = 0; i < 1500; ++i) {
    text += "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".0/24\n";
  }
  return text;
}

// Reads the whole file as bytes, or returns an empty string if it cannot be opened.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The cache below the user's folder, where someone else may have put links or folders first.
class CacheFolderFound : public testing::Test {
 protected:
  // Each call runs the full computation over the same data, digest, addresses and cache root, so a
  // second call meets whatever the first left on disk.
  IranRoutingData compute() {
    return computeIranRoutingData({data_, sha256Hex(data_), addresses_, cache_.path()});
  }
  fs::path ours() const { return cache_ / "Zelmor"; }
  // The expected file sits under our folder, then routing, then a folder named by the data's
  // digest.
  fs::path file() const { return ours() / "routing" / sha256Hex(data_) / "iran.dat"; }
  // lstat reports a link's own mode rather than its target's. The 07777 mask keeps the permission,
  // setuid, setgid and sticky bits and drops the file type.
  unsigned mode(const fs::path& path) const {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
  }

  std::vector<std::byte> data_{std::byte{'Z'}, std::byte{'D'}, std::byte{'L'}, std::byte{'F'}};
  std::string addresses_ = addressText();
  test::TempDir cache_;
  // The folder that the planted links point into; if it stays empty, nothing was written through a
  // link.
  test::TempDir elsewhere_;
};

TEST_F(CacheFolderFound, ALinkInPlaceOfOurFolderIsNotFollowed) {
  fs::create_symlink(elsewhere_.path(), ours());
  EXPECT_EQ(compute().error, "IRAN_ROUTING_DATA_UNAVAILABLE");
  EXPECT_TRUE(fs::is_empty(elsewhere_.path()));
}

TEST_F(CacheFolderFound, ALinkDeeperDownIsNotFollowed) {
  fs::create_directory(ours());
  fs::create_symlink(elsewhere_.path(), ours() / "routing");
  EXPECT_EQ(compute().error, "IRAN_ROUTING_DATA_UNAVAILABLE");
  EXPECT_TRUE(fs::is_empty(elsewhere_.path()));
}

TEST_F(CacheFolderFound, AnotherUsersFolderIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  fs::create_directory(ours());
  ASSERT_EQ(::chown(ours().c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(compute().error, "IRAN_ROUTING_DATA_UNAVAILABLE");
  // No routing folder below the other user's folder shows the computation stopped before creating
  // anything inside it.
  EXPECT_FALSE(fs::exists(ours() / "routing"));
}

TEST_F(CacheFolderFound, OurFolderWithAWiderModeIsNarrowed) {
  fs::create_directory(ours());
  // all gives mode 0777; afterwards the folder must be narrowed to 0700, and the file written
  // inside it must be 0600.
  fs::permissions(ours(), fs::perms::all);
  ASSERT_EQ(compute().error, std::nullopt);
  EXPECT_EQ(mode(ours()), 0700u);
  EXPECT_EQ(mode(file()), 0600u);
}

TEST_F(CacheFolderFound, ALinkToTheRightDataIsReplacedByAPrivateCopy) {
  const std::string good(reinterpret_cast<const char*>(data_.data()), data_.size());
  const fs::path decoy = elsewhere_ / "iran.dat";
  writeFile(decoy, good, kPrivate);
  // The first run writes the real file, which is then swapped for a link to a private file with
  // the same bytes, so only the link itself can cause the replacement.
  ASSERT_EQ(compute().error, std::nullopt);
  fs::remove(file());
  fs::create_symlink(decoy, file());

  ASSERT_EQ(compute().error, std::nullopt);
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_EQ(mode(file()), 0600u);
  EXPECT_EQ(readText(file()), good);
}

TEST_F(CacheFolderFound, TheRightDataOthersMayWriteIsReplaced) {
  const std::string good(reinterpret_cast<const char*>(data_.data()), data_.size());
  ASSERT_EQ(compute().error, std::nullopt);
  // Adds the other-write bit to a file with correct content. A new inode afterwards shows the file
  // was written anew, not just set back to 0600 in place.
  fs::permissions(file(), kPrivate | fs::perms::others_write);
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);

  ASSERT_EQ(compute().error, std::nullopt);
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(mode(file()), 0600u);
  EXPECT_EQ(readText(file()), good);
}

}  // namespace
}  // namespace zelmor::bridge
