// Whether an X display takes an Xlib connection, for TXvfb in the remotes'
// X11 tests.
#pragma once

#include <string>

#include "support/Xvfb.h"

// After every Qt header of the including file.
#include <X11/Xlib.h>

namespace tessaron::test {

inline bool XlibAnswers(const std::string& iDisplay) {
  ::Display* probe = XOpenDisplay(iDisplay.c_str());
  if (!probe) return false;
  XCloseDisplay(probe);
  return true;
}

}  // namespace tessaron::test
