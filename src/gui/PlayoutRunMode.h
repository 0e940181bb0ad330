// The run mode "playout": the main window a station works in.  Its class
// (an IMainWindowClass whose class ID is the mode name) makes the
// application object when there is none, checks that there is a display to
// show it on, lets a second start of the same installation bring the
// running window to the front and end, creates the automatically arranged main window, runs the
// event loop until the window closes and takes the window down.
#pragma once

#include <string>

#include "interfaces/Modules.h"

namespace tessaron {

class IFactory;

// The text of the start-up failure without a display, or empty when Qt can
// open its platform: QT_QPA_PLATFORM names a platform that needs no display
// server, or DISPLAY (X11) or WAYLAND_DISPLAY is set for the one chosen.
std::string MissingDisplayMessage(const char* iPlatform, const char* iDisplay, const char* iWaylandDisplay);

// The name of the local socket by which a second start of the installation
// with root folder iRootFolder finds the running one.
std::string SingleInstanceKey(const std::string& iRootFolder);

// Registers the "playout" run mode with the factory.
void RegisterPlayoutRunMode(const TRef<IFactory>& iFactory);

}  // namespace tessaron
