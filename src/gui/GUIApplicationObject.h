// The application object of every window mode.  An error that escapes an
// event handler (a slot, a timer, a paint, a key) is written to the system
// log and the event loop goes on: one failing handler costs that one event,
// never the window and never the program.
//
// GUI thread only.
#pragma once

#include <QApplication>
#include <exception>
#include <string>

namespace tessaron {

class TGUIApplication : public QApplication {
 public:
  // Qt takes the user's locale for the whole C library; numbers keep the
  // C library's notation (a decimal point) all the same: see the source.
  TGUIApplication(int& iArgc, char** iArgv);
  bool notify(QObject* iReceiver, QEvent* iEvent) override;
};

// What TGUIApplication does with an error that escaped the handler of an
// event sent to iReceiver: the line "Error in the window: %s" in the system
// log of the instance whose form holds iReceiver (else of the first
// instance form among the top-level windows), and on standard error.
void ReportEventHandlerError(QObject* iReceiver, const std::string& iText);

}  // namespace tessaron
