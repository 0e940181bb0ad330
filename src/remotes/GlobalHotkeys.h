// System-wide hotkeys: key combinations that reach the program whichever
// window has the keyboard.  On Linux they are X11 passive key grabs on the
// root window, each with a display connection and a thread of its own;
// Wayland sessions offer programs no such thing.  A combination another
// program holds is left out silently.  Tests install a system of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {

class IGlobalHotkeys {
 public:
  virtual ~IGlobalHotkeys() = default;
};

class IGlobalHotkeySystem {
 public:
  virtual ~IGlobalHotkeySystem() = default;
  // Grabs the shortcuts (hotkey table values) until the result is destroyed;
  // iOnPressed gets the position of the pressed one, on a thread of the
  // grab.  Raises EMessage when there is no display.
  virtual std::unique_ptr<IGlobalHotkeys> Grab(const std::vector<uint16_t>& iShortcuts,
                                               std::function<void(size_t iIndex)> iOnPressed) = 0;
};

// The key symbol on the first level (no modifier, the current group) of
// the key with the X11 key code iKeycode, from the keyboard map of the
// program's own X11 connection; 0 without one (another platform, Wayland).
// GUI thread.
uint32_t BaseKeysymOfKeycode(uint32_t iKeycode);

IGlobalHotkeySystem& GlobalHotkeySystem();
// Installs iSystem (nil: X11 again); for tests.
void SetGlobalHotkeySystem(IGlobalHotkeySystem* iSystem);

}  // namespace tessaron
