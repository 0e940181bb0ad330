// How every window mode of the program starts its GUI (playout, layout,
// config, tag, vt and the rest): one way for all, so that each meets a
// missing display the same way.
//
// GUI thread only (the thread that runs the mode).
#pragma once

#include <functional>
#include <string>

namespace tessaron {

// The text of the start-up failure without a display, or empty when Qt can
// open its platform: QT_QPA_PLATFORM names a platform that needs no display
// server, or DISPLAY (X11) or WAYLAND_DISPLAY is set for the one chosen.
std::string MissingDisplayMessage(const char* iPlatform, const char* iDisplay, const char* iWaylandDisplay);

// How long a display server has to answer the check before a window mode
// starts.
constexpr int DisplayProbeSeconds = 10;

// The text of the start-up failure when DISPLAY or WAYLAND_DISPLAY is set
// but names no server that answers (a service started before its X server,
// a stale Wayland socket), or empty.  Connects to each server the platform
// could use; with no platform chosen and one of the two answering,
// oPlatform names it ("xcb", "wayland") for Qt, else it is empty.
std::string UnreachableDisplayMessage(const char* iPlatform, const char* iDisplay, const char* iWaylandDisplay,
                                      std::string& oPlatform);

// Runs a window mode: checks the display first (std::runtime_error with
// MissingDisplayMessage or UnreachableDisplayMessage when there is none: Qt
// would otherwise end the process from inside its platform plug-in), makes the application object
// when the program has none yet (removed after iBody), installs the GUI
// executor for the time of iBody when none is installed and, with a
// non-empty iTitle, sets the application's display name, which a host gets
// back afterwards.  While iBody runs, SIGTERM and SIGINT close every window
// and leave every event loop (TerminationRequests.h).
void RunGUIMode(const std::string& iTitle, const std::function<void()>& iBody);

// Makes the application object of a window mode before its run, when the
// program has none and the display answers, so that the program's start
// goes on while other work (the sound cards read on a worker) runs beside
// it.  RunGUIMode takes it over and removes it after its body as one it
// made itself; without a display it raises the message found here, without
// asking the display again.  DropPreparedGUI removes what no mode took.
void PrepareGUIMode();
void DropPreparedGUI();

}  // namespace tessaron
