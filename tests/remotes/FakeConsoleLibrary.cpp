// A stand-in for the consoles' vendor libraries, built as a shared object
// for the tests: it keeps what the remote asked of it and lets a test play
// the console (a switch, a fader start, module states) by calling the
// registered callback from a thread of its own, as the real library would.
// Built a second time with FAKE_CONSOLE_PARTIAL, it lacks one entry point of
// each console.
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
std::mutex gLock;
std::string gCalls;
int32_t gOpenError = 0;
void Call(const std::string& iText) {
  std::lock_guard lock(gLock);
  gCalls += iText + ";";
}

using TLorvaneCallback = void (*)(int32_t, uint8_t, void*);
TLorvaneCallback gLorvaneCallback = nullptr;
void* gLorvaneUser = nullptr;

struct TCorvelaEvent {
  int32_t ID;
  int32_t Type;
  const void* Data;
};
using TCorvelaCallback = void (*)(const TCorvelaEvent*, void*);
TCorvelaCallback gCorvelaCallback = nullptr;
void* gCorvelaUser = nullptr;
}  // namespace

FAKE_EXPORT int32_t lorvaneOpen() {
  Call("open");
  return gOpenError;
}
FAKE_EXPORT void lorvaneClose() { Call("close"); }
FAKE_EXPORT void lorvaneEnableLogging(uint8_t iOn) { Call("logging " + std::to_string(iOn)); }
FAKE_EXPORT void lorvaneSetReadMode(int32_t iMode) { Call("readmode " + std::to_string(iMode)); }
FAKE_EXPORT void lorvaneSetControlSignalChangeCB(TLorvaneCallback iCallback, void* iUser) {
  std::lock_guard lock(gLock);
  gLorvaneCallback = iCallback;
  gLorvaneUser = iUser;
}
FAKE_EXPORT void lorvaneClearControlSignalChangeCB() {
  std::lock_guard lock(gLock);
  gLorvaneCallback = nullptr;
  gLorvaneUser = nullptr;
}
#ifndef FAKE_CONSOLE_PARTIAL
FAKE_EXPORT void lorvaneSetLed(int32_t iLed, int32_t iColor) {
  Call("led " + std::to_string(iLed) + " " + std::to_string(iColor));
}
#endif
FAKE_EXPORT void lorvaneSetLedBlink(int32_t iLed, int32_t iOn, int32_t iOff, int32_t iSpeed) {
  Call("blink " + std::to_string(iLed) + " " + std::to_string(iOn) + " " + std::to_string(iOff) + " " +
       std::to_string(iSpeed));
}

FAKE_EXPORT uint32_t corvela_open(int32_t iReceive, int32_t iSend) {
  Call("open " + std::to_string(iReceive) + " " + std::to_string(iSend));
  return 77;
}
FAKE_EXPORT void corvela_close(uint32_t iHandle) { Call("close " + std::to_string(iHandle)); }
FAKE_EXPORT void corvela_register_callback(uint32_t, TCorvelaCallback iCallback, void* iUser) {
  std::lock_guard lock(gLock);
  gCorvelaCallback = iCallback;
  gCorvelaUser = iUser;
}
FAKE_EXPORT void corvela_unregister_callback(uint32_t) {
  std::lock_guard lock(gLock);
  gCorvelaCallback = nullptr;
  gCorvelaUser = nullptr;
}
FAKE_EXPORT void corvela_ctrl_led(uint32_t iHandle, int32_t iLed, int32_t iColor) {
  Call("led " + std::to_string(iHandle) + " " + std::to_string(iLed) + " " + std::to_string(iColor));
}
#ifndef FAKE_CONSOLE_PARTIAL
FAKE_EXPORT void corvela_ctrl_led_blink(uint32_t iHandle, int32_t iLed, int32_t iOn, int32_t iOff, int32_t iSpeed) {
  Call("blink " + std::to_string(iHandle) + " " + std::to_string(iLed) + " " + std::to_string(iOn) + " " +
       std::to_string(iOff) + " " + std::to_string(iSpeed));
}
#endif

// ---- the test's side ----------------------------------------------------------------------

FAKE_EXPORT void fake_console_set_open_error(int32_t iError) { gOpenError = iError; }
// The calls so far ("open;led 255 0;..."), and forgets them.
FAKE_EXPORT const char* fake_console_take_calls() {
  static std::string taken;
  std::lock_guard lock(gLock);
  taken = gCalls;
  gCalls.clear();
  return taken.c_str();
}
FAKE_EXPORT void fake_lorvane_signal(int32_t iSignal, uint8_t iState) {
  std::thread([=] {
    std::lock_guard lock(gLock);
    if (gLorvaneCallback) gLorvaneCallback(iSignal, iState, gLorvaneUser);
  }).join();
}
FAKE_EXPORT void fake_corvela_event(int32_t iID, const void* iData) {
  std::thread([=] {
    std::lock_guard lock(gLock);
    const TCorvelaEvent event{iID, 0, iData};
    if (gCorvelaCallback) gCorvelaCallback(&event, gCorvelaUser);
  }).join();
}
