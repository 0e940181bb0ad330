// Waiting in the Qt event loop for what a test's program, a worker or
// another process does, without spinning: for the test programs that link
// Qt (the support library itself does not, so this stays in a header).
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace tessaron::test {

// Runs the Qt event loop until iDone answers true (real time, generously),
// sleeping while nothing happens: iDone is asked after each event and at
// least every few milliseconds.  False when iTimeoutMs passed first.
inline bool ProcessEventsUntil(const std::function<bool()>& iDone, int iTimeoutMs = 20000) {
  // How often iDone is asked again when no event woke the loop.
  constexpr int kConditionTickMs = 2;
  QElapsedTimer timer;
  timer.start();
  // The GUI thread sleeps until an event comes instead of asking again at
  // once: a wait that spins takes the processor from what it waits for (a
  // worker, the PostgreSQL server of the test), and with many test programs
  // waiting at once a request of a few milliseconds took seconds.  What
  // changes on another thread without an event is asked at the next tick.
  QTimer tick;
  tick.start(kConditionTickMs);
  while (!iDone()) {
    if (timer.elapsed() > iTimeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace tessaron::test
