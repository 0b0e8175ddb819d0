/*
 * Runs the account session. begin registers a sign-in request and stores its PKCE secrets as a
 * pending record. exchange checks the returning callback against that record and trades its code
 * for tokens, and redeemPairCode does the same from a typed code. refresh renews the tokens from
 * the stored refresh token. Every token answer passes through accept, which compares sessionEpoch_
 * with the epoch captured when the request began. exchanging_ lets only one exchange or pairing
 * run at a time, and refreshing_ lets concurrent callers share one refresh.
 */
#include "core/auth/auth_repository.hpp"

#include <QJsonDocument>

#include "core/api/api_failure.hpp"
#include "core/api/json_fields.hpp"
#include "core/auth/auth_links.hpp"
#include "core/auth/pkce.hpp"
#include "core/diagnostics/log.hpp"
#include "core/errors/format_error.hpp"

namespace zelmor {

namespace {

// Ten minutes: an expiry further ahead than this is refused, as is one already past.
constexpr qint64 kMaxSignInLifetimeMs = 600'000;

// Clears the exchange flag on every way out of an exchange or pairing.
class ExchangeFlag {
 public:
  // The destructor clears the flag on a return and on an exception alike, even after a co_await.
  // Copying is deleted so that one flag has one owner.
  explicit ExchangeFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~ExchangeFlag() { flag_ = false; }
  ExchangeFlag(const ExchangeFlag&) = delete;
  ExchangeFlag& operator=(const ExchangeFlag&) = delete;

 private:
  bool& flag_;
};

// Invalid JSON or a root that is not an object gives an empty object, which leaves the field reads
// that follow to decide.
QJsonObject decodeObject(const QString& text) {
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  return document.isObject() ? document.object() : QJsonObject{};
}

}  // namespace

AuthRepository::AuthRepository(std::shared_ptr<NativeApi> rawApi,
                               std::shared_ptr<SessionStore> session,
                               std::shared_ptr<SecretStore> secrets,
                               std::shared_ptr<InstallationIdentity> installation,
                               AuthSettings settings, UtcNow now)
    : api_(std::move(rawApi)),
      session_(std::move(session)),
      secrets_(std::move(secrets)),
      installation_(std::move(installation)),
      settings_(std::move(settings)),
      now_(std::move(now)) {}

QCoro::Task<QUrl> AuthRepository::begin() {
  // Without a callback address or a bot username no request is sent.
  if (!settings_.callback || settings_.botUsername.isEmpty()) {
    throw ApiFailure(ApiFailureKind::unavailable);
  }
  // Only the challenge goes out here; the verifier is stored and sent later by exchange as
  // code_verifier.
  const Pkce pkce = Pkce::create();
  const QString installationId = co_await installation_->getOrCreate();
  const QJsonObject body{
      {"code_challenge", pkce.challenge()},
      {"code_challenge_method", "S256"},
      {"state", pkce.state},
      {"installation_id", installationId},
      {"redirect_uri", settings_.callback->toString(QUrl::FullyEncoded)},
      {"platform", settings_.platform},
      {"app_version", settings_.appVersion},
  };
  const QString path = QStringLiteral("auth/requests");
  const QJsonObject response = co_await api_->post(path, body, false);

  const auto expiresAt = optionalDate(response.value(u"expires_at"));
  const QUrl botLink(stringField(response, u"bot_url"), QUrl::StrictMode);
  const QDateTime now = now_();
  // Example: an expiry 600001 ms after now is refused, and 600000 ms passes.
  if (!expiresAt || !(now < *expiresAt) || now.msecsTo(*expiresAt) > kMaxSignInLifetimeMs ||
      !isSignInBotLink(botLink, settings_.botUsername)) {
    throw ApiFailure(ApiFailureKind::invalidResponse);
  }
  // Written only after the answer passed. The expiry is put in UTC with milliseconds, so exchange
  // reads the same instant back.
  const QJsonObject pending{
      {"request_id", stringField(response, u"request_id")},
      {"state", pkce.state},
      {"verifier", pkce.verifier},
      {"expires_at", expiresAt->toUTC().toString(Qt::ISODateWithMs)},
      {"redirect", settings_.callback->toString(QUrl::FullyEncoded)},
      {"installation_id", installationId},
  };
  const QString key = QString::fromLatin1(SessionStore::kPendingAuthKey);
  const QString text = QString::fromUtf8(QJsonDocument(pending).toJson(QJsonDocument::Compact));
  co_await secrets_->write(key, text);
  co_return botLink;
}

QCoro::Task<AppUser> AuthRepository::exchange(QUrl link) {
  // A second exchange or pairing fails at once with conflict, before the flag is set.
  if (exchanging_) throw ApiFailure(ApiFailureKind::conflict);
  ExchangeFlag flag(exchanging_);
  // Captured before any wait, so a sign-out during the awaits below makes accept refuse the
  // answer.
  const std::uint64_t epoch = sessionEpoch_;
  // A running refresh is awaited first, and its failure does not stop the exchange.
  co_await waitForRunningRefresh(false);

  const QString key = QString::fromLatin1(SessionStore::kPendingAuthKey);
  const std::optional<QString> stored = co_await secrets_->read(key);
  if (!stored) throw ApiFailure(ApiFailureKind::unauthorized);
  const QJsonObject pending = decodeObject(*stored);
  // The callback setting must still equal the redirect stored by begin, compared as encoded text.
  if (!settings_.callback ||
      settings_.callback->toString(QUrl::FullyEncoded) != pending.value(u"redirect").toString()) {
    throw FormatError("Invalid callback");
  }
  // A missing or unreadable expiry becomes the start of the epoch, which validateAuthCallback
  // refuses as expired.
  const PendingAuth pendingAuth{stringField(pending, u"request_id"), stringField(pending, u"state"),
                                *settings_.callback,
                                optionalDate(pending.value(u"expires_at"))
                                    .value_or(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC))};
  const AuthorizationCode code = validateAuthCallback(link, pendingAuth, now_());
  // Only a link that passed is allowed to use up the pending sign-in.
  co_await secrets_->remove(key);

  // redirect_uri sends the stored text, which the check above proved equal to the current setting.
  const QJsonObject body{
      {"request_id", pendingAuth.requestId},
      {"state", pendingAuth.state},
      {"code", code.code},
      {"code_verifier", stringField(pending, u"verifier")},
      {"installation_id", stringField(pending, u"installation_id")},
      {"redirect_uri", pending.value(u"redirect").toString()},
  };
  const QString path = QStringLiteral("auth/telegram/exchange");
  const QJsonObject response = co_await api_->post(path, body, false);
  AppUser user = co_await accept(response, epoch);
  co_return user;
}

QCoro::Task<AppUser> AuthRepository::redeemPairCode(QString code) {
  // The code is checked before the conflict test, so a malformed code fails without waiting and
  // without a request.
  const std::optional<QString> normalized = normalizePairCode(code);
  if (!normalized) throw ApiFailure(ApiFailureKind::invalidResponse);
  if (exchanging_) throw ApiFailure(ApiFailureKind::conflict);
  ExchangeFlag flag(exchanging_);
  const std::uint64_t epoch = sessionEpoch_;
  // Unlike exchange, a failing running refresh stops the pairing by rethrowing.
  co_await waitForRunningRefresh(true);

  const QString installationId = co_await installation_->getOrCreate();
  const QJsonObject body{
      {"code", *normalized},
      {"installation_id", installationId},
      {"platform", settings_.platform},
      {"app_version", settings_.appVersion},
  };
  const QString path = QStringLiteral("auth/pairing/redeem");
  const QJsonObject response = co_await api_->post(path, body, false);
  AppUser user = co_await accept(response, epoch);
  co_return user;
}

QCoro::Task<AppUser> AuthRepository::accept(QJsonObject response, std::uint64_t epoch) {
  const auto accessExpiry = optionalDate(response.value(u"access_expires_at"));
  const auto refreshExpiry = optionalDate(response.value(u"refresh_expires_at"));
  // Checked before anything is stored: a sign-out since the request began makes the answer
  // unauthorized.
  if (sessionEpoch_ != epoch) throw ApiFailure(ApiFailureKind::unauthorized);
  // The access expiry must lie after now and strictly before the refresh expiry; equal expiries
  // fail.
  if (!accessExpiry || !refreshExpiry || !(now_() < *accessExpiry) ||
      !(*accessExpiry < *refreshExpiry)) {
    throw ApiFailure(ApiFailureKind::invalidResponse);
  }
  const QJsonValue userValue = response.value(u"user");
  const QJsonObject userObject = userValue.isObject() ? userValue.toObject() : QJsonObject{};
  AppUser user{stringField(userObject, u"id"), optionalString(userObject.value(u"first_name"))};
  const QJsonValue username = userObject.value(u"username");
  // username may be absent or null but must be text when present, although it is not kept.
  if (!username.isUndefined() && !username.isNull() && !username.isString()) {
    throw FormatError("Invalid response");
  }
  const QString accessToken = stringField(response, u"access_token");
  const QString refreshToken = stringField(response, u"refresh_token");
  const QString sessionId = stringField(response, u"session_id");
  stringField(response, u"device_id");

  // The refresh token is stored before any in-memory state changes, and the epoch is checked again
  // after this wait.
  co_await session_->saveRefreshToken(refreshToken);
  if (sessionEpoch_ != epoch) {
    // Signed out while the token was being saved: take it away again.
    co_await session_->clear();
    throw ApiFailure(ApiFailureKind::unauthorized);
  }
  session_->setAccessToken(accessToken, *accessExpiry);
  user_ = user;
  sessionId_ = sessionId;
  qCInfo(logAuth) << "Session accepted";
  co_return user;
}

QCoro::Task<std::optional<QString>> AuthRepository::ensureAccessToken() {
  // A token still valid returns without any wait.
  if (auto token = session_->accessToken()) co_return token;
  SharedLoad<std::optional<QString>>::Loader loader = [this] { return refresh(); };
  std::optional<QString> token = co_await refreshing_.get(loader);
  // Shared only while it runs: the next caller that finds the token expired refreshes again.
  if (!refreshing_.running()) refreshing_.reset();
  co_return token;
}

QCoro::Task<> AuthRepository::waitForRunningRefresh(bool passFailure) {
  // Returns at once when no refresh is running.
  if (!refreshing_.running()) co_return;
  try {
    co_await ensureAccessToken();
  } catch (...) {
    if (passFailure) throw;
  }
}

QCoro::Task<std::optional<QString>> AuthRepository::refresh() {
  const std::optional<QString> refreshToken = co_await session_->refreshToken();
  // Without a stored refresh token there is no session to renew: nullopt, and nothing is cleared.
  if (!refreshToken || refreshToken->isEmpty()) co_return std::nullopt;
  const std::uint64_t epoch = sessionEpoch_;
  std::exception_ptr failure;
  try {
    const QString installationId = co_await installation_->getOrCreate();
    const QJsonObject body{{"refresh_token", *refreshToken}, {"installation_id", installationId}};
    const QString path = QStringLiteral("auth/refresh");
    const QJsonObject response = co_await api_->post(path, body, false);
    co_await accept(response, epoch);
    // The access token that accept just set.
    co_return session_->accessToken();
  } catch (...) {
    failure = std::current_exception();
  }
  qCWarning(logAuth).noquote() << "Session refresh failed, signing out on this device:"
                               << failureForLog(failure);
  // A refresh that fails for any reason, the network included, signs out locally.
  if (epoch == sessionEpoch_) co_await clearLocal();
  std::rethrow_exception(failure);
}

QCoro::Task<std::optional<AppUser>> AuthRepository::restore() {
  co_await ensureAccessToken();
  co_return user_;
}

QCoro::Task<> AuthRepository::logout() {
  std::exception_ptr failure;
  try {
    // May refresh first; the service is told only when both a token and a session id exist.
    const std::optional<QString> token = co_await ensureAccessToken();
    if (token && sessionId_) {
      const QJsonObject body{{"session_id", *sessionId_}};
      const QString path = QStringLiteral("auth/logout");
      co_await api_->post(path, body, true);
    }
  } catch (...) {
    failure = std::current_exception();
    qCWarning(logAuth).noquote() << "Sign-out at the service failed:" << failureForLog(failure);
  }
  // Local state is cleared whatever happened at the service, and the failure is rethrown only
  // afterwards.
  co_await clearLocal();
  qCInfo(logAuth) << "Signed out";
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> AuthRepository::clearLocal() {
  // The epoch rises first, so accept refuses any request already in flight, even one that resumes
  // during the clear below.
  ++sessionEpoch_;
  user_.reset();
  sessionId_.reset();
  co_await session_->clear();
}

}  // namespace zelmor
