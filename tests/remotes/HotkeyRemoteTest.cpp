// Hotkey remotes: keys pressed in the program's windows, system-wide grabs
// with their pre-listen half, the stored table, and X11 key grabs on an
// Xvfb server where the machine has one.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
// Before X11's headers, whose macros (None, Bool) clash with Qt's names.
#include "../gui/GUITestSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "remotes/CoreRemoteModule.h"
#include "remotes/HotkeyRemote.h"
#include "remotes/KeyCodes.h"
#include "remotes/RemoteTestSupport.h"
#include "remotes/XlibDisplay.h"

namespace tessaron::test {
namespace {

// Checks hotkey remotes from the conversion of a key to a shortcut number through to the command
// that runs. The conversion test stands alone; the others write a command table as configuration,
// start the remotes through the fixture and switch them active. Keys then come in by one of three
// ways: Qt test events to a widget, a fake grab system, or synthetic X11 input. Commands are
// compared through an execute log whose list keeps growing during a test, so later expectations
// include the earlier commands. Pre-listen changes and X11 input arrive asynchronously and are
// waited for.
constexpr uint16_t CtrlF5 = scCtrl | 0x74;
// A shortcut is a virtual key code in the low byte (0x74 is F5, 0x41 is A) combined with modifier
// bits.
constexpr uint16_t ShiftA = scShift | 0x41;

TEST(KeyCodesTest, ShortcutsConvertBetweenQtX11AndTheirNames) {
  EXPECT_EQ(ShortcutOfQtCombination(int(Qt::ControlModifier) | Qt::Key_F5), CtrlF5);
  EXPECT_EQ(ShortcutOfQtCombination(int(Qt::ShiftModifier | Qt::AltModifier) | Qt::Key_A), scShift | scAlt | 0x41);
  // The keypad modifier selects a different key: keypad 5 is 0x65, where the 5 of the digit row
  // would be 0x35.
  EXPECT_EQ(ShortcutOfQtCombination(int(Qt::KeypadModifier) | Qt::Key_5), 0x65);
  // A shifted digit or punctuation key is named by its character, with Shift
  // (key presses) or without (X11's key sequence editor): Shift and the key.
  struct TShiftedCase {
    int Combined;
    uint16_t Shortcut;
  } shifted[] = {{int(Qt::ShiftModifier) | Qt::Key_Exclam, scShift | 0x31},
                 {Qt::Key_Exclam, scShift | 0x31},
                 {int(Qt::ShiftModifier) | Qt::Key_At, scShift | 0x32},
                 {int(Qt::ShiftModifier | Qt::ControlModifier) | Qt::Key_ParenRight, scShift | scCtrl | 0x30},
                 {int(Qt::ShiftModifier) | Qt::Key_Question, scShift | 0xBF},
                 {int(Qt::ShiftModifier) | Qt::Key_Asterisk, scShift | 0x38},
                 {int(Qt::KeypadModifier) | Qt::Key_Asterisk, 0x6A},
                 {int(Qt::ShiftModifier) | Qt::Key_QuoteDbl, scShift | 0xDE}};
  // The combined value is printed on failure, because the loop would not otherwise show which row
  // was wrong.
  for (const TShiftedCase& c : shifted) EXPECT_EQ(ShortcutOfQtCombination(c.Combined), c.Shortcut) << c.Combined;
  EXPECT_EQ(ShortcutToText(scShift | 0x31), "Shift+1");
  // Where the display's keyboard map names the key, it wins: the 2, 3 and 7
  // of a German keyboard make '"', '§' and '/' with Shift.
  struct TPressCase {
    int Combined;
    // The keysym the key gives without Shift; 0 means the keyboard map has no answer, and the
    // result then rests on Qt's character alone, as for the exclamation mark that becomes Shift+1.
    // XK_KP_Home with the keypad modifier must still give keypad 7 (0x67), not the Home key.
    uint32_t BaseKeysym;
    uint16_t Shortcut;
  } presses[] = {{int(Qt::ShiftModifier) | Qt::Key_QuoteDbl, XK_2, scShift | 0x32},
                 {int(Qt::ShiftModifier) | Qt::Key_section, XK_3, scShift | 0x33},
                 {int(Qt::ShiftModifier | Qt::ControlModifier) | Qt::Key_Slash, XK_7, scShift | scCtrl | 0x37},
                 {int(Qt::ShiftModifier) | Qt::Key_Exclam, 0, scShift | 0x31},
                 {int(Qt::ShiftModifier) | Qt::Key_A, XK_a, scShift | 0x41},
                 {Qt::Key_Q, XK_q, 0x51},
                 {int(Qt::ShiftModifier | Qt::KeypadModifier) | Qt::Key_7, XK_KP_Home, scShift | 0x67}};
  for (const TPressCase& c : presses) EXPECT_EQ(ShortcutOfKeyPress(c.Combined, c.BaseKeysym), c.Shortcut) << c.Combined;
  EXPECT_EQ(ShortcutToText(CtrlF5), "Ctrl+F5");
  EXPECT_EQ(ShortcutToText(scShift | scAlt | 0x41), "Shift+Alt+A");
  EXPECT_EQ(ShortcutToText(0x65), "Num 5");
  // Round trip through the keysym for a letter, a function key, keypad 5, Delete (0x2E) and comma
  // (0xBC): the two conversions must stay inverse to each other for these.
  for (uint8_t vk : {uint8_t(0x41), uint8_t(0x74), uint8_t(0x65), uint8_t(0x2E), uint8_t(0xBC)})
    EXPECT_EQ(VirtualKeyOfKeysym(KeysymOfVirtualKey(vk)), vk) << int(vk);
}

class HotkeyRemoteTest : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has left the test body early, so the remotes are stopped in that case
  // too.
  void TearDown() override { fRemotes.Stop(); }
  // The configuration has to be written before the remotes start, as the item is created from it.
  // The section Remote0 becomes item 0; if that item is not a T, the cast gives null, which is
  // what the ASSERT_TRUE(remote) in the tests catches.
  template <class T>
  TRef<T> Start(const std::string& iType, const std::string& iTable) {
    fRemotes.WriteConfig("remote", "[Remote0]\r\nType=" + iType + "\r\n" + iTable);
    fRemotes.Start({ModuleOf<TCoreRemoteModule>()});
    return TRef<T>(dynamic_cast<T*>(fRemotes.Remotes()->GetItem(0).get()));
  }
  // Polls up to 4000 times with 5 ms pauses, so about 20 seconds at least before giving up. Events
  // are processed on each pass because the awaited change may depend on this thread's event loop.
  // The condition is evaluated once more at the end, so it must be free of side effects.
  static bool WaitFor(const std::function<bool()>& iDone) {
    for (int i = 0; i < 4000 && !iDone(); ++i) {
      ProcessEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return iDone();
  }
  TRemoteInstance fRemotes;
};

// Numbers the entries from 0 in the order given and writes keys in decimal: {0x74, "FIVE"} as
// second entry becomes Key1=116 and Action1=FIVE. The same key may occur more than once.
std::string Table(std::initializer_list<std::pair<uint16_t, const char*>> iEntries) {
  std::string text;
  int i = 0;
  for (const auto& [key, command] : iEntries) {
    text += "Key" + std::to_string(i) + "=" + std::to_string(key) + "\r\nAction" + std::to_string(i) + "=" + command + "\r\n";
    ++i;
  }
  return text;
}

TEST_F(HotkeyRemoteTest, LocalKeysRunEveryMatchingEntryAndGoNoFurther) {
  auto remote = Start<THotkeyRemote>("Hotkeys", Table({{CtrlF5, "PLAYER 0-0 START"},
                                                       {ShiftA, "PFL PLAY"},
                                                       {CtrlF5, "AUTOMATION 0 ON"},
                                                       {ShiftA, "pfl always"}}));
  ASSERT_TRUE(remote);
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(THotkeyRemote::IsReceiving(remote.get()));
  QWidget window;
  auto* edit = new QLineEdit(&window);
  int menuShortcut = 0;
  // A competitor for the same key: if the remote let Ctrl+F5 through, this action would fire and
  // raise menuShortcut.
  auto* action = new QAction(&window);
  action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F5));
  window.addAction(action);
  QObject::connect(action, &QAction::triggered, [&] { ++menuShortcut; });
  window.show();
  edit->setFocus();
  ProcessEvents();
  TExecuteLog executed(fRemotes.Data());

  QTest::keyClick(edit, Qt::Key_F5, Qt::ControlModifier);
  // Both entries for Ctrl+F5 run, in table order, although another key's entry stands between
  // them.
  EXPECT_EQ(executed.Wait(2), (std::vector<std::string>{"PLAYER 0-0 START", "AUTOMATION 0 ON"}));
  EXPECT_EQ(menuShortcut, 0);
  // Pre-listen off: the "PFL " entry does nothing; the lower-case one runs.
  QTest::keyClick(edit, Qt::Key_A, Qt::ShiftModifier);
  // The log already holds two commands. Had "PFL PLAY" run, it would be the third, ahead of "pfl
  // always"; finding the lower-case one there shows that the prefix is matched by case.
  EXPECT_EQ(executed.Wait(3).back(), "pfl always");
  EXPECT_EQ(edit->text(), "");
  fRemotes.Instance()->IncPFLCount();
  // The remote learns of the new pre-listen count with a delay, so pressing the key at once could
  // still find the entry off.
  ASSERT_TRUE(WaitFor([&] { return remote->GetPFLActive(); }));
  QTest::keyClick(edit, Qt::Key_A, Qt::ShiftModifier);
  EXPECT_EQ(executed.Wait(5), (std::vector<std::string>{"PLAYER 0-0 START", "AUTOMATION 0 ON", "pfl always",
                                                        "PFL PLAY", "pfl always"}));
  fRemotes.Instance()->DecPFLCount();
  // Deactivated: keys reach the window again.
  fRemotes.Remotes()->SetActive(false);
  EXPECT_FALSE(THotkeyRemote::IsReceiving(remote.get()));
  // The same two receivers as before now get their keys: Ctrl+F5 triggers the action and B is
  // typed into the edit field.
  QTest::keyClick(edit, Qt::Key_F5, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_B);
  EXPECT_EQ(menuShortcut, 1);
  EXPECT_EQ(edit->text(), "b");
}

// Shift+1 reaches the program as "!" with Shift: it runs its entry, as F5 does.
TEST_F(HotkeyRemoteTest, ShiftWithADigitOrPunctuationKeyRunsItsEntry) {
  auto remote = Start<THotkeyRemote>("Hotkeys", Table({{scShift | 0x31, "ONE"}, {0x74, "FIVE"}, {scShift | 0xBF, "QUESTION"}}));
  ASSERT_TRUE(remote);
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(THotkeyRemote::IsReceiving(remote.get()));
  QWidget window;
  auto* edit = new QLineEdit(&window);
  window.show();
  edit->setFocus();
  ProcessEvents();
  TExecuteLog executed(fRemotes.Data());
  QTest::keyClick(edit, Qt::Key_F5);
  EXPECT_EQ(executed.Wait(1), (std::vector<std::string>{"FIVE"}));
  // Sent as Key_Exclam rather than Key_1, because that is how Qt reports the shifted digit; the
  // table holds Shift with 0x31.
  QTest::keyClick(edit, Qt::Key_Exclam, Qt::ShiftModifier);
  EXPECT_EQ(executed.Wait(2), (std::vector<std::string>{"FIVE", "ONE"}));
  QTest::keyClick(edit, Qt::Key_Question, Qt::ShiftModifier);
  EXPECT_EQ(executed.Wait(3), (std::vector<std::string>{"FIVE", "ONE", "QUESTION"}));
  EXPECT_EQ(edit->text(), "") << "the keys went no further";
  fRemotes.Remotes()->SetActive(false);
}

// On an X11 display the key of a shifted character comes from the display's
// keyboard map: with the 2 key making '"' with Shift (a German layout),
// Shift+2 pressed on the keyboard runs the Shift+2 entry.  Only where the
// program's windows are on X11 (QT_QPA_PLATFORM=xcb), which offscreen runs
// are not.
TEST_F(HotkeyRemoteTest, ShiftAndAKeyOfAnotherLayoutRunsTheEntryOfThatKeyOnX11) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "the windows are not on X11";
  ::Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  // Looked up before the map is changed, so the changes below apply to the key that carries the 2
  // on the current layout.
  const KeyCode two = XKeysymToKeycode(display, XK_2);
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  int perCode = 0;
  KeySym* old = XGetKeyboardMapping(display, two, 1, &perCode);
  // The list belongs to Xlib and is freed right away; the copy is needed to restore the key at the
  // end, since the map is held by the server and shared by its clients.
  std::vector<KeySym> saved(old, old + perCode);
  XFree(old);
  // Slot 0 is the key without Shift and slot 1 with it, hence at least two slots even if the
  // server reports fewer per key.
  std::vector<KeySym> german(size_t(std::max(perCode, 2)), NoSymbol);
  german[0] = XK_2;
  german[1] = XK_quotedbl;
  XChangeKeyboardMapping(display, two, int(german.size()), german.data(), 1);
  // Waits until the server has handled the new map, so that the remote and the key presses meet
  // the changed layout.
  XSync(display, False);
  // The second entry is the decoy: going by the character '"' alone gives Shift with 0xDE and
  // would run QUOTE, while going by the pressed key gives 0x32 and runs TWO.
  auto remote = Start<THotkeyRemote>("Hotkeys", Table({{scShift | 0x32, "TWO"}, {scShift | 0xDE, "QUOTE"}}));
  fRemotes.Remotes()->SetActive(true);
  QWidget window;
  auto* edit = new QLineEdit(&window);
  window.show();
  window.activateWindow();
  edit->setFocus();
  // Synthetic X11 keys go to whichever window has the focus, so they must wait until this one has
  // it.
  ASSERT_TRUE(WaitFor([&] { return edit->hasFocus() && QApplication::focusWindow() != nullptr; }));
  TExecuteLog executed(fRemotes.Data());
  XTestFakeKeyEvent(display, shift, True, 0);
  XTestFakeKeyEvent(display, two, True, 0);
  XTestFakeKeyEvent(display, two, False, 0);
  XTestFakeKeyEvent(display, shift, False, 0);
  XSync(display, False);
  ASSERT_TRUE(WaitFor([&] { return !executed.Commands().empty(); }));
  EXPECT_EQ(executed.Commands(), (std::vector<std::string>{"TWO"}));
  EXPECT_EQ(edit->text(), "");
  XChangeKeyboardMapping(display, two, perCode, saved.data(), 1);
  XCloseDisplay(display);
  fRemotes.Remotes()->SetActive(false);
}

TEST_F(HotkeyRemoteTest, ATableKeyThatIsNoNumberFailsTheLoad) {
  // The empty Key1 ends what is loaded: the entry numbered 2 does not appear in the table,
  // although its key is a valid number.
  auto remote = Start<THotkeyRemote>("Hotkeys", Table({{CtrlF5, "A"}}) + "Key1=\r\nKey2=99\r\nAction2=C\r\n");
  EXPECT_EQ(CommandTableOf(remote->GetShortcuts()), (TCommandTable{{"A", CtrlF5}}));
  TRef<IConfigValues> values = remote->GetConfig();
  EXPECT_EQ(values->ReadString("Key0", ""), std::to_string(CtrlF5));
  values->WriteString("Key0", "F5");
  EXPECT_THROW(remote->SetConfig(values), EConvertError);
}

// A grab system that remembers what is grabbed and lets the test press.
class TFakeHotkeySystem : public IGlobalHotkeySystem {
 public:
  // Stands for one live grab: it is listed in the owner while it exists and takes itself off on
  // destruction. The owner must therefore outlive its grabs.
  struct TGrab : IGlobalHotkeys {
    TGrab(TFakeHotkeySystem& iOwner, std::vector<uint16_t> iKeys, std::function<void(size_t)> iPressed)
        : Owner(iOwner), Keys(std::move(iKeys)), Pressed(std::move(iPressed)) {}
    ~TGrab() override {
      std::lock_guard lock(Owner.fLock);
      std::erase(Owner.fGrabs, this);
    }
    TFakeHotkeySystem& Owner;
    std::vector<uint16_t> Keys;
    std::function<void(size_t)> Pressed;
  };
  // The caller owns the grab; the system keeps only a plain pointer to it. The callback receives
  // the position of the pressed key within iShortcuts, not the key itself.
  std::unique_ptr<IGlobalHotkeys> Grab(const std::vector<uint16_t>& iShortcuts,
                                       std::function<void(size_t)> iOnPressed) override {
    auto grab = std::make_unique<TGrab>(*this, iShortcuts, std::move(iOnPressed));
    std::lock_guard lock(fLock);
    fGrabs.push_back(grab.get());
    return grab;
  }
  // Keys come in the order the grabs were made, which is why the tests can expect the pre-listen
  // keys after the ordinary ones.
  std::vector<uint16_t> Grabbed() {
    std::lock_guard lock(fLock);
    std::vector<uint16_t> keys;
    for (TGrab* g : fGrabs) keys.insert(keys.end(), g->Keys.begin(), g->Keys.end());
    return keys;
  }
  // Reports the first match only. The callback runs with fLock held, and the mutex is not
  // recursive, so a callback must not make or release a grab on this thread.
  void Press(uint16_t iKey) {
    std::lock_guard lock(fLock);
    for (TGrab* g : fGrabs)
      for (size_t i = 0; i < g->Keys.size(); ++i)
        if (g->Keys[i] == iKey) return g->Pressed(i);
  }

 private:
  std::mutex fLock;
  std::vector<TGrab*> fGrabs;
};

TEST_F(HotkeyRemoteTest, SystemWidePreListenKeysAreGrabbedOnlyWhilePreListenIsOn) {
  TFakeHotkeySystem grabs;
  SetGlobalHotkeySystem(&grabs);
  auto remote = Start<TSystemHotkeyRemote>("SystemHotkeys", Table({{CtrlF5, "NEXT"}, {ShiftA, "PFL STOP"}}));
  TExecuteLog executed(fRemotes.Data());
  fRemotes.Remotes()->SetActive(true);
  EXPECT_EQ(grabs.Grabbed(), (std::vector<uint16_t>{CtrlF5}));
  grabs.Press(CtrlF5);
  fRemotes.Instance()->IncPFLCount();
  ASSERT_TRUE(WaitFor([&] { return remote->PFLHotkeysActive(); }));
  // The pre-listen keys are added behind the existing grab, which stays in place.
  EXPECT_EQ(grabs.Grabbed(), (std::vector<uint16_t>{CtrlF5, ShiftA}));
  grabs.Press(ShiftA);
  EXPECT_EQ(executed.Wait(2), (std::vector<std::string>{"NEXT", "PFL STOP"}));
  fRemotes.Instance()->DecPFLCount();
  ASSERT_TRUE(WaitFor([&] { return !remote->PFLHotkeysActive(); }));
  EXPECT_EQ(grabs.Grabbed(), (std::vector<uint16_t>{CtrlF5}));
  // Pre-listen coming on while the remote is inactive counts at its next activation.
  fRemotes.Remotes()->SetActive(false);
  EXPECT_TRUE(grabs.Grabbed().empty());
  fRemotes.Instance()->IncPFLCount();
  // While inactive the remote only notes that pre-listen is wanted; no grab exists until the
  // activation below.
  ASSERT_TRUE(WaitFor([&] { return remote->PFLWanted(); }));
  fRemotes.Remotes()->SetActive(true);
  EXPECT_EQ(grabs.Grabbed(), (std::vector<uint16_t>{CtrlF5, ShiftA}));
  // Deactivating releases the grabs while the local grab system still exists; the fixture stops
  // the remotes only after it is gone.
  fRemotes.Remotes()->SetActive(false);
  fRemotes.Instance()->DecPFLCount();
  SetGlobalHotkeySystem(nullptr);
}

TEST_F(HotkeyRemoteTest, X11GrabsTakeKeysFromTheWholeDisplay) {
  TXvfb xvfb(XlibAnswers);
  if (xvfb.Display().empty()) GTEST_SKIP() << "no Xvfb on this machine";
  const char* before = getenv("DISPLAY");
  // Copied because setenv may invalidate the pointer from getenv; afterwards the pointer serves
  // only to tell whether the variable was set.
  const std::string saved = before ? before : "";
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  auto remote = Start<TSystemHotkeyRemote>("SystemHotkeys", Table({{CtrlF5, "ON AIR"}, {ShiftA, "PFL STOP"}}));
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(remote->GetActive()) << ::testing::PrintToString(fRemotes.Log()) << " on " << xvfb.Display();
  TExecuteLog executed(fRemotes.Data());
  // Another client of the display presses the keys.
  ::Display* other = XOpenDisplay(xvfb.Display().c_str());
  ASSERT_NE(other, nullptr);
  // Presses go through the XTest extension, so the server treats them as keyboard input and key
  // grabs apply. The modifier goes down first and comes up last; XFlush sends the events without
  // waiting for them to be handled.
  auto press = [&](KeySym iModifier, KeySym iKey) {
    const KeyCode modifier = XKeysymToKeycode(other, iModifier), key = XKeysymToKeycode(other, iKey);
    XTestFakeKeyEvent(other, modifier, True, 0);
    XTestFakeKeyEvent(other, key, True, 0);
    XTestFakeKeyEvent(other, key, False, 0);
    XTestFakeKeyEvent(other, modifier, False, 0);
    XFlush(other);
  };
  press(XK_Shift_L, XK_a);  // not grabbed: pre-listen is off
  press(XK_Control_L, XK_F5);
  EXPECT_EQ(executed.Wait(1), (std::vector<std::string>{"ON AIR"}));
  XCloseDisplay(other);
  fRemotes.Remotes()->SetActive(false);
  if (before)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

TEST_F(HotkeyRemoteTest, WithoutADisplayTheSystemWideRemoteSaysSo) {
  const char* before = getenv("DISPLAY");
  const std::string saved = before ? before : "";
  // A display number at which no server is expected, so opening the display fails.
  setenv("DISPLAY", ":4095", 1);
  auto remote = Start<TSystemHotkeyRemote>("SystemHotkeys", Table({{CtrlF5, "ON AIR"}}));
  fRemotes.Remotes()->SetActive(true);
  // The failure does not reach the caller of SetActive as an exception: the remote stays inactive
  // and the reason is logged exactly once.
  EXPECT_FALSE(remote->GetActive());
  EXPECT_EQ(fRemotes.CountLogged("Error (de-)activating object \"Hotkeys (system-wide)\": System-wide hotkeys need an "
                                 "X11 display (a Wayland session offers none)"),
            1u);
  if (before)
    setenv("DISPLAY", saved.c_str(), 1);
  else
    unsetenv("DISPLAY");
}

}  // namespace
}  // namespace tessaron::test
