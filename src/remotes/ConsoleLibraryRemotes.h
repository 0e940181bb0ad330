// The two consoles reached through their maker's libraries: TLorvaneRemote
// ("Lorvane", a control surface with 38 switch signals) and TCorvelaRemote
// ("Corvela", a console with 16 lit switches and module, fader, on and cue
// signals).  Both:
// - load their library at activation by the configured name ("Library";
//   the vendor's shared object), every entry point checked first;
// - run on a message thread of their own: the library's callback only posts
//   a message, and switch commands, player starts and LED updates follow on
//   that thread;
// - start, stop and pre-listen the players assigned to USB channels 1 to 4;
// - may serve as a cartwall: a button starts or stops a cart, and the LED of
//   a cart's button shows its state with the colours set per state.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "interfaces/EnumTypes.h"
#include "interfaces/GUITypes.h"
#include "remotes/BaseRemote.h"

namespace tessaron {

TESSARON_ENUM(TConsolePlayerOption, "apo", apoPFL, apoUsePause);
TESSARON_ENUM_CAPTIONS(TConsolePlayerOption, "Automatic PFL switch", "Use PAUSE/STOP");
using TConsolePlayerOptions = TSet<TConsolePlayerOption>;
TESSARON_ENUM(TConsoleCartwallButtons, "acb", acbAButtons, acbBButtons, acbAandBButtonsVertical,
              acbAandBButtonsHorizontal);
TESSARON_ENUM_CAPTIONS(TConsoleCartwallButtons, "\"A\" Buttons", "\"B\" Buttons",
                       "\"A\" and \"B\" Buttons (top to bottom)", "\"A\" and \"B\" Buttons (left to right)");
TESSARON_ENUM(TLorvaneColor, "ac", acNone, acRed, acGreen, acYellow);
TESSARON_ENUM_CAPTIONS(TLorvaneColor, "off", "Red", "Green", "Yellow");
TESSARON_ENUM(TLorvaneBlinkSpeed, "abs", absSlow, absNormal, absFast);
TESSARON_ENUM_CAPTIONS(TLorvaneBlinkSpeed, "Slow", "Normal", "Fast");
TESSARON_ENUM(TCorvelaColor, "alc", alcNone, alcRed, alcGreen);
TESSARON_ENUM_CAPTIONS(TCorvelaColor, "off", "Red", "Green");
TESSARON_ENUM(TCorvelaBlinkSpeed, "albs", albsSlow, albsNormal, albsFast);
TESSARON_ENUM_CAPTIONS(TCorvelaBlinkSpeed, "Slow", "Normal", "Fast");
// The Corvela's lit switches: switch k (from 0) is bit k of the switch mask
// and button k + 1; the key ("Button1A") names its commands in the store.
TESSARON_ENUM(TCorvelaSwitch, "als", alsButton1A, alsButton2A, alsButton3A, alsButton4A, alsButton5A, alsButton6A,
              alsButton7A, alsButton8A, alsButton1B, alsButton2B, alsButton3B, alsButton4B, alsButton5B, alsButton6B,
              alsButton7B, alsButton8B);
TESSARON_ENUM_CAPTIONS(TCorvelaSwitch, "Button 1A", "Button 2A", "Button 3A", "Button 4A", "Button 5A", "Button 6A",
                       "Button 7A", "Button 8A", "Button 1B", "Button 2B", "Button 3B", "Button 4B", "Button 5B",
                       "Button 6B", "Button 7B", "Button 8B");
// The player options under each console's own name, as scripts know them.
using TLorvanePlayerOptions = TSet<TConsolePlayerOption>;
using TCorvelaPlayerOptions = TSet<TConsolePlayerOption>;

constexpr int32_t LORVANE_SW_MIN = 1;
constexpr int32_t LORVANE_SW_MAX = 38;
constexpr int32_t LORVANE_LED_ALL = 255;

struct TConsolePlayerConfig {
  int32_t USBChannel = 0;
  TConsolePlayerOptions Options{apoPFL, apoUsePause};
};

// How a cart's button lights up in one player state.
struct TConsoleLEDConfig {
  uint8_t Color = 0;
  bool Blink = false;
  uint8_t BlinkColor = 0;
  uint8_t Speed = 1;  // normal
};

// The operations both consoles share (the script and dialog view of them).
class IConsoleLibraryRemote : public virtual IRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{6E2F0A41-7B3C-4D5E-9F60-A1B2C3D4E5F7}");
  virtual int32_t GetPlayerUSBChannel(int32_t iPlaylist, int32_t iPlayer) = 0;
  virtual void SetPlayerUSBChannel(int32_t iPlaylist, int32_t iPlayer, int32_t iValue) = 0;
  virtual TConsolePlayerOptions GetPlayerOptions(int32_t iPlaylist, int32_t iPlayer) = 0;
  virtual void SetPlayerOptions(int32_t iPlaylist, int32_t iPlayer, TConsolePlayerOptions iValue) = 0;
  // iIndex 1 to the switch count.
  virtual std::string GetSwitchOnCommand(int32_t iIndex) = 0;
  virtual void SetSwitchOnCommand(int32_t iIndex, const std::string& iValue) = 0;
  virtual std::string GetSwitchOffCommand(int32_t iIndex) = 0;
  virtual void SetSwitchOffCommand(int32_t iIndex, const std::string& iValue) = 0;
  virtual bool GetCartwallEnabled() = 0;
  virtual void SetCartwallEnabled(bool iValue) = 0;
  virtual TConsoleCartwallButtons GetCartwallButtons() = 0;
  virtual void SetCartwallButtons(TConsoleCartwallButtons iValue) = 0;
  virtual TConsoleLEDConfig GetCartwallLED(TPlayerState iState) = 0;
  virtual void SetCartwallLED(TPlayerState iState, const TConsoleLEDConfig& iValue) = 0;
  virtual std::string GetLibrary() = 0;
  virtual void SetLibrary(const std::string& iValue) = 0;
};

class ILorvaneRemote : public virtual IConsoleLibraryRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{6E2F0A42-7B3C-4D5E-9F60-A1B2C3D4E5F8}");
  // -1: blocking reads; otherwise non-blocking with this time-out (ms).
  virtual int32_t GetReadMode() = 0;
  virtual void SetReadMode(int32_t iValue) = 0;
  virtual bool GetEnableLogging() = 0;
  virtual void SetEnableLogging(bool iValue) = 0;
  // One field of a cart player state's LED settings at a time (the names
  // scripts know); a state outside the table raises a range error.
  virtual TLorvaneColor GetCartwalLEDColor(TPlayerState iState) = 0;
  virtual void SetCartwallLEDColor(TPlayerState iState, TLorvaneColor iValue) = 0;
  virtual bool GetCartwalLEDBlink(TPlayerState iState) = 0;
  virtual void SetCartwallLEDBlink(TPlayerState iState, bool iValue) = 0;
  virtual TLorvaneBlinkSpeed GetCartwalLEDBlinkSpeed(TPlayerState iState) = 0;
  virtual void SetCartwallLEDBlinkSpeed(TPlayerState iState, TLorvaneBlinkSpeed iValue) = 0;
  virtual TLorvaneColor GetCartwalLEDBlinkColor(TPlayerState iState) = 0;
  virtual void SetCartwallLEDBlinkColor(TPlayerState iState, TLorvaneColor iValue) = 0;
  // Lights one LED (1 to 24, LORVANE_LED_ALL for all) in iColor, or lets it
  // blink; raises while the remote is not active.
  virtual void SetLED(int32_t iNumber, TLorvaneColor iColor) = 0;
  virtual void SetLEDBlink(int32_t iNumber, TLorvaneColor iOnColor, TLorvaneColor iOffColor,
                           TLorvaneBlinkSpeed iSpeed) = 0;
};

class ICorvelaRemote : public virtual IConsoleLibraryRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{6E2F0A43-7B3C-4D5E-9F60-A1B2C3D4E5F9}");
  virtual int32_t GetSendPort() = 0;
  virtual void SetSendPort(int32_t iValue) = 0;
  virtual int32_t GetReceivePort() = 0;
  virtual void SetReceivePort(int32_t iValue) = 0;
  // As the Lorvane's, with the Corvela's colours and speeds.
  virtual TCorvelaColor GetCartwalLEDColor(TPlayerState iState) = 0;
  virtual void SetCartwallLEDColor(TPlayerState iState, TCorvelaColor iValue) = 0;
  virtual bool GetCartwalLEDBlink(TPlayerState iState) = 0;
  virtual void SetCartwallLEDBlink(TPlayerState iState, bool iValue) = 0;
  virtual TCorvelaBlinkSpeed GetCartwalLEDBlinkSpeed(TPlayerState iState) = 0;
  virtual void SetCartwallLEDBlinkSpeed(TPlayerState iState, TCorvelaBlinkSpeed iValue) = 0;
  virtual TCorvelaColor GetCartwalLEDBlinkColor(TPlayerState iState) = 0;
  virtual void SetCartwallLEDBlinkColor(TPlayerState iState, TCorvelaColor iValue) = 0;
  // Lights one LED (iNumber from 1) in iColor, or lets it blink; raises
  // while the remote is not active.
  virtual void SetLED(int32_t iNumber, TCorvelaColor iColor) = 0;
  virtual void SetLEDBlink(int32_t iNumber, TCorvelaColor iOnColor, TCorvelaColor iOffColor,
                           TCorvelaBlinkSpeed iSpeed) = 0;
};

class TBaseConsoleLibraryRemote : public TBaseRemote, public virtual IConsoleLibraryRemote {
 public:
  TBaseConsoleLibraryRemote(const TRef<IInstanceData>& iInstance, int32_t iSwitchCount, std::string iLibrary);

  int32_t GetPlayerUSBChannel(int32_t iPlaylist, int32_t iPlayer) override;
  void SetPlayerUSBChannel(int32_t iPlaylist, int32_t iPlayer, int32_t iValue) override;
  TConsolePlayerOptions GetPlayerOptions(int32_t iPlaylist, int32_t iPlayer) override;
  void SetPlayerOptions(int32_t iPlaylist, int32_t iPlayer, TConsolePlayerOptions iValue) override;
  std::string GetSwitchOnCommand(int32_t iIndex) override;
  void SetSwitchOnCommand(int32_t iIndex, const std::string& iValue) override;
  std::string GetSwitchOffCommand(int32_t iIndex) override;
  void SetSwitchOffCommand(int32_t iIndex, const std::string& iValue) override;
  bool GetCartwallEnabled() override;
  void SetCartwallEnabled(bool iValue) override;
  TConsoleCartwallButtons GetCartwallButtons() override;
  void SetCartwallButtons(TConsoleCartwallButtons iValue) override;
  TConsoleLEDConfig GetCartwallLED(TPlayerState iState) override;
  void SetCartwallLED(TPlayerState iState, const TConsoleLEDConfig& iValue) override;
  std::string GetLibrary() override;
  void SetLibrary(const std::string& iValue) override;
  int32_t SwitchCount() const noexcept { return fSwitchCount; }
  // The player states whose LED settings are kept: psEmpty to psStopped and psFlashEOF.
  static bool StoredState(TPlayerState iState) { return iState <= psStopped || iState == psFlashEOF; }

 protected:
  void CreateMessageQueue() override;
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoActivate() override;
  void DoDeactivate() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;

  // The device: open (the library loaded and its callback set), close, LEDs.
  virtual void OpenDevice() = 0;
  virtual void CloseDevice() = 0;
  virtual void LibrarySetLed(int32_t iButton, uint8_t iColor) = 0;
  virtual void LibrarySetLedBlink(int32_t iButton, uint8_t iOn, uint8_t iOff, uint8_t iSpeed) = 0;
  // Button (from 1) to cart (from 0) and back; -1 / 0 for none.
  virtual int32_t ButtonToCart(int32_t iButton) = 0;
  virtual int32_t CartToButton(int32_t iCart) = 0;
  virtual std::string SwitchKey(int32_t iIndex) = 0;

  // Commands for the players on USB channel iChannel.
  void FaderStart(int32_t iChannel, bool iOn);
  void CuePlayers(int32_t iChannel, bool iOn);
  void PressCartButton(int32_t iButton);
  void RunSwitchCommand(int32_t iIndex, bool iOn);
  void ExecuteDirect(const std::string& iCommand);
  void UpdateLED(int32_t iCart, TPlayerState iState);
  void ResizePlayerConfig();
  // Changes the LED settings of iState in one update (a range error for a
  // state outside the table); a change restarts an active remote.
  void ChangeCartwallLED(TPlayerState iState, const std::function<void(TConsoleLEDConfig&)>& iChange);
  // The script's LED calls: only while the device is open.
  void ScriptSetLED(int32_t iNumber, uint8_t iColor);
  void ScriptSetLEDBlink(int32_t iNumber, uint8_t iOnColor, uint8_t iOffColor, uint8_t iSpeed);

  int32_t fSwitchCount;
  std::string fLibrary;
  std::vector<std::vector<TConsolePlayerConfig>> fPlayerConfig;
  std::vector<std::string> fSwitchOnCommand, fSwitchOffCommand;
  bool fCartwallEnabled = true;
  TConsoleCartwallButtons fCartwallButtons = acbAButtons;
  std::array<TConsoleLEDConfig, 16> fLEDConfig{};
  std::atomic<int32_t> fCartPlayerCount{0};
  std::mutex fCartwallLock;  // fCartwall: set on the remote's thread, dropped at deactivation
  TRef<IObservable> fCartwall;
  // The device is open (activation to deactivation).
  std::atomic<bool> fOpen{false};
};

// A console's cartwall LED settings and script LED calls, in the colour and
// blink speed types of its own interface (stored as their bytes).
template <class TInterface, class TColor, class TSpeed>
class TConsoleLEDRemote : public TBaseConsoleLibraryRemote, public virtual TInterface {
 public:
  using TBaseConsoleLibraryRemote::TBaseConsoleLibraryRemote;
  TColor GetCartwalLEDColor(TPlayerState iState) override { return TColor(GetCartwallLED(iState).Color); }
  void SetCartwallLEDColor(TPlayerState iState, TColor iValue) override {
    ChangeCartwallLED(iState, [iValue](TConsoleLEDConfig& c) { c.Color = uint8_t(iValue); });
  }
  bool GetCartwalLEDBlink(TPlayerState iState) override { return GetCartwallLED(iState).Blink; }
  void SetCartwallLEDBlink(TPlayerState iState, bool iValue) override {
    ChangeCartwallLED(iState, [iValue](TConsoleLEDConfig& c) { c.Blink = iValue; });
  }
  TSpeed GetCartwalLEDBlinkSpeed(TPlayerState iState) override {
    return TSpeed(GetCartwallLED(iState).Speed);
  }
  void SetCartwallLEDBlinkSpeed(TPlayerState iState, TSpeed iValue) override {
    ChangeCartwallLED(iState, [iValue](TConsoleLEDConfig& c) { c.Speed = uint8_t(iValue); });
  }
  TColor GetCartwalLEDBlinkColor(TPlayerState iState) override {
    return TColor(GetCartwallLED(iState).BlinkColor);
  }
  void SetCartwallLEDBlinkColor(TPlayerState iState, TColor iValue) override {
    ChangeCartwallLED(iState, [iValue](TConsoleLEDConfig& c) { c.BlinkColor = uint8_t(iValue); });
  }
  void SetLED(int32_t iNumber, TColor iColor) override { ScriptSetLED(iNumber, uint8_t(iColor)); }
  void SetLEDBlink(int32_t iNumber, TColor iOnColor, TColor iOffColor, TSpeed iSpeed) override {
    ScriptSetLEDBlink(iNumber, uint8_t(iOnColor), uint8_t(iOffColor), uint8_t(iSpeed));
  }
};

class TLorvaneRemote : public TConsoleLEDRemote<ILorvaneRemote, TLorvaneColor, TLorvaneBlinkSpeed> {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLorvaneRemote, .ID = "Lorvane", .Description = "Vantor Lorvane");
  explicit TLorvaneRemote(const TRef<IInstanceData>& iInstance);
  int32_t GetReadMode() override;
  void SetReadMode(int32_t iValue) override;
  bool GetEnableLogging() override;
  void SetEnableLogging(bool iValue) override;

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  void OpenDevice() override;
  void CloseDevice() override;
  void LibrarySetLed(int32_t iButton, uint8_t iColor) override;
  void LibrarySetLedBlink(int32_t iButton, uint8_t iOn, uint8_t iOff, uint8_t iSpeed) override;
  int32_t ButtonToCart(int32_t iButton) override;
  int32_t CartToButton(int32_t iCart) override;
  std::string SwitchKey(int32_t iIndex) override { return std::to_string(iIndex); }

 private:
  int32_t fReadMode = 1000;
  bool fEnableLogging = false;
  std::array<std::array<bool, 3>, 4> fFaderStatus{};
};

class TCorvelaRemote : public TConsoleLEDRemote<ICorvelaRemote, TCorvelaColor, TCorvelaBlinkSpeed> {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCorvelaRemote, .ID = "Corvela", .Description = "Vantor Corvela");
  explicit TCorvelaRemote(const TRef<IInstanceData>& iInstance);
  int32_t GetSendPort() override;
  void SetSendPort(int32_t iValue) override;
  int32_t GetReceivePort() override;
  void SetReceivePort(int32_t iValue) override;

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  void OpenDevice() override;
  void CloseDevice() override;
  void LibrarySetLed(int32_t iButton, uint8_t iColor) override;
  void LibrarySetLedBlink(int32_t iButton, uint8_t iOn, uint8_t iOff, uint8_t iSpeed) override;
  int32_t ButtonToCart(int32_t iButton) override;
  int32_t CartToButton(int32_t iCart) override;
  std::string SwitchKey(int32_t iIndex) override;

 private:
  int32_t fReceivePort = 19550;
  int32_t fSendPort = 19551;
  std::atomic<uint32_t> fHandle{0};
  std::array<bool, 8> fLastModuleState{};
  std::array<bool, 11> fLastCueState{};
  uint16_t fLastCtrlSwitchState = 0;
};

}  // namespace tessaron
