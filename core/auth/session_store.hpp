#pragma once

#include <QDateTime>
#include <functional>
#include <memory>

#include "core/storage/secret_store.hpp"

namespace zelmor {

using UtcNow = std::function<QDateTime()>;

// The session's secrets: the refresh token in the secure store, the access token and its expiry
// only in memory.
class SessionStore {
 public:
  static constexpr const char* kRefreshTokenKey = "refresh_token";
  static constexpr const char* kPendingAuthKey = "pending_auth";

  SessionStore(std::shared_ptr<SecretStore> secrets, UtcNow now);

  // The access token while the clock is before its expiry (no margin).
  std::optional<QString> accessToken() const;
  void setAccessToken(QString token, QDateTime expiry);
  QCoro::Task<std::optional<QString>> refreshToken();
  QCoro::Task<> saveRefreshToken(QString token);
  // Forgets the access token and deletes the refresh token and any pending sign-in.
  QCoro::Task<> clear();

 private:
  std::shared_ptr<SecretStore> secrets_;
  UtcNow now_;
  QString accessToken_;
  QDateTime accessExpiry_;
};

}  // namespace zelmor
