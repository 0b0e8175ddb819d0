/*
 * Measures delays by running the host's helper with --probe. One compact JSON line with the
 * payloads and timeout goes to its standard input, and its standard output is parsed once it
 * exits. The process's signals complete one-shot objects that the coroutine awaits, and the gate
 * can kill the process at any time. desktopProbe reruns a batch whose run saw the gate's epoch
 * change.
 */
#include "desktop/desktop_probe_gate/desktop_probe.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>

#include <memory>
#include <stdexcept>

#include "core/api/engine_error.hpp"
#include "core/async/one_shot.hpp"
#include "core/diagnostics/log.hpp"
#include "core/errors/format_error.hpp"
#include "desktop/desktop_probe_gate/probe_output.hpp"

namespace zelmor {

QCoro::Task<ProbeDelays> desktopProbeBatch(const DesktopHost& host, DesktopProbeGate& gate,
                                           QStringList payloads, int seconds,
                                           DesktopProbeLimits limits) {
  // More than five payloads fail before any process starts.
  if (payloads.size() > DesktopProbeLimits::kMaxPayloads) {
    throw std::invalid_argument("Probe batch exceeds limit");
  }
  const auto program = host.helperPath();
  if (!program) throw EngineError(QStringLiteral("DESKTOP_HELPER_UNAVAILABLE"));

  auto process = std::make_unique<QProcess>();
  process->setProgram(*program);
  process->setArguments({QStringLiteral("--probe")});
  // Standard error is not part of the answer; the null device drains it.
  process->setStandardErrorFile(QProcess::nullDevice());
  QProcess* raw = process.get();

  // These are shared so the signal handlers and the coroutine see the same buffer and flag.
  auto output = std::make_shared<QByteArray>();
  auto outputTooLong = std::make_shared<bool>(false);
  auto started = OneShotSignal::make();
  auto finished = OneShot<int>::make();
  auto exited = OneShotSignal::make();
  // The handlers are tied to this local object, so they disconnect when the coroutine ends.
  QObject context;
  QObject::connect(raw, &QProcess::started, &context, [started] { started->complete(Done{}); });
  QObject::connect(raw, &QProcess::readyReadStandardOutput, &context, [raw, output, outputTooLong] {
    *output += raw->readAllStandardOutput();
    // Past 64 KiB, the process is killed and the run ends as a FormatError.
    if (output->size() > DesktopProbeLimits::kMaxOutput) {
      *outputTooLong = true;
      raw->kill();
    }
  });
  QObject::connect(raw, &QProcess::finished, &context,
                   [finished, exited](int code, QProcess::ExitStatus status) {
                     // A crash gives -1, so it fails like a non-zero exit; exited stays separate
                     // for the cleanup wait below.
                     finished->complete(status == QProcess::NormalExit ? code : -1);
                     exited->complete(Done{});
                   });
  QObject::connect(
      raw, &QProcess::errorOccurred, &context, [started, finished](QProcess::ProcessError error) {
        // A failed start fails both waits, so neither await hangs.
        if (error == QProcess::FailedToStart) {
          const auto failure =
              std::make_exception_ptr(EngineError(QStringLiteral("DESKTOP_HELPER_UNAVAILABLE")));
          started->fail(failure);
          finished->fail(failure);
        }
      });

  // While registered, a hold of the gate kills the process; unregister undoes this.
  auto unregister = gate.registerKiller([raw] { raw->kill(); });
  std::exception_ptr failure;
  ProbeDelays delays;
  try {
    raw->start(QIODevice::ReadWrite);
    co_await started->wait();
    const QJsonObject input{{QStringLiteral("payloads"), QJsonArray::fromStringList(payloads)},
                            {QStringLiteral("timeout_seconds"), seconds}};
    const QByteArray line = QJsonDocument(input).toJson(QJsonDocument::Compact) + '\n';
    if (!raw->isWritable() || raw->write(line) != line.size()) {
      throw std::runtime_error("stdio is not connected");
    }
    raw->closeWriteChannel();
    // finished fails once exitTimeout (20 s by default) passes without an exit.
    finished->failAfter(limits.exitTimeout, &context);
    const int code = co_await finished->wait();
    *output += raw->readAllStandardOutput();
    if (code != 0 || *outputTooLong) throw FormatError("Invalid response");
    delays = parseProbeOutput(*output);
  } catch (...) {
    failure = std::current_exception();
  }
  unregister();
  // A process still running after an error or timeout is killed and given 5 s to exit; a late exit
  // is only logged.
  if (raw->state() != QProcess::NotRunning) {
    raw->kill();
    exited->failAfter(std::chrono::seconds(5), &context);
    try {
      co_await exited->wait();
    } catch (...) {
      qCWarning(logServers) << "a killed probe process did not exit in time";
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return delays;
}

QCoro::Task<ProbeDelays> desktopProbe(const DesktopHost& host, DesktopProbeGate& gate,
                                      QStringList payloads, int timeoutSeconds,
                                      DesktopProbeLimits limits) {
  while (true) {
    co_await gate.waitUntilOpen();
    // A result or error from a run during which the epoch changed is dropped.
    const auto epoch = gate.epoch();
    std::exception_ptr failure;
    ProbeDelays delays;
    try {
      delays = co_await desktopProbeBatch(host, gate, payloads, timeoutSeconds, limits);
    } catch (...) {
      failure = std::current_exception();
    }
    if (gate.epoch() != epoch) continue;  // killed by a hold: measure again once it opens
    if (failure) std::rethrow_exception(failure);
    co_return delays;
  }
}

}  // namespace zelmor
