// The Lorvane and Corvela consoles against a fake vendor library the tests
// build: loading with every entry point checked, switch commands, fader
// starts of the assigned players, the cartwall buttons and the LEDs that
// follow the carts' states, scripts and the dialogs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

#include "../gui/GUITestSupport.h"
#include "framework/UpdateObject.h"
#include "remotes/ConsoleLibraryModules.h"
#include "remotes/ConsoleLibraryRemotes.h"
#include "remotes/RemoteTestSupport.h"
#include "scripting/TessaronScript.h"
#include "support/EngineStub.h"

namespace tessaron::test {
namespace {

// The fake library's side for the test.
struct TFakeConsole {
  TFakeConsole() {
    // Opening a library that is already loaded yields the same instance, so the functions looked
    // up here act on the state that a remote configured with this path uses. The handle is not
    // closed, which keeps the function pointers valid from test to test.
    fHandle = ::dlopen(TESSARON_FAKE_CONSOLE_LIBRARY, RTLD_NOW);
    EXPECT_NE(fHandle, nullptr) << ::dlerror();
    fTake = reinterpret_cast<const char* (*)()>(::dlsym(fHandle, "fake_console_take_calls"));
    fOpenError = reinterpret_cast<void (*)(int32_t)>(::dlsym(fHandle, "fake_console_set_open_error"));
    fSignal = reinterpret_cast<void (*)(int32_t, uint8_t)>(::dlsym(fHandle, "fake_lorvane_signal"));
    fEvent = reinterpret_cast<void (*)(int32_t, const void*)>(::dlsym(fHandle, "fake_corvela_event"));
    // Drops the calls that earlier tests left recorded, because the library and its record outlive
    // a single test.
    fTake();
  }
  // Taking the calls also empties the record: two calls in a row return different text, and
  // whoever needs the whole sequence has to join the pieces, as WaitCalls does.
  std::string Calls() { return fTake(); }
  void* fHandle;
  const char* (*fTake)();
  void (*fOpenError)(int32_t);
  void (*fSignal)(int32_t, uint8_t);
  void (*fEvent)(int32_t, const void*);
};

// A cartwall whose carts' state changes the test announces.
class TFakeCartwall : public TUpdateObject, public virtual ICartWallControl {
 public:
  using TUpdateObject::TUpdateObject;
  // The flag is set only after the registration is done, so a test that has seen it can announce a
  // state change without the message being lost.
  void AddObserver(TMessageHandle iHandle) override {
    TUpdateObject::AddObserver(iHandle);
    Observed.store(true);
  }
  // Atomic because the test polls it in a sleep loop while the registration happens elsewhere.
  std::atomic<bool> Observed{false};
  void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
  TObjectID GetObjectID() override { return TUpdateObject::GetObjectID(); }
  int32_t GetPlayerCountX() override { return 5; }
  int32_t GetPlayerCountY() override { return 2; }
  int32_t GetPlayerCount() override { return 10; }
  TRef<ICartPlayerControl> GetPlayer(int32_t) override { return {}; }
  bool GetPFLMode() override { return false; }
  void SetPFLMode(bool) override {}
  TCartwallControlOptions GetOptions() override { return {}; }
  void SetOptions(TCartwallControlOptions) override {}
  void CloseAll() override {}
  TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>&) override { return {}; }
  void LoadFromXML(const TRef<ISXMLNode>&) override {}
  // Carts count from 0 here. The message carries three integers in a fixed order, the cart, its
  // old state and its new one, with the states sent as their ordinals.
  void State(int32_t iCart, TPlayerState iOld, TPlayerState iNew) {
    NotifyObserversWithData("CARTWALL_PLAYERCONTROL_STATECHANGE",
                            {TVariant(iCart), TVariant(int32_t(iOld)), TVariant(int32_t(iNew))});
  }
};

// One playlist of three players, and the cartwall.
class TConsoleEngine : public TEngineStub {
 public:
  explicit TConsoleEngine(TRef<TFakeCartwall> iCartwall) : fCartwall(std::move(iCartwall)) {}
  int32_t GetPlaybackControlCount() override { return 1; }
  int32_t GetPlayerCount(int32_t) override { return 3; }
  TRef<ICartWallControl> GetCartwallControl() override { return TRef<ICartWallControl>(fCartwall.get()); }
  TRef<TFakeCartwall> fCartwall;
};

class ConsoleLibraryTest : public ::testing::Test {
 protected:
  // The instance has to run first, because the cartwall is created from its data. The engine then
  // joins the client list, where the remotes can find it, before a test activates one of them.
  void SetUp() override {
    fRemotes.Start({ModuleOf<TLorvaneModule>(), ModuleOf<TCorvelaModule>()});
    fCartwall = CreateObject<TFakeCartwall>(fRemotes.Data());
    fEngine = MakeRef<TConsoleEngine>(fCartwall);
    fRemotes.Instance()->GetClients()->Add(TRef<IInterface>(static_cast<IEngine*>(fEngine.get())));
  }
  // The remotes are switched off while the engine and cartwall still exist, then the engine leaves
  // the client list and the references go before the instance stops. The open error is put back to
  // 0 because the library stays loaded and would otherwise refuse the next test's open as well.
  void TearDown() override {
    fRemotes.Remotes()->SetActive(false);
    fRemotes.Instance()->GetClients()->Remove(TRef<IInterface>(static_cast<IEngine*>(fEngine.get())));
    fEngine = nullptr;
    fCartwall = nullptr;
    fRemotes.Stop();
    fConsole.fOpenError(0);
  }
  // A remote of class T from the configuration text, in the remote list.
  template <class T>
  TRef<T> Add(const std::string& iConfig) {
    // The remote is configured before it joins the list and is left inactive, so a test can set up
    // its command log or an open error first. The text is applied through SetConfig, the same way
    // round as GetConfig reads it.
    TRef<T> remote = CreateObject<T>(fRemotes.Data());
    TRef<IConfigValues> values = remote->GetConfig();
    values->SetText(iConfig);
    remote->SetConfig(values);
    fRemotes.Remotes()->Add(TRef<IInterface>(static_cast<IRemote*>(remote.get())));
    return remote;
  }
  std::string ActivationError(const std::string& iCaption) {
    // The last matching line wins, so a caption that failed several times in one test gives its
    // newest error. The three characters skipped are the closing quote, the colon and the space: a
    // line ending in "Vantor Lorvane": lorvaneOpen: error 5 gives lorvaneOpen: error 5. Without a
    // match the result is empty.
    std::string last;
    for (const std::string& l : fRemotes.Log())
      if (l.rfind("Error (de-)activating object \"" + iCaption + "\": ", 0) == 0) last = l.substr(l.find("\": ") + 3);
    return last;
  }
  // Waits (real time, bounded) until the library saw iCount calls with iText.
  std::string WaitCalls(const std::string& iText) {
    // Each round adds what was recorded since the previous one, so the text is found even when its
    // parts arrive in different rounds. 4000 rounds of 5 ms bound the wait to about 20 s. After
    // that the collected calls are returned as they are, and the caller's comparison fails and
    // shows them.
    std::string calls;
    for (int i = 0; i < 4000 && calls.find(iText) == std::string::npos; ++i) {
      calls += fConsole.Calls();
      if (calls.find(iText) == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return calls;
  }
  TFakeConsole fConsole;
  TRemoteInstance fRemotes;
  TRef<TFakeCartwall> fCartwall;
  TRef<TConsoleEngine> fEngine;
};

TEST_F(ConsoleLibraryTest, ALibraryThatIsMissingOrLacksAnEntryPointFailsTheActivation) {
  // Error is only the beginning of the expected message: for the missing file the loader's own
  // words follow the last colon, and these vary between systems. The partial library serves both
  // remotes, each of which names the first entry point it misses.
  struct TCase {
    const char* Library;
    bool Corvela;
    std::string Error;
  } cases[] = {
      {"/nonexistent/liblorvane.so", false, "Error loading /nonexistent/liblorvane.so: "},
      {TESSARON_FAKE_CONSOLE_LIBRARY_PARTIAL, false,
       std::string(TESSARON_FAKE_CONSOLE_LIBRARY_PARTIAL) + ": entry point \"lorvaneSetLed\" is missing"},
      {TESSARON_FAKE_CONSOLE_LIBRARY_PARTIAL, true,
       std::string(TESSARON_FAKE_CONSOLE_LIBRARY_PARTIAL) + ": entry point \"corvela_ctrl_led_blink\" is missing"},
  };
  for (const TCase& c : cases) {
    TRef<IRemote> remote = c.Corvela ? TRef<IRemote>(Add<TCorvelaRemote>(std::string("Library=") + c.Library).get())
                                     : TRef<IRemote>(Add<TLorvaneRemote>(std::string("Library=") + c.Library).get());
    remote->SetActive(true);
    EXPECT_FALSE(remote->GetActive()) << c.Library;
    EXPECT_EQ(ActivationError(c.Corvela ? "Vantor Corvela" : "Vantor Lorvane").substr(0, c.Error.size()), c.Error);
    // Taken out again so that the next case starts without the failed remote in the list.
    fRemotes.Remotes()->Remove(TRef<IInterface>(remote));
  }
  // This library has every entry point, so the activation gets as far as the open call, which now
  // reports 5. That must fail the activation too, with the number in the message.
  fConsole.fOpenError(5);
  TRef<TLorvaneRemote> lorvane = Add<TLorvaneRemote>(std::string("Library=") + TESSARON_FAKE_CONSOLE_LIBRARY);
  lorvane->SetActive(true);
  EXPECT_FALSE(lorvane->GetActive());
  EXPECT_EQ(ActivationError("Vantor Lorvane"), "lorvaneOpen: error 5");
}

TEST_F(ConsoleLibraryTest, LorvaneSignalsStartPlayersRunCommandsAndLEDsFollowTheCarts) {
  // Players 0 and 2 share USB channel 2 and player 1 has none, so one fader moves two players.
  // Configuration keys count from 0 and commands from 1: Player_0_2 becomes PLAYER 1-3. UsePause
  // is off for that player alone, which is why its fader stop sends STOP where the other sends
  // PAUSE/STOP.
  TRef<TLorvaneRemote> remote = Add<TLorvaneRemote>(
      std::string("Library=") + TESSARON_FAKE_CONSOLE_LIBRARY +
      "\nPlayer_0_0_USBChannel=2\nPlayer_0_2_USBChannel=2\nPlayer_0_2_UsePause=off\nSwitch_25_On=AUTOMATION 1 ON\n"
      "CartwallButtons=BButtons\n");
  TExecuteLog executed(fRemotes.Data());
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(remote->GetActive());
  // Opened, callback set, every LED off; the carts' LEDs once the engine is seen.
  EXPECT_NE(WaitCalls("led 255 0").find("open;logging 0;readmode 1000;led 255 0;"), std::string::npos);
  fConsole.fSignal(30, 1);  // USB 2 fader start on
  fConsole.fSignal(25, 1);  // the encoder switch
  fConsole.fSignal(31, 1);  // USB 2 on: nothing but its switch command
  fConsole.fSignal(32, 1);  // USB 2 cue: PFL of the players with the option
  fConsole.fSignal(30, 0);
  // Seven commands come from five signals: two starts, the switch command, two PFL and two stops.
  // Signal 31 adds none because no Switch_31 command is configured.
  EXPECT_EQ(executed.Wait(7), (std::vector<std::string>{"PLAYER 1-1 START", "PLAYER 1-3 START", "AUTOMATION 1 ON",
                                                        "PLAYER 1-1 PFL ON", "PLAYER 1-3 PFL ON",
                                                        "PLAYER 1-1 PAUSE/STOP", "PLAYER 1-3 STOP"}));
  // "B" buttons: button 4 is cart 2, button 3 none.
  fConsole.fSignal(4, 1);
  fConsole.fSignal(3, 1);
  EXPECT_EQ(executed.Wait(8).back(), "CARTWALL 2 START/STOP");
  // The lamp follows the cart's state: cart 0 on LED 2, cart 10 has none.
  for (int i = 0; i < 4000 && !fCartwall->Observed.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Empties the record, so that the exact comparisons below see only the calls caused by the state
  // changes.
  fConsole.Calls();
  // A cart's lamp is LED (cart + 1) x 2 with these buttons: index 0 gives LED 2 and index 9 gives
  // LED 20. Playing is a steady colour 1, red. The error state blinks, and its numbers are the
  // LED, red (1), yellow (3) and fast (2).
  fCartwall->State(0, psLoaded, psPlaying);
  fCartwall->State(9, psLoaded, psError);
  EXPECT_EQ(WaitCalls("blink"), "led 2 1;blink 20 1 3 2;");
  fCartwall->State(0, psPlaying, psPFL);
  EXPECT_EQ(WaitCalls("led"), "led 2 0;");
  fRemotes.Remotes()->SetActive(false);
  // Read without waiting: the library must have been closed by the time SetActive(false) returns.
  EXPECT_NE(fConsole.Calls().find("close"), std::string::npos);
}

// LED colours and speeds are read as names or numbers and written as names.
TEST_F(ConsoleLibraryTest, LEDColoursAndSpeedsAreStoredByName) {
  // The playing state is given by names, one of them in lower case, and the error state by
  // numbers: colour 3 is yellow, speed 0 slow and blink colour 1 red. Writing the configuration
  // turns both into the same spelling, so fast comes back as Fast. The empty state is not set here
  // and is still written, with its default speed.
  TRef<TLorvaneRemote> remote = Add<TLorvaneRemote>(
      "CartwallPlayingColor=Green\nCartwallPlayingBlinkSpeed=fast\nCartwallPlayingBlinkColor=Yellow\n"
      "CartwallErrorColor=3\nCartwallErrorBlinkSpeed=0\nCartwallErrorBlinkColor=1\n");
  EXPECT_EQ(remote->GetCartwalLEDColor(psPlaying), acGreen);
  EXPECT_EQ(remote->GetCartwalLEDBlinkSpeed(psPlaying), absFast);
  EXPECT_EQ(remote->GetCartwalLEDBlinkColor(psPlaying), acYellow);
  EXPECT_EQ(remote->GetCartwalLEDColor(psError), acYellow);
  EXPECT_EQ(remote->GetCartwalLEDBlinkSpeed(psError), absSlow);
  EXPECT_EQ(remote->GetCartwalLEDBlinkColor(psError), acRed);
  const std::string text = remote->GetConfig()->GetText();
  for (const char* line : {"CartwallPlayingColor=Green", "CartwallPlayingBlinkSpeed=Fast", "CartwallPlayingBlinkColor=Yellow",
                           "CartwallErrorColor=Yellow", "CartwallErrorBlinkSpeed=Slow", "CartwallErrorBlinkColor=Red",
                           "CartwallEmptyBlinkSpeed=Normal"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  TRef<TCorvelaRemote> corvela = Add<TCorvelaRemote>("CartwallLoadedColor=Red\nCartwallLoadedBlinkSpeed=1\n");
  EXPECT_EQ(corvela->GetCartwalLEDColor(psLoaded), alcRed);
  const std::string corvelaText = corvela->GetConfig()->GetText();
  EXPECT_NE(corvelaText.find("CartwallLoadedColor=Red"), std::string::npos) << corvelaText;
  EXPECT_NE(corvelaText.find("CartwallLoadedBlinkSpeed=Normal"), std::string::npos) << corvelaText;
}

TEST_F(ConsoleLibraryTest, CorvelaModulesStartPlayersAndSwitchesPlayCarts) {
  // No port is configured, so the open call below shows the default ones. Button 2B has a command
  // for both directions and button 1A only one for pressing.
  TRef<TCorvelaRemote> remote = Add<TCorvelaRemote>(
      std::string("Library=") + TESSARON_FAKE_CONSOLE_LIBRARY +
      "\nPlayer_0_1_USBChannel=2\nSwitch_Button1A_On=ONE\nSwitch_Button2B_On=TWO\nSwitch_Button2B_Off=TWO OFF\n"
      "CartwallButtons=AandBButtonsHorizontal\n");
  TExecuteLog executed(fRemotes.Data());
  fRemotes.Remotes()->SetActive(true);
  ASSERT_TRUE(remote->GetActive());
  EXPECT_NE(WaitCalls("led 77 255 0").find("open 19550 19551;"), std::string::npos);
  // The position in the array is the module number less one, so the ones at index 1 and 4 are
  // modules 2 and 5. Only module 5 leads to a configured channel, and its player 0_1 becomes
  // PLAYER 1-2.
  int32_t modules[8] = {0, 1, 0, 0, 1, 0, 0, 0};  // module 2: nothing; module 5: USB 2
  fConsole.fEvent(26, modules);
  fConsole.fEvent(26, modules);  // the same states again: nothing
  // Bit n stands for switch n + 1, with the A buttons in the low byte and the B buttons in the
  // high one. 0x0201 sets bits 0 and 9, which are buttons 1A and 2B. In 0x0001 bit 0 stays set, so
  // only 2B is released and only TWO OFF runs.
  const uint16_t pressed = 0x0201, released = 0x0001;
  fConsole.fEvent(3, &pressed);
  fConsole.fEvent(3, &released);
  // Index 4 is module 5 again and gives the PFL command. The ones in the last three places lead to
  // no command.
  int32_t cues[11] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1};
  fConsole.fEvent(17, cues);
  // The order matters: for each button the cart starts before the switch's own command runs. With
  // the horizontal layout 1A plays cart 1 and 2B plays cart 4.
  EXPECT_EQ(executed.Wait(7), (std::vector<std::string>{"PLAYER 1-2 START", "CARTWALL 1 START/STOP", "ONE",
                                                        "CARTWALL 4 START/STOP", "TWO", "TWO OFF",
                                                        "PLAYER 1-2 PFL ON"}));
}

TEST_F(ConsoleLibraryTest, ScriptsAndDialogsReachTheConsoles) {
  TRef<TLorvaneRemote> remote =
      Add<TLorvaneRemote>(std::string("Library=") + TESSARON_FAKE_CONSOLE_LIBRARY + "\nReadMode=250\n");
  TRef<TTessaronScript> script = TTessaronScript::New(fRemotes.Data());
  // Only one Lorvane remote exists, so index 1 has to fail. That call comes last, after both lines
  // have been written, so the log can be checked although the script ends in an error.
  script->SetText("begin Writeln(LorvaneRemote(0).GetReadMode); Writeln(LORVANE_SW_USB4_CUE); LorvaneRemote(1); end.");
  std::string error;
  try {
    script->Compile();
    script->Execute();
  } catch (const std::exception& e) {
    error = e.what();
  }
  script->Close();
  EXPECT_EQ(fRemotes.CountLogged("250"), 1u);
  EXPECT_EQ(fRemotes.CountLogged("38"), 1u);
  EXPECT_NE(error.find("Unable to locate remote: No such item"), std::string::npos) << error;

  // The factory returns the base form, so the cast relies on the class passed to it being the
  // form's real type.
  std::unique_ptr<TLorvaneRemoteConfigForm> form(static_cast<TLorvaneRemoteConfigForm*>(TBaseConfigForm::CreateConfigForm(
      FormClassOf<TLorvaneRemoteConfigForm>(), nullptr, nullptr, TRef<IInterface>(static_cast<IRemote*>(remote.get())),
      fRemotes.Data())));
  EXPECT_EQ(form->windowTitle().toStdString(), "Vantor Lorvane Configuration");
  EXPECT_EQ(form->cbReadMode->currentText().toStdString(), "Non-blocking");
  EXPECT_EQ(form->edTimeout->text().toStdString(), "250");
  EXPECT_EQ(form->tvLEDs->rowCount(), 10) << "psEmpty to psStopped and psFlashEOF";
  EXPECT_EQ(form->tvSwitches->rowCount(), 38);
  // The list index is the channel number itself: 3 is stored as USB channel 3, for the player
  // selected when the form opens, which is player 0 of playlist 0.
  form->cbUSBChannel->setCurrentIndex(3);
  form->pcPages->setCurrentIndex(1);
  KeepReferenceImage(form->grab().toImage(), "lorvane_cartwall");
  form->pcPages->setCurrentIndex(0);
  KeepReferenceImage(form->grab().toImage(), "lorvane_players");
  // The first entry stores -1 as the read mode, whatever the time-out field holds. The field still
  // reads 250 here, and that value must not win.
  form->cbReadMode->setCurrentIndex(0);
  form->OkClicked();
  EXPECT_EQ(remote->GetReadMode(), -1);
  EXPECT_EQ(remote->GetPlayerUSBChannel(0, 0), 3);

  TRef<TCorvelaRemote> corvela = Add<TCorvelaRemote>("SendPort=4000\n");
  std::unique_ptr<TCorvelaRemoteConfigForm> cform(static_cast<TCorvelaRemoteConfigForm*>(TBaseConfigForm::CreateConfigForm(
      FormClassOf<TCorvelaRemoteConfigForm>(), nullptr, nullptr, TRef<IInterface>(static_cast<IRemote*>(corvela.get())),
      fRemotes.Data())));
  // Rows count from 0, so row 15 is the sixteenth and last of the eight A and eight B buttons.
  EXPECT_EQ(cform->tvSwitches->item(15, 0)->text().toStdString(), "Button 8B");
  cform->edSendPort->setText("");
  cform->pcPages->setCurrentIndex(3);
  KeepReferenceImage(cform->grab().toImage(), "corvela_advanced");
  cform->OkClicked();
  EXPECT_EQ(corvela->GetSendPort(), 4000) << "an empty port keeps the current one";
}

// Every operation of both consoles reaches the remote through its slot: a
// slot out of order would set another value than the one checked here.
TEST_F(ConsoleLibraryTest, ScriptsReachEveryConsoleOperationInItsSlot) {
  // The two remotes are numbered separately for scripts: both answer to index 0, although they
  // share one list. The second is only configured and never activated, so it needs no library.
  TRef<TLorvaneRemote> lorvane = Add<TLorvaneRemote>(std::string("Library=") + TESSARON_FAKE_CONSOLE_LIBRARY + "\n");
  TRef<TCorvelaRemote> corvela = Add<TCorvelaRemote>("");
  // Returns the error text of a failed compilation or run, or an empty string on success. The
  // script is closed on either path.
  const auto run = [&](const std::string& iText) {
    TRef<TTessaronScript> script = TTessaronScript::New(fRemotes.Data());
    script->SetText(iText);
    std::string error;
    try {
      script->Compile();
      script->Execute();
    } catch (const std::exception& e) {
      error = e.what();
    }
    script->Close();
    return error;
  };
  // Both consoles' units in one script: their player options and cartwall
  // buttons share their value names.
  ASSERT_EQ(run("var l: ILorvaneRemote; c: ICorvelaRemote; lo: TLorvanePlayerOptions; co: TCorvelaPlayerOptions;\n"
                "begin\n"
                "  l := LorvaneRemote(0); c := CorvelaRemote(0);\n"
                "  l.SetPlayerUSBChannel(0, 1, 3); l.SetPlayerOptions(0, 1, [apoUsePause]);\n"
                "  l.SetSwitchOnCommand(LORVANE_SW_USB2_CUE, 'CUE ON'); l.SetSwitchOffCommand(LORVANE_SW_LED_1, 'ONE OFF');\n"
                "  l.SetReadMode(-1); l.SetEnableLogging(true); l.SetCartwallEnabled(false);\n"
                "  l.SetCartwallButtons(acbAandBButtonsVertical);\n"
                "  l.SetCartwallLEDColor(psError, acYellow); l.SetCartwallLEDBlink(psPaused, true);\n"
                "  l.SetCartwallLEDBlinkSpeed(psPaused, absSlow); l.SetCartwallLEDBlinkColor(psPaused, acRed);\n"
                "  lo := l.GetPlayerOptions(0, 1);\n"
                "  if lo <> [apoUsePause] then RaiseException(erCustomError, 'options');\n"
                "  if DefaultLorvanePlayerOptions <> [apoPFL] then RaiseException(erCustomError, 'default');\n"
                "  Writeln('lorvane ' + IntToStr(l.GetPlayerUSBChannel(0, 1)) + ' ' + l.GetSwitchOnCommand(32) + ' ' +\n"
                "    IntToStr(l.GetReadMode) + ' ' + IntToStr(Ord(l.GetCartwallButtons)) + ' ' +\n"
                "    IntToStr(Ord(l.GetCartwalLEDColor(psError))) + ' ' + IntToStr(Ord(l.GetCartwalLEDBlinkSpeed(psPaused))) + ' ' +\n"
                "    IntToStr(Ord(l.GetCartwalLEDBlinkColor(psPaused))));\n"
                "  c.SetPlayerUSBChannel(0, 0, 4); co := [apoPFL]; c.SetPlayerOptions(0, 0, co);\n"
                "  c.SetSwitchOnCommand(alsButton2B, 'TWO B'); c.SetSwitchOffCommand(alsButton1A, 'ONE A OFF');\n"
                "  c.SetSendPort(4100); c.SetReceivePort(4101);\n"
                "  c.SetCartwallLEDColor(psLoading, alcGreen); c.SetCartwallLEDBlink(psLoading, true);\n"
                "  c.SetCartwallLEDBlinkSpeed(psLoading, albsFast); c.SetCartwallLEDBlinkColor(psLoading, alcRed);\n"
                "  Writeln('corvela ' + c.GetSwitchOnCommand(alsButton2B) + ' ' + IntToStr(c.GetSendPort) + ' ' +\n"
                "    IntToStr(Ord(c.GetCartwalLEDBlinkSpeed(psLoading))));\n"
                "end."),
            "");
  // In the order written: channel 3, the command of switch 32, read mode -1, button layout 2,
  // yellow (3), slow (0) and red (1).
  EXPECT_EQ(fRemotes.CountLogged("lorvane 3 CUE ON -1 2 3 0 1"), 1u);
  EXPECT_EQ(fRemotes.CountLogged("corvela TWO B 4100 2"), 1u);
  // The values are read once more through the remotes themselves. A setter and a getter that were
  // both wired to the same wrong slot would agree inside the script but not here.
  EXPECT_EQ(lorvane->GetPlayerUSBChannel(0, 1), 3);
  EXPECT_EQ(lorvane->GetPlayerOptions(0, 1), TConsolePlayerOptions{apoUsePause});
  EXPECT_EQ(lorvane->GetSwitchOnCommand(32), "CUE ON");
  EXPECT_EQ(lorvane->GetSwitchOffCommand(1), "ONE OFF");
  EXPECT_EQ(lorvane->GetReadMode(), -1);
  EXPECT_TRUE(lorvane->GetEnableLogging());
  EXPECT_FALSE(lorvane->GetCartwallEnabled());
  EXPECT_EQ(lorvane->GetCartwallButtons(), acbAandBButtonsVertical);
  EXPECT_EQ(lorvane->GetCartwallLED(psError).Color, acYellow);
  const TConsoleLEDConfig paused = lorvane->GetCartwallLED(psPaused);
  EXPECT_TRUE(paused.Blink);
  EXPECT_EQ(paused.Speed, absSlow);
  EXPECT_EQ(paused.BlinkColor, acRed);
  EXPECT_EQ(paused.Color, acGreen) << "the other fields of the state stay";
  EXPECT_EQ(corvela->GetPlayerUSBChannel(0, 0), 4);
  EXPECT_EQ(corvela->GetPlayerOptions(0, 0), TConsolePlayerOptions{apoPFL});
  EXPECT_EQ(corvela->GetSwitchOnCommand(10), "TWO B");
  EXPECT_EQ(corvela->GetSwitchOffCommand(1), "ONE A OFF");
  EXPECT_EQ(corvela->GetSendPort(), 4100);
  EXPECT_EQ(corvela->GetReceivePort(), 4101);
  const TConsoleLEDConfig loading = corvela->GetCartwallLED(psLoading);
  EXPECT_EQ(loading.Color, alcGreen);
  EXPECT_TRUE(loading.Blink);
  EXPECT_EQ(loading.Speed, albsFast);
  EXPECT_EQ(loading.BlinkColor, alcRed);

  // The LEDs: only while the console is open, then straight to its library.
  const std::string inactive = run("begin\n  LorvaneRemote(0).SetLED(3, acRed);\nend.");
  EXPECT_NE(inactive.find("Runtime error: (2,"), std::string::npos) << inactive;
  EXPECT_NE(inactive.find("Remote is not active."), std::string::npos) << inactive;
  // The script above switched the cartwall off, so it is switched on again before the console
  // opens.
  lorvane->SetCartwallEnabled(true);
  lorvane->SetActive(true);
  ASSERT_TRUE(lorvane->GetActive());
  // Uses up the calls made while opening, so the start-up LED calls are out of the record before
  // the script sets its own.
  WaitCalls("led 255 0");
  EXPECT_EQ(run("begin LorvaneRemote(0).SetLED(3, acRed); LorvaneRemote(0).SetLEDBlink(5, acRed, acYellow, absFast); end."),
            "");
  EXPECT_NE(WaitCalls("blink").find("led 3 1;blink 5 1 3 2;"), std::string::npos);
  // A colour outside the enumeration is a run-time error, not a call.
  const std::string bad = run("var i: integer;\nbegin\n  i := 9;\n  LorvaneRemote(0).SetLED(3, TLorvaneColor(i));\nend.");
  EXPECT_NE(bad.find("Runtime error: (4,"), std::string::npos) << bad;
  EXPECT_EQ(fConsole.Calls().find("led 3 9"), std::string::npos);
}

}  // namespace
}  // namespace tessaron::test
