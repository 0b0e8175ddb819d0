#pragma once

#include <QUrl>
#include <functional>
#include <memory>

#include "core/async/async_state_holder.hpp"
#include "core/auth/auth_repository.hpp"

namespace zelmor {

// authStateProvider: the signed-in user or none, with the sign-in operations screens call.
class AuthController : public AsyncHolder<std::optional<AppUser>> {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Built by the app graph")
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY stateChanged)
  Q_PROPERTY(QString userId READ userId NOTIFY stateChanged)
  Q_PROPERTY(QString firstName READ firstName NOTIFY stateChanged)

 public:
  // Steps that other parts of the app attach to a change of session.
  struct Hooks {
    std::function<QCoro::Task<>()> clearBotSubscriptions;
    std::function<QCoro::Task<>()> disconnectVpn;
  };

  AuthController(std::shared_ptr<AuthRepository> repository, bool hasApiBase,
                 QObject* parent = nullptr);

  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  // Restores the session from the stored refresh token (or none without an API base).
  QCoro::Task<> build();
  // Returns once the first build has finished, whatever its outcome.
  QCoro::Task<> firstLoad();
  QCoro::Task<QUrl> login();
  QCoro::Task<> callback(QUrl link);
  QCoro::Task<> pair(QString code);
  QCoro::Task<> logout();

  void reload() override;

  bool signedIn() const { return currentUser().has_value(); }
  QString userId() const { return currentUser() ? currentUser()->id : QString(); }
  QString firstName() const {
    return currentUser() ? currentUser()->firstName.value_or(QString()) : QString();
  }
  std::optional<AppUser> currentUser() const {
    return state().value ? *state().value : std::nullopt;
  }

 private:
  QCoro::Task<> clearBotSubscriptionsIfSignedIn();

  std::shared_ptr<AuthRepository> repository_;
  bool hasApiBase_;
  bool built_ = false;
  Hooks hooks_;
};

}  // namespace zelmor
