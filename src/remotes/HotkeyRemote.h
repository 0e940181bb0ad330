// Hotkey remotes: key combinations turned into commands.
//
// TBaseHotkeyRemote: the table of shortcuts and commands ("Key%d" decimal
// shortcut value, "Action%d" command).  A command beginning with "PFL "
// (upper case, with the blank) is a pre-listen command: it acts only while
// pre-listen is on.
//
// THotkeyRemote ("Hotkeys"): combinations pressed while a window of the
// program has the keyboard, seen by an application-wide event filter before
// menus and controls; every matching entry runs, in table order, and the
// key goes no further.  One local hotkey remote receives the keys: the one
// activated last; deactivating any of them ends it.
//
// TSystemHotkeyRemote ("SystemHotkeys"): the combinations grabbed
// system-wide (GlobalHotkeys.h); the pre-listen ones only while pre-listen
// is on (also when it came on while the remote was inactive).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "remotes/BaseRemote.h"
#include "remotes/GlobalHotkeys.h"
#include "remotes/RemoteInterfaces.h"

class QKeyEvent;

namespace tessaron {

bool IsPFLCommand(const std::string& iCommand);

// The shortcut value of a key press in a window of the program (0: a key
// without one); with Shift, the key's own symbol in the display's keyboard
// map names the key on any layout (ShortcutOfKeyPress).
uint16_t ShortcutOfKeyEvent(const QKeyEvent& iEvent);

class TBaseHotkeyRemote : public TBaseRemote, public virtual IBaseHotkeyRemote {
 public:
  using TBaseRemote::TBaseRemote;

  TRef<IStrings> GetShortcuts() override;
  // An active remote restarts with the new table.
  void SetShortcuts(const TRef<IStrings>& iValue) override;

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  // A "Key%d" that is not an integer raises EConvertError.
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;

  TCommandTable fShortCuts;
};

class THotkeyRemote : public TBaseHotkeyRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(THotkeyRemote, .ID = "Hotkeys", .Description = "Hotkeys (local)");
  using TBaseHotkeyRemote::TBaseHotkeyRemote;

  // A key combination pressed in a window of the program; true when an
  // entry ran (the key is handled).
  bool HandleShortCut(uint16_t iShortcut);
  // The local hotkey remote that receives the keys now (nil: none).
  static bool IsReceiving(const THotkeyRemote* iRemote);

 protected:
  void DoActivate() override;
  void DoDeactivate() override;

 private:
  std::mutex fTableLock;
  std::shared_ptr<const TCommandTable> fTable;
};

class TSystemHotkeyRemote : public TBaseHotkeyRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSystemHotkeyRemote, .ID = "SystemHotkeys", .Description = "Hotkeys (system-wide)");
  using TBaseHotkeyRemote::TBaseHotkeyRemote;

  // Whether the pre-listen combinations are grabbed now.
  bool PFLHotkeysActive();
  // Whether the last pre-listen message said "on".
  bool PFLWanted();

 protected:
  void DoActivate() override;
  void DoDeactivate() override;
  // Grabs or releases the pre-listen combinations (stored for the next
  // activation while inactive).
  void SetPFLActive(bool iValue) override;

 private:
  std::unique_ptr<IGlobalHotkeys> GrabPFL();

  TCommandTable fActions;
  TCommandTable fPFLActions;
  std::unique_ptr<IGlobalHotkeys> fHotkeys;
  std::unique_ptr<IGlobalHotkeys> fPFLHotkeys;
  bool fPFLWanted = false;
};

}  // namespace tessaron
