/*
 * Keeps the access token and its expiry in memory and reads, writes and removes the refresh token
 * and the pending sign-in in the secret store.
 */
#include "core/auth/session_store.hpp"

namespace zelmor {

SessionStore::SessionStore(std::shared_ptr<SecretStore> secrets, UtcNow now)
    : secrets_(std::move(secrets)), now_(std::move(now)) {}

std::optional<QString> SessionStore::accessToken() const {
  // An empty token, an unset expiry or a clock at or past the expiry each give nullopt.
  if (accessToken_.isEmpty() || !accessExpiry_.isValid() || !(now_() < accessExpiry_)) {
    return std::nullopt;
  }
  return accessToken_;
}

void SessionStore::setAccessToken(QString token, QDateTime expiry) {
  accessToken_ = std::move(token);
  accessExpiry_ = std::move(expiry);
}

QCoro::Task<std::optional<QString>> SessionStore::refreshToken() {
  return secrets_->read(QString::fromLatin1(kRefreshTokenKey));
}

QCoro::Task<> SessionStore::saveRefreshToken(QString token) {
  return secrets_->write(QString::fromLatin1(kRefreshTokenKey), std::move(token));
}

QCoro::Task<> SessionStore::clear() {
  accessToken_.clear();
  accessExpiry_ = QDateTime();
  co_await secrets_->remove(QString::fromLatin1(kRefreshTokenKey));
  co_await secrets_->remove(QString::fromLatin1(kPendingAuthKey));
}

}  // namespace zelmor
