/*
 * Drives the app root's periodic and resume-time refreshes through the injected hooks, ticker and
 * clock. attach wires a window to the rest: it mounts, which starts the ticker and optionally the
 * link listener. It runs firstFrameDrawn once on the first swapped frame, forwards application
 * state to lifecycleChanged and unmounts when the window is destroyed. usageRefresh checks the
 * mounted and resumed flags both before it starts and between its two stages, so a refresh stops
 * once either flag drops.
 */
#include "app/bootstrap/zelmor_app_state.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>

#include <utility>

#include "core/diagnostics/log.hpp"

namespace zelmor {

ZelmorAppState::ZelmorAppState(AppRefreshHooks hooks, bool listenForLinks,
                               std::unique_ptr<Ticker> ticker, SteadyNow now, QObject* parent)
    : QObject(parent),
      hooks_(std::move(hooks)),
      listenForLinks_(listenForLinks),
      ticker_(std::move(ticker)),
      now_(std::move(now)) {}

ZelmorAppState::~ZelmorAppState() {
  unmount();
}

void ZelmorAppState::mount() {
  // Repeated mounts are no-ops, so the ticker is started and the listener created once per mount.
  if (mounted_) return;
  mounted_ = true;
  ticker_->start(kUsageInterval, [this] { usageRefresh(); });
  // Without a sign-in callback no links are received at all.
  if (listenForLinks_ && hooks_.startLinkListener) linkSubscription_ = hooks_.startLinkListener();
}

void ZelmorAppState::firstFrameDrawn() {
  if (firstFrameSeen_) return;
  firstFrameSeen_ = true;
  // The returned task is not awaited here; keepGoing inside it skips the work when the root is not
  // mounted or not in front.
  usageRefresh();
  if (mounted_ && hooks_.restoreAppearance) hooks_.restoreAppearance();
}

void ZelmorAppState::unmount() {
  if (!mounted_) return;
  mounted_ = false;
  ticker_->stop();
  linkSubscription_.reset();
}

void ZelmorAppState::setHandlingLink(bool handling) {
  if (handlingLink_ == handling) return;
  handlingLink_ = handling;
  emit handlingLinkChanged();
}

QCoro::Task<> ZelmorAppState::usageRefresh() {
  if (!keepGoing()) co_return;
  QPointer<ZelmorAppState> self(this);
  // A refresh under way stops once the window leaves the front or the root goes away.
  const KeepGoing keep = [self] { return self && self->keepGoing(); };
  // Hooks are copied: the awaits below may outlive this object.
  const AppRefreshHooks hooks = hooks_;
  try {
    if (hooks.signedIn && hooks.signedIn()) {
      if (hooks.invalidateBotAccounts) hooks.invalidateBotAccounts();
      if (hooks.refreshBotImports) co_await hooks.refreshBotImports(keep);
    }
  } catch (...) {
    // The next tick or resume tries again.
    qCWarning(logApp).noquote() << "Bot account refresh failed:"
                                << failureForLog(std::current_exception());
  }
  // Checked between stages: if the window left the front or this object was destroyed while bot
  // imports ran, the subscription refresh is skipped.
  if (!keep()) co_return;
  try {
    if (hooks.refreshSubscriptions) co_await hooks.refreshSubscriptions(keep);
  } catch (...) {
    qCWarning(logApp).noquote() << "Subscription refresh failed:"
                                << failureForLog(std::current_exception());
  }
}

void ZelmorAppState::lifecycleChanged(bool resumed) {
  resumed_ = resumed;
  if (!resumed || !mounted_) return;
  // The usage refresh runs on every resume; only the invalidations below are rate-limited.
  usageRefresh();
  const auto now = now_();
  // Example: resumes at 0 s and 20 s, and the second is within 30 s, so only the usage refresh
  // runs; a resume at 35 s invalidates again and records 35 s.
  if (lastResumeRefresh_ && now - *lastResumeRefresh_ < kResumeRefreshGap) return;
  lastResumeRefresh_ = now;
  if (hooks_.invalidateRemoteConfig) hooks_.invalidateRemoteConfig();
  if (hooks_.signedIn && hooks_.signedIn()) {
    if (hooks_.invalidateBotAccounts) hooks_.invalidateBotAccounts();
    if (hooks_.invalidateAccounts) hooks_.invalidateAccounts();
    if (hooks_.invalidateInbox) hooks_.invalidateInbox();
  }
}

void ZelmorAppState::attach(QQuickWindow& window) {
  mount();
  connect(&window, &QQuickWindow::frameSwapped, this, &ZelmorAppState::firstFrameDrawn,
          Qt::SingleShotConnection);
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) { lifecycleChanged(state == Qt::ApplicationActive); });
  // The destructor also calls unmount, which does nothing if the window's destruction already ran
  // it.
  connect(&window, &QObject::destroyed, this, &ZelmorAppState::unmount);
}

}  // namespace zelmor
