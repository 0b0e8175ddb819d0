#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace zelmor {

// Tells a refresh under way whether it should go on (the root is mounted and in front).
using KeepGoing = std::function<bool()>;

// The operations that ZelmorAppState runs on its timer, on resume and at start. Each is supplied
// by the graph from the piece that owns it; an empty one is skipped.
struct AppRefreshHooks {
  std::function<bool()> signedIn;
  std::function<void()> invalidateBotAccounts;
  std::function<QCoro::Task<>(KeepGoing)> refreshBotImports;
  std::function<QCoro::Task<>(KeepGoing)> refreshSubscriptions;
  std::function<void()> invalidateRemoteConfig;
  std::function<void()> invalidateAccounts;
  std::function<void()> invalidateInbox;
  std::function<void()> restoreAppearance;
  // Starts listening for deep links; listening ends when the returned object is destroyed.
  std::function<std::unique_ptr<QObject>()> startLinkListener;
};

}  // namespace zelmor
