#pragma once

// What the end-to-end connection tests share: the one world of the test process (made before
// the first test, the process living in its client namespace), and checks of what a connection
// leaves behind.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <signal.h>

#include <memory>
#include <set>
#include <string>

#include "connection_test_support.hpp"
#include "core/connection/tunnel_verifier.hpp"
#include "support/tunnel_world.hpp"

namespace zelmor::test {

// The world, or none where it cannot be made (then `worldUnavailableReason` says why).
extern TunnelWorld* world;
extern std::string worldUnavailableReason;

inline TunnelVerifier::Options verifierOptions() {
  TunnelVerifier::Options options;
  options.addresses = {
      QUrl(QStringLiteral("https://%1/generate_204").arg(TunnelWorld::kWebAddress)),
      QUrl(QStringLiteral("https://%1/generate_204").arg(TunnelWorld::kWebAddress))};
  options.extraCaCertificates =
      QSslCertificate::fromPath(QString::fromStdString(world->pki().ca_pem().string()));
  return options;
}

inline ConnectionProfile worldProfile(const QString& serverId = QStringLiteral("node_world")) {
  ConnectionProfile profile;
  profile.serverId = serverId;
  profile.payload = QString::fromStdString(world->share_link());
  profile.expiresAt = std::chrono::system_clock::now() + std::chrono::hours(1);
  return profile;
}

inline bool processGone(std::int64_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) != 0;
}

// Bootstrap directories the engine makes ("zelmor-" and six characters) in the temp folder.
inline std::set<QString> bootstrapDirectories() {
  std::set<QString> found;
  for (const QString& name :
       QDir(QDir::tempPath()).entryList({QStringLiteral("zelmor-??????")}, QDir::Dirs)) {
    found.insert(name);
  }
  return found;
}

inline std::string settledState(const std::string& expected) {
  std::string state;
  waitUntil([&] { return (state = world->client_network_state()) == expected; }, 10s);
  return state;
}

class ConnectionEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    if (!world) GTEST_SKIP() << worldUnavailableReason;
    // A temp folder of this test's own: other test processes that run engines at the same time
    // make and remove bootstrap folders in the shared one, which would show up in the checks.
    ownTemp_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(ownTemp_->isValid());
    sharedTemp_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(ownTemp_->path()));
    before_ = world->client_network_state();
    directories_ = bootstrapDirectories();
  }
  void TearDown() override {
    if (!ownTemp_) return;
    if (sharedTemp_.isNull()) {
      qunsetenv("TMPDIR");
    } else {
      qputenv("TMPDIR", sharedTemp_);
    }
  }
  std::unique_ptr<QTemporaryDir> ownTemp_;
  QByteArray sharedTemp_;
  std::string before_;
  std::set<QString> directories_;
};

}  // namespace zelmor::test
