/*
 * Keeps a table of commands and shortcuts and runs the commands by two routes. The local route
 * filters the program's own Qt key events and passes a shortcut to the one remote registered as
 * receiving. The system-wide route grabs the shortcuts and gets back positions in a copied list.
 * Both work on a copy of the table taken at activation, so a later edit takes effect at the next
 * DoActivate.
 */
#include "remotes/HotkeyRemote.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QThread>

#include "framework/TextFormat.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "remotes/KeyCodes.h"

namespace tessaron {

bool IsPFLCommand(const std::string& iCommand) { return iCommand.compare(0, 4, "PFL ") == 0; }

uint16_t ShortcutOfKeyEvent(const QKeyEvent& iEvent) {
  const int combined = iEvent.keyCombination().toCombined();
  // With Shift held Qt reports the shifted symbol, so the key's unshifted symbol is looked up as
  // well.
  const uint32_t base = iEvent.modifiers() & Qt::ShiftModifier ? BaseKeysymOfKeycode(iEvent.nativeScanCode()) : 0;
  return ShortcutOfKeyPress(combined, base);
}

// ---- the table ---------------------------------------------------------------

TRef<IStrings> TBaseHotkeyRemote::GetShortcuts() {
  TReadScope read(*this);
  return StringsOfCommandTable(fShortCuts);
}

void TBaseHotkeyRemote::SetShortcuts(const TRef<IStrings>& iValue) {
  TUpdateScope update(*this);
  fShortCuts = CommandTableOf(iValue);
  ConfigValuesChanged();
}

TRef<IConfigValues> TBaseHotkeyRemote::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseRemote::SaveToConfigValues();
  for (size_t i = 0; i < fShortCuts.size(); ++i) {
    values->WriteInteger("Key" + std::to_string(i), int32_t(fShortCuts[i].second));
    values->WriteString("Action" + std::to_string(i), fShortCuts[i].first);
  }
  return values;
}

void TBaseHotkeyRemote::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseRemote::LoadFromConfigValues(iValues);
  TCommandTable table;
  for (int32_t i = 0;; ++i) {
    const std::string key = iValues->ReadString("Key" + std::to_string(i), "");
    // Entries are numbered from 0 and the first missing or empty key ends the table, so a gap
    // hides what follows.
    if (key.empty()) break;
    size_t used = 0;
    long value = 0;
    try {
      value = std::stol(key, &used, 10);
    } catch (const std::exception&) {
      used = 0;
    }
    // The whole text must be a number: for 65x, stol uses 2 of 3 characters and this raises. A
    // failed or overflowing conversion sets used to 0, which cannot equal the size of a non-empty
    // text.
    if (used != key.size()) throw EConvertError(FormatMessageText("'%s' is not a valid integer value", {key}));
    table.emplace_back(iValues->ReadString("Action" + std::to_string(i), ""), uint32_t(value));
  }
  // Replaced only after the entries were all read, so a bad value leaves the old table in place.
  fShortCuts = std::move(table);
}

// ---- local hotkeys -------------------------------------------------------------

namespace {

// Guards gLocal and is held while HandleShortCut runs, so DoDeactivate waits for a running call to
// finish.
std::mutex gLocalLock;
THotkeyRemote* gLocal = nullptr;

// Sees every key of the program's windows before shortcuts and controls do:
// the shortcut override comes first; a key the remote took is then eaten.
class TLocalShortcutFilter : public QObject {
 public:
  bool eventFilter(QObject* iWatched, QEvent* iEvent) override {
    if (iEvent->type() != QEvent::ShortcutOverride && iEvent->type() != QEvent::KeyPress)
      return QObject::eventFilter(iWatched, iEvent);
    auto* key = static_cast<QKeyEvent*>(iEvent);
    if (iEvent->type() == QEvent::KeyPress) {
      if (fSwallow && key->keyCombination() == fSwallowed) {
        fSwallow = false;
        return true;
      }
      // A different key press ends the waiting, so an old match cannot eat a later press.
      fSwallow = false;
      return false;
    }
    const uint16_t shortcut = ShortcutOfKeyEvent(*key);
    if (shortcut == 0) return false;
    bool handled = false;
    {
      std::lock_guard lock(gLocalLock);
      if (gLocal) handled = gLocal->HandleShortCut(shortcut);
    }
    if (!handled) return false;
    // Taken: no shortcut of a menu acts, and the key press that follows is eaten.
    key->accept();
    fSwallow = true;
    fSwallowed = key->keyCombination();
    return true;
  }

 private:
  bool fSwallow = false;
  QKeyCombination fSwallowed;
};

void InstallLocalShortcutFilter() {
  auto install = [] {
    static QPointer<TLocalShortcutFilter> filter;
    if (filter || !qApp) return;
    filter = new TLocalShortcutFilter();
    filter->setParent(qApp);
    qApp->installEventFilter(filter);
  };
  if (!qApp) return;
  // An event filter must live in the thread of the object it watches, so other threads queue the
  // installation.
  if (QThread::currentThread() == qApp->thread())
    install();
  else
    QMetaObject::invokeMethod(qApp, install, Qt::QueuedConnection);
}

}  // namespace

bool THotkeyRemote::IsReceiving(const THotkeyRemote* iRemote) {
  std::lock_guard lock(gLocalLock);
  return gLocal == iRemote && iRemote;
}

void THotkeyRemote::DoActivate() {
  {
    // An immutable copy, so HandleShortCut can walk it without holding a lock. It is in place
    // before gLocal lets keys through.
    auto table = std::make_shared<const TCommandTable>(fShortCuts);
    std::lock_guard lock(fTableLock);
    fTable = std::move(table);
  }
  InstallLocalShortcutFilter();
  std::lock_guard lock(gLocalLock);
  gLocal = this;
}

void THotkeyRemote::DoDeactivate() {
  std::lock_guard lock(gLocalLock);
  gLocal = nullptr;
}

bool THotkeyRemote::HandleShortCut(uint16_t iShortcut) {
  std::shared_ptr<const TCommandTable> table;
  {
    std::lock_guard lock(fTableLock);
    table = fTable;
  }
  if (!table) return false;
  bool handled = false;
  // Each entry with this shortcut is considered, not just the first. If a PFL command is the only
  // match and PFL is off, the result is false and the key goes on to the window.
  for (const auto& [command, shortcut] : *table) {
    if (uint16_t(shortcut) != iShortcut) continue;
    if (IsPFLCommand(command) && !GetPFLActive()) continue;
    ExecuteCommand(command);
    handled = true;
  }
  return handled;
}

// ---- system-wide hotkeys -------------------------------------------------------

namespace {

std::vector<uint16_t> ShortcutsOf(const TCommandTable& iTable) {
  std::vector<uint16_t> result;
  for (const auto& entry : iTable) result.push_back(uint16_t(entry.second));
  return result;
}

}  // namespace

void TSystemHotkeyRemote::DoActivate() {
  fActions.clear();
  fPFLActions.clear();
  for (const auto& entry : fShortCuts) (IsPFLCommand(entry.first) ? fPFLActions : fActions).push_back(entry);
  // The commands go with the grab: its thread never reads the remote.
  TCommandTable actions = fActions;
  fHotkeys = GlobalHotkeySystem().Grab(ShortcutsOf(actions), [this, actions](size_t iIndex) {
    if (iIndex < actions.size()) ExecuteCommand(actions[iIndex].first);
  });
  if (fPFLWanted) fPFLHotkeys = GrabPFL();
}

std::unique_ptr<IGlobalHotkeys> TSystemHotkeyRemote::GrabPFL() {
  TCommandTable actions = fPFLActions;
  return GlobalHotkeySystem().Grab(ShortcutsOf(actions), [this, actions](size_t iIndex) {
    if (iIndex < actions.size()) ExecuteCommand(actions[iIndex].first);
  });
}

void TSystemHotkeyRemote::DoDeactivate() {
  // Destroying an X11 grab joins its thread, so no command starts from it afterwards.
  fPFLHotkeys.reset();
  fHotkeys.reset();
}

void TSystemHotkeyRemote::SetPFLActive(bool iValue) {
  TUpdateScope update(*this);
  fPFLWanted = iValue;
  // While inactive only the wish is kept, and DoActivate makes the grab later.
  if (!(fActive && fEnabled)) return;
  if (!iValue) {
    fPFLHotkeys.reset();
  } else if (!fPFLHotkeys) {
    try {
      fPFLHotkeys = GrabPFL();
    } catch (const std::exception& e) {
      // The failure is logged and the wish stays set, so a later activation tries again.
      Log(lcError, e.what());
    }
  }
}

bool TSystemHotkeyRemote::PFLWanted() { return GetLocked(fPFLWanted); }

bool TSystemHotkeyRemote::PFLHotkeysActive() {
  TReadScope read(*this);
  return fPFLHotkeys != nullptr;
}

}  // namespace tessaron
