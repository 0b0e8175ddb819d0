#pragma once

#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "core/connection/desktop_probe_gate.hpp"
#include "desktop/desktop_engine/desktop_host.hpp"
#include "desktop/desktop_probe_gate/probe_output.hpp"

namespace zelmor {

struct DesktopProbeLimits {
  static constexpr qsizetype kMaxPayloads = 5;
  // The bridge's answer is one short line; anything much longer is not the bridge's.
  static constexpr qsizetype kMaxOutput = 65536;
  std::chrono::milliseconds exitTimeout{20000};
};

// Runs `zelmor-desktop-bridge --probe` once (the executable named by the host) with up to five
// payloads and reads its delays. The process is registered with the gate, so a hold kills it.
// Fails with std::invalid_argument ("Probe batch exceeds limit"), EngineError
// ("DESKTOP_HELPER_UNAVAILABLE"), FormatError for a bad exit or output, or std::runtime_error
// ("stdio is not connected").
QCoro::Task<ProbeDelays> desktopProbeBatch(const DesktopHost& host, DesktopProbeGate& gate,
                                           QStringList payloads, int seconds,
                                           DesktopProbeLimits limits = {});

// desktopProbeBatch once the gate is open; a run that a hold of the gate interrupted runs again
// once the gate opens, so no measurement is lost to a connection being set up.
QCoro::Task<ProbeDelays> desktopProbe(const DesktopHost& host, DesktopProbeGate& gate,
                                      QStringList payloads, int timeoutSeconds = 5,
                                      DesktopProbeLimits limits = {});

}  // namespace zelmor
