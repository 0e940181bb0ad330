// SIGTERM (a session or service manager) and SIGINT (a terminal) in a window
// mode.  The signal handler only writes a byte; the GUI thread then runs the
// mode's close action (the main window closes without the questions of its
// close button: nobody answers them at an unattended shutdown) and leaves
// every event loop it is in, the modal ones of open dialogs and message
// boxes included, so the mode returns and ends as after a close.  A loop
// entered after that returns at once: no question waits during the end.
//
// The program's end has a deadline (ArmTerminationDeadline): a watch
// thread, started before the first signal can come, ends the process
// TerminationDeadlineMs after the request when it is still running then
// (the GUI thread stuck in a call that does not return, a shutdown action or
// a module that hangs).  It first runs the last resort (the program saves
// its settings), for at most a moment, and ends with exit code 1.
//
// GUI thread only, except the signal handler and the watch thread.
#pragma once

#include <cstdint>
#include <functional>

namespace tessaron {

constexpr uint32_t TerminationDeadlineMs = 4500;

// Installs the handlers of SIGTERM and SIGINT for its lifetime (the former
// ones come back) and the process's watch thread (once, for the rest of the
// process).  Nested requests objects: the innermost one's action runs.  An
// object made after a request was taken (by an outer one, while the mode
// was still being built and its windows did not exist) runs its action as
// soon as the event loop turns.
class TTerminationRequests {
 public:
  // iClose closes the mode's windows; without one every top-level window
  // is closed.
  explicit TTerminationRequests(std::function<void()> iClose = {});
  ~TTerminationRequests();
  TTerminationRequests(const TTerminationRequests&) = delete;
  TTerminationRequests& operator=(const TTerminationRequests&) = delete;

  // Runs what a signal runs (the GUI thread's part; tests call it).
  void Terminate();

 private:
  // Leaves the loops and closes the windows (this object's action).
  void CloseForRequest();
  struct TState;
  TState* fState;
};

// True once a termination request reached the GUI thread.
bool TerminationRequested();

// From now on a request ends the process by its deadline, after
// iLastResort (the program saves its settings there).  Unarmed (a program
// that hosts the modes, a test), nothing ends it by force.
void ArmTerminationDeadline(std::function<void()> iLastResort);
// Unarmed again; the last resort is released.
void DisarmTerminationDeadline();

}  // namespace tessaron
