// The GUI layer's executor of GUI-thread message queues: a queued call into
// the Qt event loop.  Installed once the QApplication exists; a call posted
// after it was removed (or after the application went) is dropped.
#pragma once

namespace tessaron {

// Makes every TGUIMessageQueue deliver in the thread of the Qt application
// object.  Needs a QCoreApplication.  True when this call installed it
// (false when it was installed already or there is no application).
bool InstallGUIExecutor();
// Restores the executor that was installed before.
void UninstallGUIExecutor();

}  // namespace tessaron
