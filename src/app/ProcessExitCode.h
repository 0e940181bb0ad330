// The exit code a run mode asks the program to end with (0 unless a mode
// sets one); the start-up code returns it when the mode's Run returns.
#pragma once

namespace tessaron {

void SetProcessExitCode(int iValue);
int GetProcessExitCode();

}  // namespace tessaron
