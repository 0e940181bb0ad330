// SIGTERM while a window mode is still being built: the request is taken
// before the mode's own windows exist, and they must still close once the
// mode's loop runs, or the program waits for its deadline instead of ending
// after its shutdown actions.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <csignal>

#include "GUITestSupport.h"
#include "gui/TerminationRequests.h"

namespace tessaron {
namespace {

TEST(TerminationRequestsTest, ARequestTakenWhileTheModeIsBuiltClosesItsWindowsOnceItsLoopRuns) {
  TTerminationRequests outer;
  // The signal, as the start handles it: no window of the mode yet.
  std::raise(SIGTERM);
  ASSERT_TRUE(test::ProcessEventsUntil([] { return TerminationRequested(); }, 5000));
  int closed = 0;
  {
    TTerminationRequests inner([&] { ++closed; });
    // The mode's loop: left by the request, never by this guard.
    QTimer guard;
    guard.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&guard, &QTimer::timeout, [&] {
      timedOut = true;
      QCoreApplication::exit(1);
    });
    guard.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(closed, 1);
  }
}

TEST(TerminationRequestsTest, WithoutARequestANewObjectRunsNothing) {
  int closed = 0;
  TTerminationRequests requests([&] { ++closed; });
  test::ProcessEvents();
  EXPECT_FALSE(TerminationRequested());
  EXPECT_EQ(closed, 0);
}

}  // namespace
}  // namespace tessaron
