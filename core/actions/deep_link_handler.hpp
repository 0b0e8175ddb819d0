#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

namespace zelmor {

class AuthController;

// Receives the links the operating system hands to the app (sign-in callbacks and pairing
// links) and acts on them: one sign-in callback at a time, a pairing code handed on. Where the
// app goes next is the app's choice (the actions); this class knows no screens.
class DeepLinkHandler : public QObject {
  Q_OBJECT

 public:
  struct Actions {
    std::function<bool()> mounted;  // the app root is still shown
    // A pairing link arrived with this code.
    std::function<void(const QString&)> pairCodeArrived;
    // A sign-in callback was handled: the user is signed in, or the sign-in failed.
    std::function<void(bool signedIn)> signInFinished;
  };

  DeepLinkHandler(std::optional<QUrl> callback, QPointer<AuthController> auth, Actions actions,
                  QObject* parent = nullptr);

  // Starts receiving: every link of `linkReceived`-style signals goes to handleLink, and the
  // link the app was started with (if any) goes first. Without a callback address nothing is
  // listened for.
  template <typename Receiver, typename Signal>
  void listen(Receiver* receiver, Signal signal, std::optional<QUrl> startLink) {
    if (!callback_) return;
    connect(receiver, signal, this, [this](const QUrl& link) { handleLink(link); });
    if (startLink && actions_.mounted()) handleLink(*startLink);
  }

  QCoro::Task<> handleLink(QUrl link);
  bool handlingLink() const { return handlingLink_; }

 private:
  QCoro::Task<> handleSignIn(QUrl link);

  std::optional<QUrl> callback_;
  QPointer<AuthController> auth_;
  Actions actions_;
  bool handlingLink_ = false;
};

}  // namespace zelmor
