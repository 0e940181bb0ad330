// A word to whoever started the program when its main window is first on the
// screen: a start-up watcher (a service manager's readiness check, the start
// benchmark) sets TESSARON_SHOWN_FD to a descriptor it inherited, and the
// program writes "shown\n" to it once, when the window's first exposure has
// been painted, then closes it.  Without the variable nothing happens.
//
// GUI thread only.
#pragma once

class QWidget;

namespace tessaron {

constexpr const char* ShownDescriptorVariable = "TESSARON_SHOWN_FD";

// Watches iWindow (a top-level widget, its native window made on its show)
// for its first exposure.
void ReportFirstShow(QWidget* iWindow);

}  // namespace tessaron
