#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include <qcoro/qcorotask.h>

#include "core/async/one_shot.hpp"

namespace zelmor {

// Keeps latency probes from running while a connection is being set up: a hold ends every
// running probe process at once, and probes wait until the last hold is released. Probes note
// the gate's epoch so an interrupted one knows to run again. One for the whole app.
class DesktopProbeGate {
 public:
  using Killer = std::function<void()>;
  using Action = std::function<void()>;

  // Closes the gate (the first hold kills every running probe); the returned action releases
  // this hold, once.
  Action hold();
  // Adds a killer for a running probe; runs it at once while the gate is held. The returned
  // action removes it.
  Action registerKiller(Killer killer);
  // Completes when no hold is active.
  QCoro::Task<> waitUntilOpen();

  std::uint64_t epoch() const { return epoch_; }
  int holds() const { return holds_; }

 private:
  std::uint64_t epoch_ = 0;
  int holds_ = 0;
  std::shared_ptr<OneShotSignal> openSignal_;
  std::list<std::shared_ptr<Killer>> probeKillers_;
  // Lets release actions outlive the gate harmlessly.
  std::shared_ptr<DesktopProbeGate*> self_ = std::make_shared<DesktopProbeGate*>(this);
};

}  // namespace zelmor
