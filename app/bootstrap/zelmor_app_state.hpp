#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/bootstrap/app_refresh_hooks.hpp"
#include "app/bootstrap/ticker.hpp"

class QQuickWindow;

namespace zelmor {

// The app root's long-running duties: the usage refresh every 180 seconds while the window is in
// front, the refresh when it comes back to the front (configuration and lists at most every 30
// seconds), and the deep-link listener.
class ZelmorAppState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Owned by the app root")
  Q_PROPERTY(bool handlingLink READ handlingLink NOTIFY handlingLinkChanged)

 public:
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::seconds kUsageInterval{180};
  static constexpr std::chrono::seconds kResumeRefreshGap{30};

  ZelmorAppState(AppRefreshHooks hooks, bool listenForLinks, std::unique_ptr<Ticker> ticker,
                 SteadyNow now, QObject* parent = nullptr);
  ~ZelmorAppState() override;

  // The root has been inserted: starts the usage timer and, with a sign-in callback, the
  // deep-link listener.
  void mount();
  // Runs once after the first frame: one usage refresh, then the saved appearance.
  void firstFrameDrawn();
  // The window came to the front (resumed) or left it.
  void lifecycleChanged(bool resumed);
  // The root is going away: stops the timer and the link listener.
  void unmount();

  // Wires mount/first frame/lifecycle to a real window and the application's state.
  void attach(QQuickWindow& window);

  // Runs only while mounted and in front; every error inside is swallowed.
  QCoro::Task<> usageRefresh();

  bool mounted() const { return mounted_; }
  bool isResumed() const { return resumed_; }
  bool listening() const { return linkSubscription_ != nullptr; }
  std::optional<std::chrono::steady_clock::time_point> lastResumeRefresh() const {
    return lastResumeRefresh_;
  }
  bool handlingLink() const { return handlingLink_; }
  void setHandlingLink(bool handling);

 signals:
  void handlingLinkChanged();

 private:
  bool keepGoing() const { return mounted_ && resumed_; }

  AppRefreshHooks hooks_;
  bool listenForLinks_;
  std::unique_ptr<Ticker> ticker_;
  SteadyNow now_;
  std::unique_ptr<QObject> linkSubscription_;
  bool mounted_ = false;
  bool resumed_ = true;
  bool firstFrameSeen_ = false;
  bool handlingLink_ = false;
  std::optional<std::chrono::steady_clock::time_point> lastResumeRefresh_;
};

}  // namespace zelmor
