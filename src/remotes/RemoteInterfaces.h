// The interfaces of the remote kinds and of the actions that drive one
// remote.  Scripts, dialogs and actions reach a remote through these; the
// remote list finds the n-th remote of a kind by them (FindListItem).
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/ConfigObjects.h"
#include "interfaces/Remotes.h"
#include "interfaces/Strings.h"

namespace tessaron {

// Shortcut value of a hotkey: low byte = virtual-key code, $2000 Shift,
// $4000 Ctrl, $8000 Alt.
constexpr uint16_t scShift = 0x2000;
constexpr uint16_t scCtrl = 0x4000;
constexpr uint16_t scAlt = 0x8000;

// A table of key combinations and commands (entry text: the command; entry
// data: the shortcut value).
class IBaseHotkeyRemote : public virtual IRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{9EFA2E07-9141-4122-9AC0-96E951622A90}");
  // A copy of the table.
  virtual TRef<IStrings> GetShortcuts() = 0;
  // Replaces the table; an active remote restarts with it.
  virtual void SetShortcuts(const TRef<IStrings>& iValue) = 0;
};

// MIDI input turned into commands (entry text: the command; entry data: the
// packed event word).
class IMidiRemote : public virtual IRemote {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{9A754CF1-0689-4C99-BF9F-F4F2552C79A2}");
  virtual int32_t GetDevice() = 0;
  virtual void SetDevice(int32_t iValue) = 0;
  // A copy of the event table.
  virtual TRef<IStrings> GetEvents() = 0;
  // Replaces the event table; an active remote matches the new one at once.
  virtual void SetEvents(const TRef<IStrings>& iValue) = 0;
};

}  // namespace tessaron
