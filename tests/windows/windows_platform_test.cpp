// The Windows pieces of the bridge and the engine, linked into a Windows program and run under
// Wine: the IP helper route lookups, interface binding with IP_UNICAST_IF, the ROOT certificate
// store, DPAPI sealing and loading Wintun. Where Wine answers differently from Windows the test
// says so and skips only that part.
#include <winsock2.h>

#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include <zelmor/engine/upstream_interface.hpp>
#include <zelmor/engine/windows_text.hpp>

#include "core/actions/url_scheme_registration.hpp"
#include "core/storage/secret_seal.hpp"
#include "physical_interface.hpp"
#include "private_files.hpp"
#include "transport/interface_binding.hpp"
#include "transport/trusted_roots.hpp"
#include "tun/packet_device.hpp"

namespace zelmor {
namespace {

// True when the program runs under Wine rather than on Windows: ntdll exports wine_get_version.
bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The alias of the interface the system itself would send IPv4 traffic for a public address
// through (a route lookup only: nothing is sent). Empty when there is no such route.
std::string bestInterfaceAlias() {
  sockaddr_in destination{};
  destination.sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.1", &destination.sin_addr);
  DWORD index = 0;
  if (GetBestInterfaceEx(reinterpret_cast<sockaddr*>(&destination), &index) != NO_ERROR) return {};
  NET_LUID luid{};
  if (ConvertInterfaceIndexToLuid(index, &luid) != NO_ERROR) return {};
  wchar_t alias[NDIS_IF_MAX_STRING_SIZE + 1] = {};
  if (ConvertInterfaceLuidToAlias(&luid, alias, NDIS_IF_MAX_STRING_SIZE + 1) != NO_ERROR) return {};
  return engine::utf8_from_wide(alias);
}

class Winsock : public ::testing::Environment {
 public:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};
const auto* const kWinsock = ::testing::AddGlobalTestEnvironment(new Winsock);

TEST(UpstreamInterface, TheRuleOverTheRouteTableAgreesWithTheSystemsBestRoute) {
  const std::string best = bestInterfaceAlias();
  if (best.empty()) GTEST_SKIP() << "this machine has no IPv4 route to a public address";
  const auto rows = engine::system_route_candidates();
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) {
    if (row.prefix_length != 0 || !row.interface_name || !row.up || row.loopback) continue;
    EXPECT_TRUE(row.interface_metric.has_value())
        << *row.interface_name << ": a default route's interface has an IPv4 metric";
  }
  const auto chosen = engine::system_upstream_interface();
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->name, best);
  NET_LUID luid{};
  ASSERT_EQ(ConvertInterfaceIndexToLuid(chosen->index, &luid), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(bridge::physicalInterface(), best) << "probe mode takes the same interface";
  // The tunnel's own adapter is never the way around it.
  const auto around = engine::system_upstream_interface(chosen->index);
  if (around) {
    EXPECT_NE(around->index, chosen->index);
  }
}

TEST(InterfaceBinding, PinsASocketToTheUpstreamInterfaceAndRefusesUnknownNames) {
  const std::string upstream = bestInterfaceAlias();
  if (upstream.empty()) GTEST_SKIP() << "this machine has no IPv4 route to a public address";
  for (const bool ipv6 : {false, true}) {
    const SOCKET socket = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(socket, INVALID_SOCKET) << ipv6;
    const auto refused = engine::bind_socket_to_interface(socket, ipv6, "no such interface 7");
    ASSERT_TRUE(refused.has_value()) << ipv6;
    EXPECT_EQ(*refused, "no interface named no such interface 7");
    const auto bound = engine::bind_socket_to_interface(socket, ipv6, upstream);
    if (ipv6 && bound.has_value() && underWine()) {
      // Wine takes IPV6_UNICAST_IF only where the host interface has IPv6.
      closesocket(socket);
      continue;
    }
    EXPECT_EQ(bound, std::nullopt) << ipv6;
    if (!ipv6) {
      DWORD value = 0;
      int length = sizeof(value);
      if (getsockopt(socket, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<char*>(&value), &length) ==
          0) {
        NET_LUID luid{};
        ASSERT_EQ(ConvertInterfaceIndexToLuid(ntohl(value), &luid), static_cast<DWORD>(NO_ERROR));
        wchar_t alias[NDIS_IF_MAX_STRING_SIZE + 1] = {};
        ASSERT_EQ(ConvertInterfaceLuidToAlias(&luid, alias, NDIS_IF_MAX_STRING_SIZE + 1),
                  static_cast<DWORD>(NO_ERROR));
        EXPECT_EQ(engine::utf8_from_wide(alias), upstream)
            << "the index goes in network byte order";
      } else {
        EXPECT_TRUE(underWine()) << "Windows reads IP_UNICAST_IF back";
      }
    }
    closesocket(socket);
  }
}

// The encoding of a certificate the test adds to the current user's ROOT store: one the engine
// must then hand to OpenSSL. Any well-formed certificate will do; this one is self-signed and
// made only for this test.
std::vector<BYTE> makeSelfSignedCertificate() {
  CERT_NAME_BLOB subject{};
  DWORD size = 0;
  const wchar_t* name = L"CN=Zelmor trusted roots test";
  if (!CertStrToNameW(X509_ASN_ENCODING, name, CERT_X500_NAME_STR, nullptr, nullptr, &size,
                      nullptr)) {
    throw std::runtime_error("CertStrToNameW");
  }
  std::vector<BYTE> encodedName(size);
  CertStrToNameW(X509_ASN_ENCODING, name, CERT_X500_NAME_STR, nullptr, encodedName.data(), &size,
                 nullptr);
  subject.cbData = size;
  subject.pbData = encodedName.data();
  PCCERT_CONTEXT certificate =
      CertCreateSelfSignCertificate(0, &subject, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (certificate == nullptr) throw std::runtime_error("CertCreateSelfSignCertificate");
  std::vector<BYTE> der(certificate->pbCertEncoded,
                        certificate->pbCertEncoded + certificate->cbCertEncoded);
  CertFreeCertificateContext(certificate);
  return der;
}

TEST(TrustedRoots, TheEngineReadsEveryCertificateOfTheRootStore) {
  std::vector<BYTE> der;
  try {
    der = makeSelfSignedCertificate();
  } catch (const std::exception& failure) {
    GTEST_SKIP() << "cannot make a test certificate here (" << failure.what() << ")";
  }
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  ASSERT_NE(store, nullptr);
  const auto before = engine::system_trusted_roots();
  EXPECT_FALSE(before.use_default_paths);
  EXPECT_FALSE(before.der_certificates.empty()) << "the system's roots";
  if (underWine()) {
    // Wine's ROOT store is the host's trusted roots; what a program adds to it is not listed.
    CertCloseStore(store, 0);
    GTEST_SKIP() << "Wine does not list certificates added to the ROOT store";
  }
  // Adding to the user's ROOT store asks the user on Windows.
  PCCERT_CONTEXT added = nullptr;
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                               static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_REPLACE_EXISTING, &added));
  const auto roots = engine::system_trusted_roots();
  EXPECT_FALSE(roots.use_default_paths);
  bool found = false;
  for (const auto& certificate : roots.der_certificates) {
    found = found || std::vector<BYTE>(certificate.begin(), certificate.end()) == der;
  }
  EXPECT_TRUE(found) << "of " << roots.der_certificates.size() << " certificates";
  CertDeleteCertificateFromStore(added);
  CertCloseStore(store, 0);
}

// The folders OpenSSL was built to name. It reads none of them (no configuration file, engine or
// module is loaded), but a folder it names must be one only administrators can change, given
// as Windows spells it: never a path of the build machine, which Windows would take as a folder
// on the current drive.
TEST(OpenSsl, NamesOnlyFoldersBelowProgramFiles) {
  const struct {
    int kind;
    std::string expected;
  } cases[] = {
      {OPENSSL_DIR, "OPENSSLDIR: \"C:/Program Files/Common Files/SSL\""},
      {OPENSSL_ENGINES_DIR, "ENGINESDIR: \"C:/Program Files/OpenSSL/lib/engines-3\""},
      {OPENSSL_MODULES_DIR, "MODULESDIR: \"C:/Program Files/OpenSSL/lib/ossl-modules\""},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(OpenSSL_version(c.kind)), c.expected);
}

// Who may do what to a file or folder: the protection flag of its access list and each entry as
// "SID:mask".
struct AccessRules {
  bool protectedFromParent = false;
  std::set<std::string> entries;
};

std::optional<AccessRules> accessRules(const std::filesystem::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  AccessRules rules;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  rules.protectedFromParent = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    LPWSTR sid = nullptr;
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        !ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid)) {
      rules.entries.insert("other entry");
      continue;
    }
    rules.entries.insert(engine::utf8_from_wide(sid) + ":" + std::to_string(allowed->Mask));
    LocalFree(sid);
  }
  LocalFree(descriptor);
  return rules;
}

std::string currentUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  LPWSTR sid = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid);
  std::string text = engine::utf8_from_wide(sid);
  LocalFree(sid);
  return text;
}

TEST(PrivateFiles, NewFoldersAndFilesGrantOnlyTheUserAndTheSystem) {
  namespace fs = std::filesystem;
  std::random_device random;
  const fs::path base = fs::temp_directory_path() / ("zelmor-private-" + std::to_string(random()));
  const fs::path folder = base / "routing" / "digest";
  ASSERT_TRUE(bridge::createPrivateDirectories(base, "routing/digest"));
  ASSERT_TRUE(bridge::createPrivateDirectories(base, "routing/digest")) << "existing ones pass";
  EXPECT_FALSE(bridge::createPrivateDirectories(base, "routing/../elsewhere"));
  const std::string text = "line one\nline two\n";
  const auto bytes = std::as_bytes(std::span(text));
  const auto written = bridge::writePrivateTemporaryFile(folder, "iran-", ".tmp", bytes);
  ASSERT_TRUE(written.has_value());
  const fs::path target = folder / "iran.dat";
  ASSERT_TRUE(bridge::replaceFile(*written, target));
  ASSERT_TRUE(bridge::replaceFile(
      *bridge::writePrivateTemporaryFile(folder, "iran-", ".tmp", bytes), target))
      << "an existing file is replaced";
  const auto read = bridge::readPrivateFile(target, 1024, bridge::FileOwner::process);
  ASSERT_TRUE(read.has_value()) << "a file of ours is private enough to read back";
  EXPECT_TRUE(std::ranges::equal(*read, bytes)) << "bytes unchanged";
  const auto head = bridge::readPrivateFile(target, 4, bridge::FileOwner::invokingUser);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->size(), 4u) << "the limit holds";
  EXPECT_FALSE(bridge::readPrivateFile(folder, 1024, bridge::FileOwner::process)) << "a folder";
  EXPECT_FALSE(bridge::readPrivateFile(folder / "missing", 1024, bridge::FileOwner::process));

  // A file that grants everyone reading is refused, as a 0644 file is on Linux.
  const fs::path shared = folder / "shared.dat";
  std::ofstream(shared, std::ios::binary) << text;
  const std::string user = currentUserSid();
  const std::wstring rules =
      L"D:P(A;;FA;;;" + std::wstring(user.begin(), user.end()) + L")(A;;FR;;;WD)";
  PSECURITY_DESCRIPTOR everyone = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(rules.c_str(), SDDL_REVISION_1,
                                                                   &everyone, nullptr));
  ASSERT_TRUE(SetFileSecurityW(shared.c_str(), DACL_SECURITY_INFORMATION, everyone));
  LocalFree(everyone);
  EXPECT_FALSE(bridge::readPrivateFile(shared, 1024, bridge::FileOwner::process));
  fs::remove(shared);

  const std::set<std::string> expected = {currentUserSid() + ":" + std::to_string(FILE_ALL_ACCESS),
                                          "S-1-5-18:" + std::to_string(FILE_ALL_ACCESS)};
  for (const fs::path& path : {base, base / "routing", folder, target}) {
    const auto rules = accessRules(path);
    ASSERT_TRUE(rules.has_value()) << path.string();
    if (underWine() && !rules->protectedFromParent && path == base) {
      // Wine keeps a file's access list in an extended attribute of the host file and makes one
      // up from the owner and mode bits where the file system has none.
      GTEST_SKIP() << "this Wine keeps no access lists on " << base.string();
    }
    EXPECT_TRUE(rules->protectedFromParent) << path.string();
    EXPECT_EQ(rules->entries, expected) << path.string();
  }
  fs::remove_all(base);
}

TEST(SecretSeal, DpapiRoundTripsAndRefusesAChangedBlob) {
  const std::string secrets[] = {"", "refresh-token-value", std::string(70000, '\x01')};
  for (const auto& secret : secrets) {
    const auto sealed = sealSecret(secret);
    ASSERT_TRUE(sealed.has_value()) << secret.size();
    EXPECT_EQ(sealed->find("refresh-token-value"), std::string::npos);
    EXPECT_EQ(unsealSecret(*sealed), secret) << secret.size();
    // Windows checks the blob's integrity; Wine's DPAPI does not.
    if (underWine()) continue;
    std::string changed = *sealed;
    changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x5a);
    EXPECT_EQ(unsealSecret(changed), std::nullopt) << secret.size();
  }
  EXPECT_EQ(unsealSecret("not a sealed blob"), std::nullopt);
  if (underWine()) GTEST_SKIP() << "Wine's DPAPI accepts changed blobs; checked on Windows only";
}

std::optional<std::wstring> registryText(const wchar_t* key, const wchar_t* name) {
  wchar_t value[512] = {};
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, value, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(value);
}

TEST(UrlScheme, RegistersTheUsersHandlerWithTheProgramQuoted) {
  // The test's Wine prefix is its own; on Windows this changes the user's "zelmor:" handler.
  if (!underWine()) GTEST_SKIP() << "changes the user's own link handler on Windows";
  const wchar_t* command = L"Software\\Classes\\zelmor\\shell\\open\\command";
  EXPECT_FALSE(registerUrlScheme(L"C:\\Zelmor\\zel\"mor.exe"));
  EXPECT_FALSE(registerUrlScheme(L""));
  ASSERT_TRUE(registerUrlScheme(L"C:\\Program Files\\Zelmor\\zelmor_client.exe"));
  EXPECT_EQ(registryText(L"Software\\Classes\\zelmor", nullptr), L"URL:Zelmor");
  EXPECT_EQ(registryText(L"Software\\Classes\\zelmor", L"URL Protocol"), L"");
  EXPECT_EQ(registryText(command, nullptr),
            L"\"C:\\Program Files\\Zelmor\\zelmor_client.exe\" \"%1\"");
}

TEST(PacketDevice, WithoutWintunTheStartFailsWithTheLoaderError) {
  if (LoadLibraryExW(L"wintun.dll", nullptr,
                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    GTEST_SKIP() << "wintun.dll is present: adapters are tested on a real Windows machine";
  }
  try {
    engine::tun::PacketDevice device("ZelmorTest", 1500);
    FAIL() << "an adapter without wintun.dll";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(failure.code().value(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(std::string(failure.what()).rfind("cannot load wintun.dll: ", 0), 0u)
        << failure.what();
  }
}

}  // namespace
}  // namespace zelmor
