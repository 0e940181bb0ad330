/*
 * Drives two consoles through vendor libraries that are loaded by name and called through tables
 * of function pointers. A library reports a signal to a C callback, which only posts a message;
 * the remote's HandleMessage turns it into player, PFL, cartwall and switch commands for the
 * remote controller. In the other direction, state messages from the observed cartwall become LED
 * calls. The shared base keeps the configuration under read and update scopes and leaves device
 * access and button layouts to the derived remotes. On activation the callback info must be filled
 * before the device is opened, and fOpen holds LED calls back until then.
 */
#include "remotes/ConsoleLibraryRemotes.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "framework/BaseMessage.h"
#include "framework/Enum.h"
#include "framework/MessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/ThreadMessageQueue.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Cartwall.h"
#include "interfaces/Engine.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Logger.h"
#include "interfaces/Playout.h"
#include "interfaces/Messages.h"
#include "remotes/VendorLibrary.h"

namespace tessaron {

namespace {

// Never returns, so callers can use it as a bare guard and index straight after it.
[[noreturn]] void ConsoleRangeError(int64_t iValue) {
  throw ERangeError(FormatMessageText("Range check error (%d)", {std::to_string(iValue)}));
}

// What a library callback needs to post its message: the dispatcher and
// the remote's queue.  Lives in the remote while its callback is set.
struct TConsoleCallbackInfo {
  // DoActivate writes both fields before the library gets a pointer to them. While Dispatcher is
  // null, the callbacks drop their events.
  IMessageDispatcher* Dispatcher = nullptr;
  TMessageHandle Handle{};
};

// ---- the Lorvane library ------------------------------------------------------------

using TLorvaneSignalCallback = void (*)(int32_t iSignal, uint8_t iState, void* iUser);
// Entry points of one loaded library. They are plain pointers, so Lorvane() can hand out a copy
// that is used without holding the table lock.
struct TLorvaneLibrary {
  int32_t (*Open)();
  void (*Close)();
  void (*EnableLogging)(uint8_t);
  void (*SetReadMode)(int32_t);
  void (*SetCallback)(TLorvaneSignalCallback, void*);
  void (*ClearCallback)();
  void (*SetLed)(int32_t, int32_t);
  void (*SetLedBlink)(int32_t, int32_t, int32_t, int32_t);
};

TLorvaneLibrary LoadLorvane(const std::string& iName) {
  // The place of a name decides the cast below: entry i gets the type of the function at place i.
  // A name added in the middle shifts all later entries, and the compiler cannot notice a wrong
  // cast.
  const std::vector<void*> e = LoadVendorLibrary(
      iName, {"lorvaneOpen", "lorvaneClose", "lorvaneEnableLogging", "lorvaneSetReadMode",
              "lorvaneSetControlSignalChangeCB", "lorvaneClearControlSignalChangeCB", "lorvaneSetLed",
              "lorvaneSetLedBlink"});
  TLorvaneLibrary l;
  l.Open = reinterpret_cast<int32_t (*)()>(e[0]);
  l.Close = reinterpret_cast<void (*)()>(e[1]);
  l.EnableLogging = reinterpret_cast<void (*)(uint8_t)>(e[2]);
  l.SetReadMode = reinterpret_cast<void (*)(int32_t)>(e[3]);
  l.SetCallback = reinterpret_cast<void (*)(TLorvaneSignalCallback, void*)>(e[4]);
  l.ClearCallback = reinterpret_cast<void (*)()>(e[5]);
  l.SetLed = reinterpret_cast<void (*)(int32_t, int32_t)>(e[6]);
  l.SetLedBlink = reinterpret_cast<void (*)(int32_t, int32_t, int32_t, int32_t)>(e[7]);
  return l;
}

extern "C" void LorvaneSignalChanged(int32_t iSignal, uint8_t iState, void* iUser) {
  auto* info = static_cast<TConsoleCallbackInfo*>(iUser);
  // Nothing is done with the signal here beyond posting it; the commands it leads to run later, in
  // HandleMessage. Any state other than 0 counts as on.
  if (!info || !info->Dispatcher) return;
  info->Dispatcher->PostMessage(info->Handle, NewMessage(0, "LORVANE_CONTROLSIGNALCHANGE",
                                                         {TVariant(iSignal), TVariant(iState != 0)}));
}

// ---- the Corvela library ----------------------------------------------------------------

struct TCorvelaEvent {
  int32_t ID;
  int32_t Type;
  // The type behind Data depends on ID: a single uint16_t for event 3, an array of int32_t for the
  // state events.
  const void* Data;
};
using TCorvelaCallback = void (*)(const TCorvelaEvent* iEvent, void* iUser);
struct TCorvelaLibrary {
  // Unlike the Lorvane library, this one returns a handle from Open, and each of the other calls
  // takes it as the first argument.
  uint32_t (*Open)(int32_t, int32_t);
  void (*Close)(uint32_t);
  void (*Register)(uint32_t, TCorvelaCallback, void*);
  void (*Unregister)(uint32_t);
  void (*Led)(uint32_t, int32_t, int32_t);
  void (*LedBlink)(uint32_t, int32_t, int32_t, int32_t, int32_t);
};

TCorvelaLibrary LoadCorvela(const std::string& iName) {
  // As in LoadLorvane, names and casts belong together by position.
  const std::vector<void*> e =
      LoadVendorLibrary(iName, {"corvela_open", "corvela_close", "corvela_register_callback",
                                "corvela_unregister_callback", "corvela_ctrl_led", "corvela_ctrl_led_blink"});
  TCorvelaLibrary l;
  l.Open = reinterpret_cast<uint32_t (*)(int32_t, int32_t)>(e[0]);
  l.Close = reinterpret_cast<void (*)(uint32_t)>(e[1]);
  l.Register = reinterpret_cast<void (*)(uint32_t, TCorvelaCallback, void*)>(e[2]);
  l.Unregister = reinterpret_cast<void (*)(uint32_t)>(e[3]);
  l.Led = reinterpret_cast<void (*)(uint32_t, int32_t, int32_t)>(e[4]);
  l.LedBlink = reinterpret_cast<void (*)(uint32_t, int32_t, int32_t, int32_t, int32_t)>(e[5]);
  return l;
}

extern "C" void CorvelaEventArrived(const TCorvelaEvent* iEvent, void* iUser) {
  auto* info = static_cast<TConsoleCallbackInfo*>(iUser);
  if (!info || !info->Dispatcher || !iEvent || !iEvent->Data) return;
  // Copies the flags into variants at once, because the message is handled later and must not
  // refer to the library's memory. Only the value 1 counts as on.
  auto flags = [&](int iCount) {
    TVariantArray values;
    const auto* v = static_cast<const int32_t*>(iEvent->Data);
    for (int i = 0; i < iCount; ++i) values.push_back(TVariant(v[i] == 1));
    return values;
  };
  std::string type;
  TVariantArray data;
  switch (iEvent->ID) {
    case 3:
      type = "CORVELA_CB_CTRL_SWITCH";
      // All sixteen switches come as one bit mask; HandleMessage compares it with the previous
      // mask to find the ones that changed.
      data = {TVariant(int32_t(*static_cast<const uint16_t*>(iEvent->Data)))};
      break;
    case 16: type = "CORVELA_CB_STATE_ON", data = flags(8); break;
    case 17: type = "CORVELA_CB_STATE_CUE", data = flags(11); break;
    case 18: type = "CORVELA_CB_STATE_FADER", data = flags(8); break;
    case 26: type = "CORVELA_CB_STATE_MODULE", data = flags(8); break;
    // Events with other numbers end here without a message.
    default: return;
  }
  info->Dispatcher->PostMessage(info->Handle, NewMessage(0, type, std::move(data)));
}

// One callback info per remote object, kept by address (the remotes hold no
// library types in their header).
std::mutex gCallbackLock;
// A static inside the function is built at the first call, whatever the order in which other
// static objects are set up.
std::map<const void*, std::unique_ptr<TConsoleCallbackInfo>>& CallbackInfos() {
  static std::map<const void*, std::unique_ptr<TConsoleCallbackInfo>> infos;
  return infos;
}
// Finds the remote's entry or creates it. Each info has its own allocation, so its address stays
// the same while entries for other remotes are added; the library keeps that address as its user
// pointer.
TConsoleCallbackInfo* CallbackInfoOf(const void* iRemote) {
  std::lock_guard lock(gCallbackLock);
  auto& slot = CallbackInfos()[iRemote];
  if (!slot) slot = std::make_unique<TConsoleCallbackInfo>();
  return slot.get();
}

// Also held while a library is loading, so two remotes asking for the same name at once load it
// only once.
std::mutex gLibraryTableLock;
std::map<std::string, TLorvaneLibrary> gLorvane;
std::map<std::string, TCorvelaLibrary> gCorvela;
TLorvaneLibrary Lorvane(const std::string& iName) {
  std::lock_guard lock(gLibraryTableLock);
  auto it = gLorvane.find(iName);
  // If loading throws, nothing is stored and the next call tries again.
  if (it == gLorvane.end()) it = gLorvane.emplace(iName, LoadLorvane(iName)).first;
  return it->second;
}
TCorvelaLibrary Corvela(const std::string& iName) {
  std::lock_guard lock(gLibraryTableLock);
  auto it = gCorvela.find(iName);
  if (it == gCorvela.end()) it = gCorvela.emplace(iName, LoadCorvela(iName)).first;
  return it->second;
}

// The names stand in the order of the state numbers and become part of configuration keys such as
// "CartwallPlayingColor", so a renamed state no longer finds its stored values. A number past the
// table gives an empty text.
const char* StateKey(TPlayerState iState) {
  static const char* keys[] = {"Empty", "Loading", "Loaded", "Playing", "Fading", "EOF", "Error",
                               "Paused", "Stopped", "PFL", "FlashEOF"};
  return size_t(iState) < std::size(keys) ? keys[iState] : "";
}

// LED colours and blink speeds are stored by name ("Red", "Normal"); a
// number (as older files hold) is read too.
const char* const LEDColorKeys[] = {"off", "Red", "Green", "Yellow"};
// In both lists the position is the number kept in TConsoleLEDConfig and passed to the library, so
// reordering the names changes the meaning of stored settings.
const char* const LEDSpeedKeys[] = {"Slow", "Normal", "Fast"};

template <size_t N>
uint8_t ReadLEDKey(const TRef<IConfigValues>& iValues, const std::string& iKey, uint8_t iDefault,
                   const char* const (&iNames)[N]) {
  // A name gives its position, so "Green" is read as 2. Otherwise the value is read as a number
  // and clamped to the list: with four colours, 7 becomes 3 and -1 becomes 0. A missing key gives
  // iDefault.
  const std::string text = iValues->ReadString(iKey, "");
  for (size_t i = 0; i < N; ++i)
    if (SameText(text, iNames[i])) return uint8_t(i);
  return uint8_t(std::clamp(iValues->ReadInteger(iKey, iDefault), 0, int32_t(N) - 1));
}

}  // namespace

// ---- the shared base --------------------------------------------------------------------

TBaseConsoleLibraryRemote::TBaseConsoleLibraryRemote(const TRef<IInstanceData>& iInstance, int32_t iSwitchCount,
                                                     std::string iLibrary)
    : TBaseRemote(iInstance),
      fSwitchCount(iSwitchCount),
      fLibrary(std::move(iLibrary)),
      fSwitchOnCommand(size_t(iSwitchCount)),
      fSwitchOffCommand(size_t(iSwitchCount)) {
  // Without engine info the player table stays empty here; loading and saving try again.
  ResizePlayerConfig();
}

void TBaseConsoleLibraryRemote::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TThreadMessageQueue>(fInstance, GetClassName(), tpLower);
}

void TBaseConsoleLibraryRemote::ResizePlayerConfig() {
  TRef<IEngineInfo> info = fInstance ? fInstance->GetEngineInfo() : TRef<IEngineInfo>();
  if (!info) return;
  // A negative count is raised to 0 before the cast to size_t, which would otherwise turn it into
  // a huge size.
  const int32_t lists = std::max(info->GetPlaybackControlCount(), 0);
  // resize keeps the entries that still exist and adds default ones, so repeated calls lose
  // settings only where a count has shrunk.
  fPlayerConfig.resize(size_t(lists));
  for (int32_t i = 0; i < lists; ++i) fPlayerConfig[size_t(i)].resize(size_t(std::max(info->GetPlayerCount(i), 0)));
}

// The playlist is checked first because its row is needed to check the player. Use it after the
// scope is taken, since ResizePlayerConfig can change both sizes.
#define TESSARON_CHECK_PLAYER                                                                                    \
  if (iPlaylist < 0 || size_t(iPlaylist) >= fPlayerConfig.size()) ConsoleRangeError(iPlaylist);                  \
  if (iPlayer < 0 || size_t(iPlayer) >= fPlayerConfig[size_t(iPlaylist)].size()) ConsoleRangeError(iPlayer);

int32_t TBaseConsoleLibraryRemote::GetPlayerUSBChannel(int32_t iPlaylist, int32_t iPlayer) {
  TReadScope read(*this);
  TESSARON_CHECK_PLAYER
  return fPlayerConfig[size_t(iPlaylist)][size_t(iPlayer)].USBChannel;
}
void TBaseConsoleLibraryRemote::SetPlayerUSBChannel(int32_t iPlaylist, int32_t iPlayer, int32_t iValue) {
  TUpdateScope update(*this);
  TESSARON_CHECK_PLAYER
  int32_t& field = fPlayerConfig[size_t(iPlaylist)][size_t(iPlayer)].USBChannel;
  // Setting the same value again leaves fChanged untouched, so it does not count as a change. The
  // other setters here follow the same pattern.
  if (field == iValue) return;
  field = iValue;
  fChanged |= 0xFFFFFFFFu;
}
TConsolePlayerOptions TBaseConsoleLibraryRemote::GetPlayerOptions(int32_t iPlaylist, int32_t iPlayer) {
  TReadScope read(*this);
  TESSARON_CHECK_PLAYER
  return fPlayerConfig[size_t(iPlaylist)][size_t(iPlayer)].Options;
}
void TBaseConsoleLibraryRemote::SetPlayerOptions(int32_t iPlaylist, int32_t iPlayer, TConsolePlayerOptions iValue) {
  TUpdateScope update(*this);
  TESSARON_CHECK_PLAYER
  TConsolePlayerOptions& field = fPlayerConfig[size_t(iPlaylist)][size_t(iPlayer)].Options;
  if (field == iValue) return;
  field = iValue;
  fChanged |= 0xFFFFFFFFu;
}
#undef TESSARON_CHECK_PLAYER

std::string TBaseConsoleLibraryRemote::GetSwitchOnCommand(int32_t iIndex) {
  // Switches count from 1, the vectors from 0. The vectors get their size in the constructor, so
  // the check can come before the lock.
  if (iIndex < 1 || iIndex > fSwitchCount) ConsoleRangeError(iIndex);
  return GetLocked(fSwitchOnCommand[size_t(iIndex - 1)]);
}
void TBaseConsoleLibraryRemote::SetSwitchOnCommand(int32_t iIndex, const std::string& iValue) {
  if (iIndex < 1 || iIndex > fSwitchCount) ConsoleRangeError(iIndex);
  TUpdateScope update(*this);
  if (fSwitchOnCommand[size_t(iIndex - 1)] == iValue) return;
  fSwitchOnCommand[size_t(iIndex - 1)] = iValue;
  fChanged |= 0xFFFFFFFFu;
}
std::string TBaseConsoleLibraryRemote::GetSwitchOffCommand(int32_t iIndex) {
  if (iIndex < 1 || iIndex > fSwitchCount) ConsoleRangeError(iIndex);
  return GetLocked(fSwitchOffCommand[size_t(iIndex - 1)]);
}
void TBaseConsoleLibraryRemote::SetSwitchOffCommand(int32_t iIndex, const std::string& iValue) {
  if (iIndex < 1 || iIndex > fSwitchCount) ConsoleRangeError(iIndex);
  TUpdateScope update(*this);
  if (fSwitchOffCommand[size_t(iIndex - 1)] == iValue) return;
  fSwitchOffCommand[size_t(iIndex - 1)] = iValue;
  fChanged |= 0xFFFFFFFFu;
}

bool TBaseConsoleLibraryRemote::GetCartwallEnabled() { return GetLocked(fCartwallEnabled); }
void TBaseConsoleLibraryRemote::SetCartwallEnabled(bool iValue) {
  TUpdateScope update(*this);
  if (fCartwallEnabled == iValue) return;
  fCartwallEnabled = iValue;
  fChanged |= 0xFFFFFFFFu;
}
TConsoleCartwallButtons TBaseConsoleLibraryRemote::GetCartwallButtons() { return GetLocked(fCartwallButtons); }
void TBaseConsoleLibraryRemote::SetCartwallButtons(TConsoleCartwallButtons iValue) {
  TUpdateScope update(*this);
  if (fCartwallButtons == iValue) return;
  fCartwallButtons = iValue;
  fChanged |= 0xFFFFFFFFu;
}
TConsoleLEDConfig TBaseConsoleLibraryRemote::GetCartwallLED(TPlayerState iState) {
  if (size_t(iState) >= fLEDConfig.size()) ConsoleRangeError(iState);
  // The whole struct is copied inside the scope, so its colour, blink and speed belong together.
  TReadScope read(*this);
  return fLEDConfig[iState];
}
void TBaseConsoleLibraryRemote::SetCartwallLED(TPlayerState iState, const TConsoleLEDConfig& iValue) {
  ChangeCartwallLED(iState, [&iValue](TConsoleLEDConfig& c) { c = iValue; });
}

void TBaseConsoleLibraryRemote::ChangeCartwallLED(TPlayerState iState,
                                                  const std::function<void(TConsoleLEDConfig&)>& iChange) {
  if (size_t(iState) >= fLEDConfig.size()) ConsoleRangeError(iState);
  // Read, changed and written in one update: two fields set at once from
  // two threads both stay.
  TUpdateScope update(*this);
  // iChange works on a copy: if it throws, the stored setting stays as it was, and the comparison
  // below can still see the old values. It runs inside the update scope, so it should be short.
  TConsoleLEDConfig changed = fLEDConfig[iState];
  iChange(changed);
  const TConsoleLEDConfig& c = fLEDConfig[iState];
  // Compared field by field. A field added to TConsoleLEDConfig must be added here too, or a
  // change in it alone would be dropped.
  if (c.Color == changed.Color && c.Blink == changed.Blink && c.BlinkColor == changed.BlinkColor &&
      c.Speed == changed.Speed)
    return;
  fLEDConfig[iState] = changed;
  fChanged |= 0xFFFFFFFFu;
}

void TBaseConsoleLibraryRemote::ScriptSetLED(int32_t iNumber, uint8_t iColor) {
  // The library may be called only between opening and closing the device. Unlike UpdateLED, this
  // does not ask whether the cartwall is enabled, so scripts can use the LEDs without it.
  if (!fOpen.load()) throw EMessage(Translate("Remote is not active."));
  LibrarySetLed(iNumber, iColor);
}

void TBaseConsoleLibraryRemote::ScriptSetLEDBlink(int32_t iNumber, uint8_t iOnColor, uint8_t iOffColor,
                                                  uint8_t iSpeed) {
  if (!fOpen.load()) throw EMessage(Translate("Remote is not active."));
  LibrarySetLedBlink(iNumber, iOnColor, iOffColor, iSpeed);
}
std::string TBaseConsoleLibraryRemote::GetLibrary() { return GetLocked(fLibrary); }
void TBaseConsoleLibraryRemote::SetLibrary(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fLibrary == iValue) return;
  fLibrary = iValue;
  fChanged |= 0xFFFFFFFFu;
}

TRef<IConfigValues> TBaseConsoleLibraryRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseRemote::SaveToConfigValues();
  // Brings the table to the engine's present player counts, so that each present player gets its
  // keys.
  ResizePlayerConfig();
  for (size_t i = 0; i < fPlayerConfig.size(); ++i)
    for (size_t j = 0; j < fPlayerConfig[i].size(); ++j) {
      // Keys count from 0 while commands count from 1: the player stored under "Player_0_1_" is
      // addressed as PLAYER 1-2.
      const std::string key = "Player_" + std::to_string(i) + "_" + std::to_string(j) + "_";
      values->WriteInteger(key + "USBChannel", fPlayerConfig[i][j].USBChannel);
      values->WriteOnOff(key + "PFL", fPlayerConfig[i][j].Options.Contains(apoPFL));
      values->WriteOnOff(key + "UsePause", fPlayerConfig[i][j].Options.Contains(apoUsePause));
    }
  for (int32_t i = 1; i <= fSwitchCount; ++i) {
    // Empty commands are not written. Loading reads a missing key as empty, so a cleared command
    // stays cleared.
    if (!fSwitchOnCommand[size_t(i - 1)].empty()) values->WriteString("Switch_" + SwitchKey(i) + "_On", fSwitchOnCommand[size_t(i - 1)]);
    if (!fSwitchOffCommand[size_t(i - 1)].empty())
      values->WriteString("Switch_" + SwitchKey(i) + "_Off", fSwitchOffCommand[size_t(i - 1)]);
  }
  values->WriteOnOff("CartwallEnabled", fCartwallEnabled);
  values->WriteString("CartwallButtons", TEnum<TConsoleCartwallButtons>::ToKey(fCartwallButtons));
  for (int s = 0; s < 16; ++s) {
    // Saving and loading skip the same states, which keeps their sets of keys alike.
    if (!StoredState(TPlayerState(s))) continue;
    const std::string key = std::string("Cartwall") + StateKey(TPlayerState(s));
    const TConsoleLEDConfig& c = fLEDConfig[size_t(s)];
    // The limit keeps a number that is too large inside the list of names: colour 7 is written as
    // "Yellow", and speed 5 below as "Fast".
    values->WriteString(key + "Color", LEDColorKeys[std::min<size_t>(c.Color, 3)]);
    values->WriteOnOff(key + "Blink", c.Blink);
    values->WriteString(key + "BlinkSpeed", LEDSpeedKeys[std::min<size_t>(c.Speed, 2)]);
    values->WriteString(key + "BlinkColor", LEDColorKeys[std::min<size_t>(c.BlinkColor, 3)]);
  }
  values->WriteString("Library", fLibrary);
  return values;
}

void TBaseConsoleLibraryRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseRemote::LoadFromConfigValues(iValues);
  // Must come before the loop, which reads keys only for players that have an entry in the table.
  ResizePlayerConfig();
  for (size_t i = 0; i < fPlayerConfig.size(); ++i)
    for (size_t j = 0; j < fPlayerConfig[i].size(); ++j) {
      const std::string key = "Player_" + std::to_string(i) + "_" + std::to_string(j) + "_";
      TConsolePlayerConfig& p = fPlayerConfig[i][j];
      p.USBChannel = iValues->ReadInteger(key + "USBChannel", 0);
      // Cleared first, so that loading can also switch an option off. A missing key switches it
      // on.
      p.Options = {};
      if (iValues->ReadOnOff(key + "PFL", true)) p.Options.Include(apoPFL);
      if (iValues->ReadOnOff(key + "UsePause", true)) p.Options.Include(apoUsePause);
    }
  for (int32_t i = 1; i <= fSwitchCount; ++i) {
    fSwitchOnCommand[size_t(i - 1)] = iValues->ReadString("Switch_" + SwitchKey(i) + "_On", "");
    fSwitchOffCommand[size_t(i - 1)] = iValues->ReadString("Switch_" + SwitchKey(i) + "_Off", "");
  }
  fCartwallEnabled = iValues->ReadOnOff("CartwallEnabled", fCartwallEnabled);
  // A missing or unknown layout falls back to acbAButtons, whereas CartwallEnabled above keeps its
  // present value when the key is missing.
  fCartwallButtons = TEnum<TConsoleCartwallButtons>::FromKey(iValues->ReadString("CartwallButtons", ""), acbAButtons);
  for (int s = 0; s < 16; ++s) {
    if (!StoredState(TPlayerState(s))) continue;
    const std::string key = std::string("Cartwall") + StateKey(TPlayerState(s));
    TConsoleLEDConfig& c = fLEDConfig[size_t(s)];
    // The present value serves as the default, so the colours set in the derived constructors last
    // until the configuration has its own keys.
    c.Color = ReadLEDKey(iValues, key + "Color", c.Color, LEDColorKeys);
    c.Blink = iValues->ReadOnOff(key + "Blink", c.Blink);
    c.Speed = ReadLEDKey(iValues, key + "BlinkSpeed", c.Speed, LEDSpeedKeys);
    c.BlinkColor = ReadLEDKey(iValues, key + "BlinkColor", c.BlinkColor, LEDColorKeys);
  }
  fLibrary = iValues->ReadString("Library", fLibrary);
}

void TBaseConsoleLibraryRemote::DoActivate() {
  TBaseRemote::DoActivate();
  // The info has to be complete before OpenDevice, which hands it to the library; an event may
  // come as soon as the callback is set.
  TConsoleCallbackInfo* info = CallbackInfoOf(this);
  info->Dispatcher = fInstance->GetMessageDispatcher().get();
  info->Handle = GetMessageHandle();
  OpenDevice();
  // Comes after OpenDevice, so a device that fails to open with an exception is not marked as
  // open.
  fOpen.store(true);
  // The engine may not exist yet. Instead of waiting here, the remote posts itself a message after
  // 100 ms, and HandleMessage repeats it until the engine is there.
  if (TRef<IMessageDispatcher> d = fInstance->GetMessageDispatcher())
    d->PostMessageDelayed(GetMessageHandle(), 100, NewMessage(GetObjectID(), "WAIT_FOR_ENGINE"));
}

void TBaseConsoleLibraryRemote::DoDeactivate() {
  TBaseRemote::DoDeactivate();
  // Cleared before the device is closed: UpdateLED and the script calls check it, and a pending
  // WAIT_FOR_ENGINE message ends its repeats on it.
  fOpen.store(false);
  TRef<IObservable> cartwall;
  {
    std::lock_guard lock(fCartwallLock);
    // The swap empties fCartwall under the lock, and EndObserve then runs on the local reference
    // with the lock released.
    cartwall.swap(fCartwall);
  }
  if (cartwall && GetMessageQueue()) GetMessageQueue()->EndObserve(cartwall);
  CloseDevice();
}

void TBaseConsoleLibraryRemote::ExecuteDirect(const std::string& iCommand) {
  // A switch without a command ends here, so callers need not check for one.
  if (iCommand.empty()) return;
  if (TRef<IRemoteController> controller = fInstance ? fInstance->GetRemoteController() : TRef<IRemoteController>())
    controller->ExecuteCommand(iCommand);
}

void TBaseConsoleLibraryRemote::RunSwitchCommand(int32_t iIndex, bool iOn) {
  // A number outside the range is ignored here; the getters below would throw for it.
  if (iIndex < 1 || iIndex > fSwitchCount) return;
  ExecuteDirect(iOn ? GetSwitchOnCommand(iIndex) : GetSwitchOffCommand(iIndex));
}

namespace {
// Turns indexes from 0 into numbers from 1: list 0, player 1 and "START" give "PLAYER 1-2 START".
std::string PlayerCommand(size_t iList, size_t iPlayer, const char* iVerb) {
  return FormatMessageText("PLAYER %d-%d ", {std::to_string(iList + 1), std::to_string(iPlayer + 1)}) + iVerb;
}
}  // namespace

// One channel can drive several players: if players 0 and 1 of playlist 0 are both on channel 2,
// switching it on runs "PLAYER 1-1 START", then "PLAYER 1-2 START". Switching it off pauses
// players with apoUsePause and stops the others. HandleMessage passes channels from 1, so a player
// left on channel 0 is not reached.
void TBaseConsoleLibraryRemote::FaderStart(int32_t iChannel, bool iOn) {
  // Collected inside the read scope and run after it has ended, so the remote is not locked while
  // the controller carries out the commands.
  std::vector<std::string> commands;
  {
    TReadScope read(*this);
    for (size_t i = 0; i < fPlayerConfig.size(); ++i)
      for (size_t j = 0; j < fPlayerConfig[i].size(); ++j)
        if (fPlayerConfig[i][j].USBChannel == iChannel)
          commands.push_back(PlayerCommand(
              i, j, iOn ? "START" : fPlayerConfig[i][j].Options.Contains(apoUsePause) ? "PAUSE/STOP" : "STOP"));
  }
  for (const std::string& c : commands) ExecuteDirect(c);
}

// Works like FaderStart, but only players with apoPFL follow the cue key of their channel.
void TBaseConsoleLibraryRemote::CuePlayers(int32_t iChannel, bool iOn) {
  std::vector<std::string> commands;
  {
    TReadScope read(*this);
    for (size_t i = 0; i < fPlayerConfig.size(); ++i)
      for (size_t j = 0; j < fPlayerConfig[i].size(); ++j)
        if (fPlayerConfig[i][j].USBChannel == iChannel && fPlayerConfig[i][j].Options.Contains(apoPFL))
          commands.push_back(PlayerCommand(i, j, iOn ? "PFL ON" : "PFL OFF"));
  }
  for (const std::string& c : commands) ExecuteDirect(c);
}

void TBaseConsoleLibraryRemote::PressCartButton(int32_t iButton) {
  if (!GetCartwallEnabled()) return;
  // A result of -1 means that the button has no cart in the chosen layout. Carts count from 0 and
  // the command from 1, so cart 4 runs "CARTWALL 5 START/STOP".
  const int32_t cart = ButtonToCart(iButton);
  if (cart >= 0) ExecuteDirect(FormatMessageText("CARTWALL %d START/STOP", {std::to_string(cart + 1)}));
}

void TBaseConsoleLibraryRemote::UpdateLED(int32_t iCart, TPlayerState iState) {
  // Carts at or above fCartPlayerCount are ignored, so the count has to be set before the first
  // LED update.
  if (!fOpen.load() || !GetCartwallEnabled() || iCart < 0 || iCart >= fCartPlayerCount) return;
  const int32_t button = CartToButton(iCart);
  // 0 means that the cart has no button in the chosen layout, as cart 12 has none when only the A
  // buttons are used.
  if (button < 1) return;
  // A state past the table gets the default setting instead of the range error that GetCartwallLED
  // would throw.
  const TConsoleLEDConfig c = size_t(iState) < fLEDConfig.size() ? GetCartwallLED(iState) : TConsoleLEDConfig();
  if (c.Blink)
    LibrarySetLedBlink(button, c.Color, c.BlinkColor, c.Speed);
  else
    LibrarySetLed(button, c.Color);
}

void TBaseConsoleLibraryRemote::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseRemote::HandleMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  if (type == "WAIT_FOR_ENGINE") {
    // The remote has been closed in the meantime, so the message is not posted again.
    if (!fOpen.load()) return;
    TRef<IEngine> engine = fInstance->GetEngine();
    if (!engine) {
      if (TRef<IMessageDispatcher> d = fInstance->GetMessageDispatcher())
        d->PostMessageDelayed(GetMessageHandle(), 100, NewMessage(GetObjectID(), "WAIT_FOR_ENGINE"));
      return;
    }
    TRef<ICartWallControl> cartwall = engine->GetCartwallControl();
    if (!cartwall) {
      // With a count of 0, UpdateLED ignores all carts. No new message is posted, so the cartwall
      // is not looked for again until another WAIT_FOR_ENGINE arrives.
      fCartPlayerCount = 0;
      return;
    }
    fCartPlayerCount = cartwall->GetPlayerCount();
    TRef<IObservable> observed = Supports<IObservable>(cartwall);
    {
      std::lock_guard lock(fCartwallLock);
      fCartwall = observed;
    }
    // Observing starts before the states are read below, so a change that falls in between still
    // arrives as a message.
    if (observed && GetMessageQueue()) GetMessageQueue()->BeginObserve(observed);
    for (int32_t i = 0; i < fCartPlayerCount; ++i)
      if (TRef<ICartPlayerControl> cart = cartwall->GetPlayer(i)) UpdateLED(i, cart->GetState());
  } else if (type == "CARTWALL_PLAYERCONTROL_STATECHANGE" && iMessage->GetDataCount() >= 3) {
    // Value 0 is the cart, counted from 0, and value 2 its new state. The mask keeps the state
    // within a byte; UpdateLED deals with numbers past the table.
    UpdateLED(iMessage->GetData(0).AsInteger(), TPlayerState(iMessage->GetData(2).AsInteger() & 0xFF));
  } else if (type == "CARTWALL_PLAYERCONTROL_EOFWARNING" && iMessage->GetDataCount() >= 1) {
    // The warning is shown with the LED setting of psFlashEOF, which stays until the cart's next
    // state change sets the LED again.
    UpdateLED(iMessage->GetData(0).AsInteger(), psFlashEOF);
  }
}

// ---- Lorvane --------------------------------------------------------------------------

TLorvaneRemote::TLorvaneRemote(const TRef<IInstanceData>& iInstance)
    : TConsoleLEDRemote(iInstance, LORVANE_SW_MAX, "liblorvane.so") {
  // Arguments left out give a steady light. psError blinks between red and yellow at the fast
  // speed, psFlashEOF between red and off at the normal one. Loaded settings replace these
  // defaults.
  const auto set = [&](TPlayerState s, uint8_t color, bool blink = false, uint8_t blinkColor = 0, uint8_t speed = 1) {
    fLEDConfig[s] = {color, blink, blinkColor, speed};
  };
  set(psLoading, acYellow);
  set(psLoaded, acGreen);
  set(psPlaying, acRed);
  set(psFading, acRed);
  set(psEOF, acGreen);
  set(psError, acRed, true, acYellow, absFast);
  set(psPaused, acGreen);
  set(psStopped, acGreen);
  set(psFlashEOF, acRed, true, acNone, absNormal);
}

int32_t TLorvaneRemote::GetReadMode() { return GetLocked(fReadMode); }
void TLorvaneRemote::SetReadMode(int32_t iValue) { SetLockedInteger(fReadMode, iValue, 0xFFFFFFFFu); }
bool TLorvaneRemote::GetEnableLogging() { return GetLocked(fEnableLogging); }
void TLorvaneRemote::SetEnableLogging(bool iValue) {
  TUpdateScope update(*this);
  if (fEnableLogging == iValue) return;
  fEnableLogging = iValue;
  fChanged |= 0xFFFFFFFFu;
}

TRef<IConfigValues> TLorvaneRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseConsoleLibraryRemote::SaveToConfigValues();
  values->WriteInteger("ReadMode", fReadMode);
  values->WriteOnOff("EnableLogging", fEnableLogging);
  return values;
}

void TLorvaneRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseConsoleLibraryRemote::LoadFromConfigValues(iValues);
  fReadMode = iValues->ReadInteger("ReadMode", fReadMode);
  fEnableLogging = iValues->ReadOnOff("EnableLogging", fEnableLogging);
}

void TLorvaneRemote::OpenDevice() {
  const TLorvaneLibrary l = Lorvane(fLibrary);
  const int32_t error = l.Open();
  // Thrown before the callback is set, so the library holds no pointer to this remote's info after
  // a failed opening.
  if (error != 0) throw EMessage(FormatMessageText("%s: error %d", {"lorvaneOpen", std::to_string(error)}));
  l.EnableLogging(fEnableLogging ? 1 : 0);
  l.SetReadMode(fReadMode);
  l.SetCallback(&LorvaneSignalChanged, CallbackInfoOf(this));
  // Starts with all LEDs dark; the cart states follow once HandleMessage has found the cartwall.
  l.SetLed(LORVANE_LED_ALL, acNone);
}

void TLorvaneRemote::CloseDevice() {
  const TLorvaneLibrary l = Lorvane(fLibrary);
  // The callback is removed before the library is closed, because it refers to this remote's info.
  l.ClearCallback();
  l.Close();
}

// Button numbers go to the library as they are, counted from 1; the Corvela version subtracts 1.
void TLorvaneRemote::LibrarySetLed(int32_t iButton, uint8_t iColor) { Lorvane(GetLibrary()).SetLed(iButton, iColor); }
void TLorvaneRemote::LibrarySetLedBlink(int32_t iButton, uint8_t iOn, uint8_t iOff, uint8_t iSpeed) {
  Lorvane(GetLibrary()).SetLedBlink(iButton, iOn, iOff, iSpeed);
}

int32_t TLorvaneRemote::ButtonToCart(int32_t iButton) {
  if (iButton < 1 || iButton > 24) return -1;
  // Odd numbers are A buttons, even ones B buttons. For an A button n is already the column from 0
  // (button 5 gives 2), while for a B button it is one more (button 6 gives 3), hence the n - 1
  // below.
  const int32_t n = iButton / 2;
  const bool a = iButton % 2 == 1;
  switch (GetCartwallButtons()) {
    case acbAButtons: return a ? n : -1;
    case acbBButtons: return a ? -1 : n - 1;
    // The A buttons hold carts 0 to 11 and the B buttons 12 to 23: button 5 is cart 2, and button
    // 6 is cart 3 + 11 = 14. In the horizontal layout carts simply follow the button numbers, so
    // button 6 is cart 5.
    case acbAandBButtonsVertical: return a ? n : n + 11;
    case acbAandBButtonsHorizontal: return iButton - 1;
  }
  return -1;
}

// The inverse of ButtonToCart. Both must change together, or a cart would light a different button
// from the one that starts it.
int32_t TLorvaneRemote::CartToButton(int32_t iCart) {
  switch (GetCartwallButtons()) {
    case acbAButtons: return iCart <= 11 ? 2 * iCart + 1 : 0;
    case acbBButtons: return iCart <= 11 ? 2 * iCart + 2 : 0;
    // Cart 14 gives 2 * 14 - 22 = 6, the B button that ButtonToCart turns into cart 14.
    case acbAandBButtonsVertical: return iCart <= 11 ? 2 * iCart + 1 : iCart <= 23 ? 2 * iCart - 22 : 0;
    case acbAandBButtonsHorizontal: return iCart <= 23 ? iCart + 1 : 0;
  }
  return 0;
}

void TLorvaneRemote::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseConsoleLibraryRemote::HandleMessage(iMessage);
  if (iMessage->GetMessageType() != "LORVANE_CONTROLSIGNALCHANGE" || iMessage->GetDataCount() < 2) return;
  const int32_t s = iMessage->GetData(0).AsInteger();
  const bool on = iMessage->GetData(1).AsBoolean();
  if (fInstance->GetOptions().Contains(goDebugMode))
    Log(lcInfo, FormatMessageText("Lorvane: signal %d is now %s", {std::to_string(s), on ? "on" : "off"}));
  if (s < LORVANE_SW_MIN || s > LORVANE_SW_MAX) return;
  // Runs for each signal in the range, so cart buttons and channel signals can carry a switch
  // command as well as their fixed action below.
  RunSwitchCommand(s, on);
  if (s >= 27) {
    // From 27 on, each channel has three signals in a row. Signal 32 gives channel (32 - 27) / 3 +
    // 1 = 2 and kind 5 % 3 = 2.
    const int32_t channel = (s - 27) / 3 + 1;
    const int32_t kind = (s - 27) % 3;
    // Read before the new value is stored, so a start or stop is seen as a change of kind 0. A
    // repeated value of kind 0 runs nothing, kind 1 is only stored, and kind 2 passes each message
    // on to CuePlayers.
    const bool wasStarted = fFaderStatus[size_t(channel - 1)][0];
    fFaderStatus[size_t(channel - 1)][size_t(kind)] = on;
    const bool started = fFaderStatus[size_t(channel - 1)][0];
    if (started && !wasStarted)
      FaderStart(channel, true);
    else if (!started && wasStarted)
      FaderStart(channel, false);
    else if (kind == 2)
      CuePlayers(channel, on);
  } else if (on && s <= 24) {
    // Only the press acts, since the command itself switches between start and stop. Signals 25
    // and 26 get this far with nothing but their switch command.
    PressCartButton(s);
  }
}

// ---- Corvela ----------------------------------------------------------------------------

TCorvelaRemote::TCorvelaRemote(const TRef<IInstanceData>& iInstance)
    : TConsoleLEDRemote(iInstance, 16, "libcorvela.so") {
  // The blink colour is always 0, so a blinking LED goes from its colour to off. Speed 2 is "Fast"
  // and 1 is "Normal" in LEDSpeedKeys.
  const auto set = [&](TPlayerState s, uint8_t color, bool blink = false, uint8_t speed = 1) {
    fLEDConfig[s] = {color, blink, 0, speed};
  };
  set(psLoaded, alcGreen);
  set(psPlaying, alcRed);
  set(psFading, alcRed);
  set(psEOF, alcGreen);
  set(psError, alcRed, true, 2);
  set(psPaused, alcGreen);
  set(psStopped, alcGreen);
  set(psFlashEOF, alcRed, true, 1);
}

std::string TCorvelaRemote::SwitchKey(int32_t iIndex) {
  // Two rows of eight: switch 3 is "Button3A", 9 is "Button1B" and 16 is "Button8B". The text is
  // part of the configuration keys, so changing it would lose stored commands.
  return "Button" + std::to_string((iIndex - 1) % 8 + 1) + (iIndex <= 8 ? "A" : "B");
}

int32_t TCorvelaRemote::GetSendPort() { return GetLocked(fSendPort); }
void TCorvelaRemote::SetSendPort(int32_t iValue) { SetLockedInteger(fSendPort, iValue, 0xFFFFFFFFu); }
int32_t TCorvelaRemote::GetReceivePort() { return GetLocked(fReceivePort); }
void TCorvelaRemote::SetReceivePort(int32_t iValue) { SetLockedInteger(fReceivePort, iValue, 0xFFFFFFFFu); }

TRef<IConfigValues> TCorvelaRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseConsoleLibraryRemote::SaveToConfigValues();
  values->WriteInteger("SendPort", fSendPort);
  values->WriteInteger("ReceivePort", fReceivePort);
  return values;
}

void TCorvelaRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseConsoleLibraryRemote::LoadFromConfigValues(iValues);
  fSendPort = iValues->ReadInteger("SendPort", fSendPort);
  fReceivePort = iValues->ReadInteger("ReceivePort", fReceivePort);
}

void TCorvelaRemote::OpenDevice() {
  const TCorvelaLibrary l = Corvela(fLibrary);
  // Both ports are checked before Open, so a bad one throws while there is nothing to close yet.
  if (fReceivePort < 0 || fReceivePort > 65535) ConsoleRangeError(fReceivePort);
  if (fSendPort < 0 || fSendPort > 65535) ConsoleRangeError(fSendPort);
  // The receive port comes first, then the send port; both are int32_t, so the compiler would not
  // notice a swap.
  fHandle = l.Open(fReceivePort, fSendPort);
  l.Register(fHandle, &CorvelaEventArrived, CallbackInfoOf(this));
  // Called directly because LibrarySetLed would subtract 1 from the number.
  l.Led(fHandle, 255, alcNone);
  // After opening, everything counts as off, so the first event that reports a module or cue as on
  // is a change and acts on the players.
  fLastModuleState.fill(false);
  fLastCueState.fill(false);
  fLastCtrlSwitchState = 0;
}

void TCorvelaRemote::CloseDevice() {
  const TCorvelaLibrary l = Corvela(fLibrary);
  l.Unregister(fHandle);
  l.Close(fHandle);
  // Reset last, as both calls above still need the handle.
  fHandle = 0;
}

void TCorvelaRemote::LibrarySetLed(int32_t iButton, uint8_t iColor) {
  // The library counts LEDs from 0, the buttons here from 1.
  Corvela(GetLibrary()).Led(fHandle, iButton - 1, iColor);
}
void TCorvelaRemote::LibrarySetLedBlink(int32_t iButton, uint8_t iOn, uint8_t iOff, uint8_t iSpeed) {
  Corvela(GetLibrary()).LedBlink(fHandle, iButton - 1, iOn, iOff, iSpeed);
}

// Buttons 1 to 8 are row A and 9 to 16 row B, unlike Lorvane, where A and B alternate. A result of
// -1 means no cart.
int32_t TCorvelaRemote::ButtonToCart(int32_t iButton) {
  if (iButton < 1 || iButton > 16) return -1;
  switch (GetCartwallButtons()) {
    case acbAButtons: return iButton <= 8 ? iButton - 1 : -1;
    case acbBButtons: return iButton >= 9 ? iButton - 9 : -1;
    case acbAandBButtonsVertical: return iButton - 1;
    // Carts alternate between the rows: button 3 is cart 2 * 2 = 4, and button 11 below it is cart
    // 2 * 2 + 1 = 5.
    case acbAandBButtonsHorizontal: return iButton <= 8 ? 2 * (iButton - 1) : 2 * (iButton - 9) + 1;
  }
  return -1;
}

// Must stay the inverse of ButtonToCart, so that the LED belongs to the button that starts the
// cart. 0 means no button.
int32_t TCorvelaRemote::CartToButton(int32_t iCart) {
  switch (GetCartwallButtons()) {
    case acbAButtons: return iCart <= 7 ? iCart + 1 : 0;
    case acbBButtons: return iCart <= 7 ? iCart + 9 : 0;
    case acbAandBButtonsVertical: return iCart <= 15 ? iCart + 1 : 0;
    // Even carts are in row A, odd ones in row B: cart 4 gives 4 / 2 + 1 = 3, and cart 5 gives 2 +
    // 9 = 11.
    case acbAandBButtonsHorizontal: return iCart <= 15 ? (iCart % 2 == 0 ? iCart / 2 + 1 : iCart / 2 + 9) : 0;
  }
  return 0;
}

void TCorvelaRemote::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseConsoleLibraryRemote::HandleMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  if (type == "CORVELA_CB_STATE_MODULE") {
    for (int32_t i = 1; i <= 8 && i <= iMessage->GetDataCount(); ++i) {
      const bool on = iMessage->GetData(i - 1).AsBoolean();
      // The event brings all modules each time, so only those that differ from the last one may
      // act; otherwise a change in one module would start the others again.
      if (on == fLastModuleState[size_t(i - 1)]) continue;
      fLastModuleState[size_t(i - 1)] = on;
      // Modules 4 to 7 are the USB channels 1 to 4. For the other modules the state is only
      // remembered.
      if (i >= 4 && i <= 7) FaderStart(i - 3, on);
    }
  } else if (type == "CORVELA_CB_STATE_CUE") {
    // The callback sends eleven cue flags; the first eight are compared, and as above only 4 to 7
    // lead to players.
    for (int32_t i = 1; i <= 8 && i <= iMessage->GetDataCount(); ++i) {
      const bool on = iMessage->GetData(i - 1).AsBoolean();
      if (on == fLastCueState[size_t(i - 1)]) continue;
      fLastCueState[size_t(i - 1)] = on;
      if (i >= 4 && i <= 7) CuePlayers(i - 3, on);
    }
  } else if (type == "CORVELA_CB_CTRL_SWITCH" && iMessage->GetDataCount() >= 1) {
    const uint16_t mask = uint16_t(iMessage->GetData(0).AsInteger());
    for (int32_t k = 0; k < 16; ++k) {
      const bool pressed = (mask >> k) & 1;
      // Only changed bits act. If the mask goes from 1 to 257, bit 0 stays set and bit 8 is new,
      // so button 9 is pressed and switch 9, "Button1B", runs its on command.
      if (pressed == bool((fLastCtrlSwitchState >> k) & 1)) continue;
      // The cart button acts only on the press, the switch command on press and release.
      if (pressed) PressCartButton(k + 1);
      RunSwitchCommand(k + 1, pressed);
    }
    // Stored after the loop, which needs the old mask for all sixteen comparisons.
    fLastCtrlSwitchState = mask;
  }
}

}  // namespace tessaron
