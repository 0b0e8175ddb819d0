// The Windows bridge (zelmor-desktop-bridge.exe, run with wine) in probe mode against real
// servers on loopback: Debian's v2ray serving VLESS over TLS, raw and over WebSocket, and the
// protocol peer serving VLESS over REALITY. Each server maps the probe's check hosts to check
// servers of the test's own on a loopback address, so nothing leaves the machine.
//
// The .exe pins its sockets to the upstream interface with IP_UNICAST_IF, which Wine hands to
// Linux; Linux still lets such a socket reach loopback, so here the servers need no network
// namespace (the Linux bridge's SO_BINDTODEVICE does not, hence its namespace test).
//
// On Windows the engine trusts the certificate authorities of the ROOT store, and so it does
// here: the test authority is put into the user's ROOT store of the Wine prefix (the registry
// form in which Windows keeps it) for the test's run and taken out after.
#include "interop/protocol_peer.hpp"
#include "support/check_servers.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_pki.hpp"
#include "support/v2ray_server.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace zelmor::test {
namespace {

using nlohmann::json;

constexpr const char* kUser = "b831381d-6324-4d53-ad4f-8cda48b30811";

std::string hex(const unsigned char* data, std::size_t size) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

std::string littleEndian32(std::size_t value) {
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
      static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return hex(bytes, 4);
}

std::vector<unsigned char> derOf(const std::filesystem::path& pem) {
  FILE* file = std::fopen(pem.c_str(), "r");
  if (file == nullptr) throw std::runtime_error("cannot open " + pem.string());
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (certificate == nullptr) throw std::runtime_error("no certificate in " + pem.string());
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  X509_free(certificate);
  if (length <= 0) throw std::runtime_error("cannot encode " + pem.string());
  std::vector<unsigned char> out(der, der + length);
  OPENSSL_free(der);
  return out;
}

// A certificate in the current user's ROOT store of the Wine prefix, for the object's life.
// Windows keeps each one under its SHA-1 thumbprint as a serialized store element: the
// certificate property (id 32, flags 1, length) followed by the DER encoding.
class WineRootCertificate {
 public:
  explicit WineRootCertificate(const std::filesystem::path& pem) {
    const auto der = derOf(pem);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(der.data(), der.size(), digest);
    key_ = "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" +
           hex(digest, sizeof(digest));
    const std::string blob = littleEndian32(32) + littleEndian32(1) + littleEndian32(der.size()) +
                             hex(der.data(), der.size());
    const auto added = run_command(
        {"wine", "reg", "add", key_, "/v", "Blob", "/t", "REG_BINARY", "/d", blob, "/f"},
        std::chrono::seconds(60));
    if (!added.ok()) throw std::runtime_error("wine reg add: " + added.output);
  }
  ~WineRootCertificate() {
    run_command({"wine", "reg", "delete", key_, "/f"}, std::chrono::seconds(60));
  }
  WineRootCertificate(const WineRootCertificate&) = delete;
  WineRootCertificate& operator=(const WineRootCertificate&) = delete;

 private:
  std::string key_;
};

struct ProbeRun {
  int exit_code = -1;
  std::vector<int> delays;
  std::string output;
};

// Runs the .exe that ZELMOR_BRIDGE_PROGRAM names with wine in probe mode, `input` on its
// standard input; bounded to 90 s (a probe batch takes at most its check's timeout).
ProbeRun probe(const json& input) {
  const char* program = std::getenv("ZELMOR_BRIDGE_PROGRAM");
  TempDir dir;
  std::ofstream(dir / "in.json") << input.dump();
  // run_command takes no standard input, so a shell gives it the file; the paths are the
  // test's own and quoted.
  const auto result = run_command({"sh", "-c", "exec wine \"$0\" --probe <\"$1\" 2>/dev/null",
                                   program, (dir / "in.json").string()},
                                  std::chrono::seconds(90));
  ProbeRun run{.exit_code = result.exit_code, .delays = {}, .output = result.output};
  try {
    run.delays = json::parse(result.output).at("delays").get<std::vector<int>>();
  } catch (const std::exception&) {
  }
  return run;
}

// A loopback address of its own for the check servers, which need ports 80 and 443: other
// tests on the machine may hold those on 127.0.0.1.
std::string checkAddress() {
  std::random_device random;
  return "127.88." + std::to_string(random() % 250 + 1) + "." + std::to_string(random() % 250 + 1);
}

class ProbeUnderWine : public testing::Test {
 protected:
  void SetUp() override {
    const char* program = std::getenv("ZELMOR_BRIDGE_PROGRAM");
    if (program == nullptr || *program == '\0') {
      GTEST_SKIP() << "ZELMOR_BRIDGE_PROGRAM does not name the Windows bridge";
    }
    if (!V2rayVlessServer::available()) GTEST_SKIP() << "v2ray is not installed";
    std::vector<std::string> names = {"localhost", "127.0.0.1"};
    names.insert(names.end(), check_service_names().begin(), check_service_names().end());
    pki_ = std::make_unique<TestPki>(names);
    for (int attempt = 0; !checks_; ++attempt) {
      check_address_ = checkAddress();
      try {
        // TLS 1.2 at most: the engine's TLS to the HTTPS check is then TLS 1.2, while v2ray's
        // and the protocol peer's outer TLS is 1.3.
        checks_ = std::make_unique<CheckServers>(
            CheckServers::Options{.address = check_address_, .netns = {}, .tls12_only = true},
            *pki_);
      } catch (const std::exception&) {
        if (attempt == 5) throw;
      }
    }
    V2rayVlessOptions options;
    options.pki = pki_.get();
    for (const auto& name : check_service_names()) options.hosts[name] = check_address_;
    raw_ = std::make_unique<V2rayVlessServer>(options);
    options.transport = V2rayVlessOptions::Transport::ws;
    ws_ = std::make_unique<V2rayVlessServer>(options);
  }

  std::string link(std::uint16_t port, const std::string& query) const {
    return "vless://" + std::string(kUser) + "@127.0.0.1:" + std::to_string(port) +
           "?encryption=none&" + query + "#p";
  }

  std::unique_ptr<TestPki> pki_;
  std::string check_address_;
  std::unique_ptr<CheckServers> checks_;
  std::unique_ptr<V2rayVlessServer> raw_;
  std::unique_ptr<V2rayVlessServer> ws_;
};

TEST_F(ProbeUnderWine, MeasuresWorkingServersThroughTheRootStoreAndFailsTheOthers) {
  const auto keys = RealityKeys::generate();
  std::vector<std::string> arguments = {"--user",
                                        kUser,
                                        "--security",
                                        "reality",
                                        "--reality-private-key",
                                        keys.private_key,
                                        "--short-id",
                                        "abcd",
                                        "--server-name",
                                        "www.example.com",
                                        "--cert",
                                        pki_->chain_pem().string(),
                                        "--key",
                                        pki_->server_key().string(),
                                        "--allow",
                                        check_address_ + "/32"};
  for (const auto& name : check_service_names())
    arguments.insert(arguments.end(), {"--host", name + "=" + check_address_});
  ProtocolPeer reality(arguments);
  const std::string reality_query =
      "security=reality&sni=www.example.com&fp=chrome&pbk=" + keys.public_key +
      "&sid=abcd&type=tcp";
  const std::uint16_t closed = free_tcp_port("127.0.0.1");
  struct Case {
    std::string name;
    std::string link;
    bool measured;
  };
  const std::vector<Case> cases = {
      {"VLESS over TLS", link(raw_->port(), "security=tls&sni=localhost&type=tcp"), true},
      {"VLESS over WebSocket and TLS",
       link(ws_->port(), "security=tls&sni=localhost&type=ws&path=%2Fws"), true},
      {"VLESS over REALITY", link(reality.port(), reality_query), true},
      {"a closed port", link(closed, "security=tls&sni=localhost&type=tcp"), false},
      {"a certificate for another name",
       link(raw_->port(), "security=tls&sni=wrong.example&type=tcp"), false},
  };
  json payloads = json::array();
  for (const auto& c : cases) payloads.push_back(c.link);
  const auto expect = [&](const ProbeRun& run, const std::string& what) {
    EXPECT_EQ(run.exit_code, 0) << what << ": " << run.output;
    ASSERT_EQ(run.delays.size(), cases.size()) << what << ": " << run.output;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (cases[i].measured) {
        EXPECT_GE(run.delays[i], 0) << what << ": " << cases[i].name;
        EXPECT_LT(run.delays[i], 10000) << what << ": " << cases[i].name;
      } else {
        EXPECT_EQ(run.delays[i], -1) << what << ": " << cases[i].name;
      }
    }
  };

  // Before the test authority is in the ROOT store, every TLS server is untrusted: only REALITY,
  // which proves the server by its key, gets through.
  {
    const auto run = probe({{"payloads", payloads}, {"proof_kind", 0}});
    ASSERT_EQ(run.delays.size(), cases.size()) << run.output;
    EXPECT_EQ(run.delays[0], -1) << "an authority outside the ROOT store";
    EXPECT_EQ(run.delays[1], -1) << "an authority outside the ROOT store";
  }

  const WineRootCertificate trusted(pki_->ca_pem());
  // The captive-portal check over plain HTTP through the proxy, and the CDN trace over HTTPS
  // (TLS 1.2, verified against the ROOT store too) through it.
  expect(probe({{"payloads", payloads}, {"proof_kind", 0}}), "portal");
  expect(probe({{"payloads", payloads}, {"proof_kind", 2}}), "trace");
}

}  // namespace
}  // namespace zelmor::test
