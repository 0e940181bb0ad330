/*
 * Finds evdev nodes with joystick or gamepad buttons and turns their key events into callbacks
 * with button positions. Listing and opening share one walk over the nodes, which closes a device
 * unless the visitor keeps it. An open controller runs a thread with two states: reading events
 * while it has a device, and searching again on each folder change while it has none. Both
 * callbacks run on that thread, which must end before the device is closed.
 */
#include "remotes/GameControllers.h"

#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "framework/SimpleThread.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "remotes/DeviceWatch.h"

namespace tessaron {

namespace {

std::atomic<IGameControllerSystem*> gInstalledControllers{nullptr};
const char* const InputFolder = "/dev/input";

// The joystick and gamepad buttons of a device, in code order.
std::vector<unsigned> ButtonCodes(libevdev* iDevice) {
  std::vector<unsigned> codes;
  for (unsigned code = BTN_JOYSTICK; code < BTN_DIGI; ++code)
    if (libevdev_has_event_code(iDevice, EV_KEY, code)) codes.push_back(code);
  for (unsigned code = BTN_TRIGGER_HAPPY; code <= BTN_TRIGGER_HAPPY40; ++code)
    if (libevdev_has_event_code(iDevice, EV_KEY, code)) codes.push_back(code);
  // A button's number is its position here, so the order must stay stable; buttons past the 32nd
  // are dropped.
  if (codes.size() > 32) codes.resize(32);
  return codes;
}

std::string ControllerID(libevdev* iDevice) {
  const char* name = libevdev_get_name(iDevice);
  // Hashes the name (FNV-1a) into 32 bits, padded to 12 hex digits. Vendor 1234, product 1, bus 3
  // and version 110, all hex, give 12340001-0003-0110-0000-0000 and then eight hash digits. Two
  // units equal in all five values get the same ID.
  uint32_t hash = 2166136261u;
  for (const char* c = name ? name : ""; *c; ++c) hash = (hash ^ uint8_t(*c)) * 16777619u;
  char id[64];
  std::snprintf(id, sizeof id, "{%04X%04X-%04X-%04X-0000-%012X}", unsigned(libevdev_get_id_vendor(iDevice)),
                unsigned(libevdev_get_id_product(iDevice)), unsigned(libevdev_get_id_bustype(iDevice)),
                unsigned(libevdev_get_id_version(iDevice)), hash);
  return id;
}

// A plain pair without a destructor: copies share the descriptor, so just one holder may call
// Close. libevdev_free leaves the descriptor open, hence the separate close.
struct TOpened {
  int FD = -1;
  libevdev* Device = nullptr;
  void Close() {
    if (Device) libevdev_free(Device);
    if (FD >= 0) ::close(FD);
    Device = nullptr;
    FD = -1;
  }
};

// Opens the event nodes one by one; iVisit gets the controllers (and keeps
// the one it answers true for).
template <class F>
void ForEachController(F&& iVisit) {
  DIR* dir = opendir(InputFolder);
  if (!dir) return;
  std::vector<std::string> nodes;
  while (dirent* entry = readdir(dir))
    if (std::strncmp(entry->d_name, "event", 5) == 0) nodes.push_back(std::string(InputFolder) + "/" + entry->d_name);
  closedir(dir);
  // Shorter names first gives numeric order: event2 comes before event10, which plain text order
  // would reverse.
  std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  for (const std::string& node : nodes) {
    TOpened opened;
    opened.FD = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (opened.FD < 0) continue;
    if (libevdev_new_from_fd(opened.FD, &opened.Device) < 0 || ButtonCodes(opened.Device).empty()) {
      opened.Close();
      continue;
    }
    if (!iVisit(opened)) opened.Close();
  }
}

class TEvdevController : public IGameController {
 public:
  TEvdevController(const std::string& iID, IGameControllerSystem::TButtonHandler iOnButton,
                   IGameControllerSystem::TStateHandler iOnState)
      : fID(iID), fOnButton(std::move(iOnButton)), fOnState(std::move(iOnState)), fWatch(InputFolder) {
    // The watch already exists at this point, so a change during the search is not missed. The
    // thread starts last because it uses what Find has filled in.
    if (!Find()) throw EMessage(FormatMessageText(Translate("Game controller %s not found"), {iID}));
    fThread = std::thread([this] { Run(); });
  }
  ~TEvdevController() override {
    fStop = true;
    // The thread may sleep in poll without a time limit, so the flag alone would not end it. The
    // device is freed after the join because the thread reads it.
    fWatch.Wake();
    fThread.join();
    fOpened.Close();
  }

 private:
  bool Find() {
    bool found = false;
    ForEachController([&](TOpened& iOpened) {
      // The first match is kept; refusing the rest lets the walk close them.
      if (found || ControllerID(iOpened.Device) != fID) return false;
      fOpened = iOpened;
      fName = libevdev_get_name(iOpened.Device);
      fCodes = ButtonCodes(iOpened.Device);
      found = true;
      return true;
    });
    return found;
  }

  void Run() {
    SetCurrentThreadName("Game controller");
    // Buttons held at opening count as pressed.
    for (size_t i = 0; i < fCodes.size(); ++i)
      if (libevdev_get_event_value(fOpened.Device, EV_KEY, fCodes[i]) != 0) fOnButton(int32_t(i), true);
    while (!fStop) {
      if (fOpened.Device) {
        // Also returns true for a change in the folder; ReadEvents then just finds no data and the
        // loop goes on.
        if (!fWatch.WaitReadable(fOpened.FD)) break;
        if (!ReadEvents()) {
          fOpened.Close();
          fOnState(false, FormatMessageText(Translate("Game controller %s went away"), {fName}));
        }
      } else {
        if (!fWatch.Wait()) break;
        // New nodes may take a moment to become readable; each change is looked at.
        if (Find()) fOnState(true, FormatMessageText(Translate("Game controller %s is back"), {fName}));
      }
    }
  }

  // False when the device is gone.
  bool ReadEvents() {
    input_event ev;
    for (;;) {
      int rc = libevdev_next_event(fOpened.Device, LIBEVDEV_READ_FLAG_NORMAL, &ev);
      if (rc == LIBEVDEV_READ_STATUS_SYNC) {
        while (rc == LIBEVDEV_READ_STATUS_SYNC) rc = libevdev_next_event(fOpened.Device, LIBEVDEV_READ_FLAG_SYNC, &ev);
        continue;
      }
      if (rc == -EAGAIN) return true;
      if (rc < 0) return false;
      if (ev.type != EV_KEY || ev.value == 2) continue;
      // With codes 304, 305 and 307, an event for 307 is reported as button 2. Key repeats (value
      // 2) were skipped above.
      const auto it = std::find(fCodes.begin(), fCodes.end(), unsigned(ev.code));
      if (it != fCodes.end()) fOnButton(int32_t(it - fCodes.begin()), ev.value != 0);
    }
  }

  std::string fID;
  std::string fName;
  IGameControllerSystem::TButtonHandler fOnButton;
  IGameControllerSystem::TStateHandler fOnState;
  TDeviceWatch fWatch;
  TOpened fOpened;
  std::vector<unsigned> fCodes;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

class TEvdevSystem : public IGameControllerSystem {
 public:
  std::vector<TGameControllerInfo> Controllers() override {
    std::vector<TGameControllerInfo> result;
    ForEachController([&](TOpened& iOpened) {
      result.push_back({ControllerID(iOpened.Device), libevdev_get_name(iOpened.Device),
                        int32_t(ButtonCodes(iOpened.Device).size())});
      return false;
    });
    return result;
  }
  std::unique_ptr<IGameController> Open(const std::string& iID, TButtonHandler iOnButton,
                                        TStateHandler iOnState) override {
    return std::make_unique<TEvdevController>(iID, std::move(iOnButton), std::move(iOnState));
  }
};

}  // namespace

IGameControllerSystem& GameControllerSystem() {
  if (IGameControllerSystem* installed = gInstalledControllers.load(std::memory_order_acquire)) return *installed;
  static TEvdevSystem evdev;
  return evdev;
}

// The pointer is stored without ownership, so iSystem must outlive its use; null brings evdev
// back.
void SetGameControllerSystem(IGameControllerSystem* iSystem) {
  gInstalledControllers.store(iSystem, std::memory_order_release);
}

}  // namespace tessaron
