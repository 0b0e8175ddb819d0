#pragma once

#include <QUrl>
#include <cstdint>
#include <memory>

#include "core/api/native_api.hpp"
#include "core/async/shared_load.hpp"
#include "core/auth/auth_records.hpp"
#include "core/auth/session_store.hpp"
#include "core/device/installation_identity.hpp"
#include "zelmor/version.hpp"

namespace zelmor {

struct AuthSettings {
  std::optional<QUrl> callback;  // the https sign-in callback address
  QString botUsername;
  QString platform = QStringLiteral("windows");
  QString appVersion = QString::fromLatin1(kAppVersion.data(), qsizetype(kAppVersion.size()));
};

// Sign-in through the bot or a pairing code, the session's refresh and sign-out. Every local
// sign-out raises the session epoch, and an answer to a request started in an older epoch is
// refused, so a late answer can never sign the user back in.
class AuthRepository {
 public:
  AuthRepository(std::shared_ptr<NativeApi> rawApi, std::shared_ptr<SessionStore> session,
                 std::shared_ptr<SecretStore> secrets,
                 std::shared_ptr<InstallationIdentity> installation, AuthSettings settings,
                 UtcNow now);

  // Registers a sign-in request and gives the checked bot link to open.
  QCoro::Task<QUrl> begin();
  // Checks a callback link against the pending sign-in and exchanges its code.
  QCoro::Task<AppUser> exchange(QUrl link);
  QCoro::Task<AppUser> redeemPairCode(QString code);
  // An unexpired access token, refreshing once for all concurrent callers when needed.
  QCoro::Task<std::optional<QString>> ensureAccessToken();
  QCoro::Task<std::optional<AppUser>> restore();
  QCoro::Task<> logout();
  QCoro::Task<> clearLocal();

  const std::optional<AppUser>& user() const { return user_; }
  std::uint64_t sessionEpoch() const { return sessionEpoch_; }

 private:
  QCoro::Task<std::optional<QString>> refresh();
  QCoro::Task<AppUser> accept(QJsonObject response, std::uint64_t epoch);
  QCoro::Task<> waitForRunningRefresh(bool passFailure);

  std::shared_ptr<NativeApi> api_;
  std::shared_ptr<SessionStore> session_;
  std::shared_ptr<SecretStore> secrets_;
  std::shared_ptr<InstallationIdentity> installation_;
  AuthSettings settings_;
  UtcNow now_;

  SharedLoad<std::optional<QString>> refreshing_;
  bool exchanging_ = false;
  std::uint64_t sessionEpoch_ = 0;
  std::optional<AppUser> user_;
  std::optional<QString> sessionId_;
};

}  // namespace zelmor
