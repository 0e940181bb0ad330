// Game controllers (joysticks, gamepads): the evdev devices of the system
// that have joystick or gamepad buttons, read with libevdev.  A controller is
// named by an ID in GUID form made from its bus, vendor, product, version
// and name, so the same model on the same port is found again after a
// restart.  An open controller reports button changes on a thread of its
// own (buttons held at opening as presses first); when it is unplugged it
// says so once and opens again when it is back (inotify on /dev/input).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {

struct TGameControllerInfo {
  std::string ID;  // "{...}"
  std::string Name;
  int32_t Buttons = 0;
};

class IGameController {
 public:
  virtual ~IGameController() = default;
};

class IGameControllerSystem {
 public:
  // Button iButton (from 0) went down (iDown) or up.
  using TButtonHandler = std::function<void(int32_t iButton, bool iDown)>;
  using TStateHandler = std::function<void(bool iPresent, const std::string& iReason)>;
  virtual ~IGameControllerSystem() = default;
  virtual std::vector<TGameControllerInfo> Controllers() = 0;
  // Raises EMessage when no controller has the ID.
  virtual std::unique_ptr<IGameController> Open(const std::string& iID, TButtonHandler iOnButton,
                                                TStateHandler iOnState) = 0;
};

IGameControllerSystem& GameControllerSystem();
void SetGameControllerSystem(IGameControllerSystem* iSystem);

}  // namespace tessaron
