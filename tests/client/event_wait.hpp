#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace zelmor::test {

// Handles the events that are due, or sleeps until one arrives, at most `ms` milliseconds.
// processEvents with only a time limit returns at once when nothing is pending, so a wait loop
// built on it spins a core while the code under test (a bridge process, a server) waits for
// CPU; this one sleeps in the event dispatcher's poll instead.
inline void handleOrWaitForEvents(int ms) {
  QTimer wake;
  wake.setSingleShot(true);
  wake.start(ms);
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace zelmor::test
