/*
 * Grabs key combinations on the X11 root window and reports each press by its position in the
 * caller's list. The constructor makes the grabs on its own display connection and then hands that
 * connection to a thread; the destructor takes it back by joining the thread before it ungrabs.
 * Separately, the unshifted symbol of a key is looked up through Qt's connection, and another
 * hotkey system can be installed in place of the X11 one.
 */
#include "remotes/GlobalHotkeys.h"

// Before X11's headers, whose macros (None, Bool) clash with Qt's names.
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "framework/SimpleThread.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"
#include "remotes/KeyCodes.h"
#include "remotes/RemoteInterfaces.h"

namespace tessaron {

namespace {

std::atomic<IGlobalHotkeySystem*> gInstalledHotkeys{nullptr};

// A grab another program holds answers BadAccess: that key is left out.
int IgnoreGrabErrors(Display*, XErrorEvent*) { return 0; }

class TX11Hotkeys : public IGlobalHotkeys {
 public:
  TX11Hotkeys(const std::vector<uint16_t>& iShortcuts, std::function<void(size_t)> iOnPressed)
      : fOnPressed(std::move(iOnPressed)) {
    fDisplay = XOpenDisplay(nullptr);
    if (!fDisplay)
      throw EMessage(Translate("System-wide hotkeys need an X11 display (a Wayland session offers none)"));
    if (pipe2(fWake, O_CLOEXEC | O_NONBLOCK) != 0) {
      XCloseDisplay(fDisplay);
      throw EMessage(Translate("System-wide hotkeys cannot be set up"));
    }
    fRoot = DefaultRootWindow(fDisplay);
    // Xlib's default handler ends the process on an error such as BadAccess, so this must be set
    // before the first grab.
    XSetErrorHandler(IgnoreGrabErrors);
    for (uint16_t shortcut : iShortcuts) {
      TGrab grab;
      // The low byte is the virtual key; the modifier flags are tested on the whole value.
      const uint32_t keysym = KeysymOfVirtualKey(uint8_t(shortcut & 0xFF));
      grab.KeyCode = keysym ? XKeysymToKeycode(fDisplay, keysym) : 0;
      grab.Modifiers = ((shortcut & scShift) ? ShiftMask : 0) | ((shortcut & scCtrl) ? ControlMask : 0) |
                       ((shortcut & scAlt) ? Mod1Mask : 0);
      // Stored even without a key code, so that positions in fGrabs match those in iShortcuts. X11
      // key codes start at 8, so such an entry matches no press.
      fGrabs.push_back(grab);
      if (grab.KeyCode == 0) continue;
      // Caps Lock and Num Lock must not stop the combination.
      for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XGrabKey(fDisplay, grab.KeyCode, grab.Modifiers | locks, fRoot, True, GrabModeAsync, GrabModeAsync);
    }
    // Waits until the server has handled the grabs, so their errors arrive here, before the thread
    // starts to use the connection.
    XSync(fDisplay, False);
    fThread = std::thread([this] { Run(); });
  }
  ~TX11Hotkeys() override {
    fStop = true;
    [[maybe_unused]] ssize_t w = ::write(fWake[1], "x", 1);
    fThread.join();
    for (const TGrab& grab : fGrabs)
      if (grab.KeyCode != 0)
        for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
          XUngrabKey(fDisplay, grab.KeyCode, grab.Modifiers | locks, fRoot);
    XCloseDisplay(fDisplay);
    ::close(fWake[0]);
    ::close(fWake[1]);
  }

 private:
  struct TGrab {
    unsigned KeyCode = 0;
    unsigned Modifiers = 0;
  };

  void Run() {
    SetCurrentThreadName("Hotkeys");
    pollfd fds[2] = {{ConnectionNumber(fDisplay), POLLIN, 0}, {fWake[0], POLLIN, 0}};
    while (!fStop) {
      // Xlib may already have read events into its own queue, where poll on the socket would not
      // show them, so the queue is emptied before sleeping.
      while (XPending(fDisplay) > 0) {
        XEvent event;
        XNextEvent(fDisplay, &event);
        if (event.type == KeyPress) Pressed(event.xkey);
      }
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      // A connection the server closed ends the grabs.
      if (fds[0].revents & (POLLHUP | POLLERR)) break;
    }
  }

  void Pressed(const XKeyEvent& iKey) {
    // Drops the lock bits: Ctrl+Alt with Num Lock on arrives as 4+8+16=28 and is compared as 12.
    const unsigned modifiers = iKey.state & (ShiftMask | ControlMask | Mod1Mask);
    for (size_t i = 0; i < fGrabs.size(); ++i)
      if (fGrabs[i].KeyCode == iKey.keycode && fGrabs[i].Modifiers == modifiers) {
        // With duplicate shortcuts the first entry is the one reported.
        fOnPressed(i);
        return;
      }
  }

  std::function<void(size_t)> fOnPressed;
  Display* fDisplay = nullptr;
  Window fRoot = 0;
  int fWake[2] = {-1, -1};
  std::vector<TGrab> fGrabs;
  std::atomic<bool> fStop{false};
  std::thread fThread;
};

class TX11HotkeySystem : public IGlobalHotkeySystem {
 public:
  std::unique_ptr<IGlobalHotkeys> Grab(const std::vector<uint16_t>& iShortcuts,
                                       std::function<void(size_t)> iOnPressed) override {
    return std::make_unique<TX11Hotkeys>(iShortcuts, std::move(iOnPressed));
  }
};

}  // namespace

uint32_t BaseKeysymOfKeycode(uint32_t iKeycode) {
  if (iKeycode < 8 || iKeycode > 255 || !qGuiApp) return 0;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return 0;
  XkbStateRec state{};
  // Without a keyboard state the first group is used.
  const unsigned group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
  return uint32_t(XkbKeycodeToKeysym(display, KeyCode(iKeycode), int(group), 0));
}

IGlobalHotkeySystem& GlobalHotkeySystem() {
  if (IGlobalHotkeySystem* installed = gInstalledHotkeys.load(std::memory_order_acquire)) return *installed;
  static TX11HotkeySystem x11;
  return x11;
}

void SetGlobalHotkeySystem(IGlobalHotkeySystem* iSystem) { gInstalledHotkeys.store(iSystem, std::memory_order_release); }

}  // namespace tessaron
