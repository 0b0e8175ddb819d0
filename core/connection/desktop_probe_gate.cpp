/*
 * Counts holds on one shared gate. The first hold creates a new open signal, raises the epoch and
 * runs every registered probe killer; releasing the last hold completes that signal and wakes
 * waitUntilOpen. Probes register killers and remove them through the returned action. Actions hold
 * only a weak pointer to self_, so they do nothing once the gate is gone.
 */
#include "core/connection/desktop_probe_gate.hpp"

#include <vector>

namespace zelmor {

DesktopProbeGate::Action DesktopProbeGate::hold() {
  if (holds_++ == 0) {
    openSignal_ = OneShotSignal::make();
    ++epoch_;
    // A copy: a killer may unregister itself while it runs.
    std::vector<std::shared_ptr<Killer>> killers(probeKillers_.begin(), probeKillers_.end());
    for (const auto& killer : killers) (*killer)();
  }
  return
      [weak = std::weak_ptr<DesktopProbeGate*>(self_), released = std::make_shared<bool>(false)] {
        auto gate = weak.lock();
        if (!gate || *released) return;
        *released = true;
        DesktopProbeGate& self = **gate;
        if (--self.holds_ == 0) {
          if (auto signal = std::exchange(self.openSignal_, nullptr)) signal->complete(Done{});
        }
      };
}

DesktopProbeGate::Action DesktopProbeGate::registerKiller(Killer killer) {
  auto entry = std::make_shared<Killer>(std::move(killer));
  probeKillers_.push_back(entry);
  if (holds_ > 0) (*entry)();
  return [weak = std::weak_ptr<DesktopProbeGate*>(self_), entry] {
    if (auto gate = weak.lock()) (*gate)->probeKillers_.remove(entry);
  };
}

QCoro::Task<> DesktopProbeGate::waitUntilOpen() {
  auto alive = std::weak_ptr<DesktopProbeGate*>(self_);
  while (true) {
    auto gate = alive.lock();
    if (!gate || (*gate)->holds_ == 0 || !(*gate)->openSignal_) co_return;
    auto signal = (*gate)->openSignal_;
    // Dropped before suspending, so a waiting coroutine does not keep self_ alive.
    gate.reset();
    co_await signal->wait();
  }
}

}  // namespace zelmor
