// Notification scripts in the playout world: loaded when the playout
// starts, their events on a thread of their own with the item that plays,
// their timer on the program's clock; scripts that raise or loop for ever
// are logged and stopped while the playout keeps its timing.
#include <pthread.h>

#include "framework/GUIMessageQueue.h"
#include "framework/TextHelpers.h"
#include "playout/PlaybackTestSupport.h"
#include "scripting/NotificationScripts.h"
#include "scripting/ScriptDatabase.h"
#include "scripting/ScriptProgramSupport.h"

namespace tessaron::test {
namespace {

// Scripts may ask which thread runs them.
class TThreadNameScriptPlugin : public TBaseScriptPlugin {
 public:
  using TBaseScriptPlugin::TBaseScriptPlugin;
  void OnCreate(const TRef<IScript>&) override {}
  void OnCompile(const TRef<IScript>& iScript) override {
    iScript->AddFunction("function ThreadName: string;", [](scriptengine::HostCall& c) {
      char name[32] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      c.Result = scriptengine::Value::Str(name);
    });
  }
  void Finalize() override {}
};

class NotificationScriptFixture : public ScriptProgramFixture {
 protected:
  explicit NotificationScriptFixture(bool iRealTime = false) : ScriptProgramFixture(iRealTime) {}
  // The scripts' files, written before the module reads its list.
  virtual std::vector<std::pair<std::string, std::string>> Scripts() = 0;
  void BeforeModule() override {
    TRef<IConfiguration> config = fInstance->GetConfig();
    config->WriteInteger("scripting", "NotificationScripts", "MaxEventDuration", 500);
    int n = 0;
    for (const auto& [name, text] : Scripts()) {
      const std::string section = "NotificationScript" + std::to_string(n++);
      config->WriteString("scripting", section, "Type", "NotificationScript");
      config->WriteString("scripting", section, "Filename", Write(name, text));
    }
    fInstance->GetFactory()->RegisterClass(IScriptPlugin::IID, ClassOf<TThreadNameScriptPlugin>().CreateAdapter(), 0);
  }
  TRef<TNotificationScript> Entry(int32_t iIndex) {
    TRef<INotificationScriptList> list = fModule->GetNotificationScripts();
    return TRef<TNotificationScript>(dynamic_cast<TNotificationScript*>(
        Supports<INotificationScript>(list->GetListItem(iIndex)).get()));
  }
  // The playout starts: the list loads its scripts on the dispatch thread.
  void StartPlayout() {
    Engine();
    fInstance->Startup();
    Settle();
  }
};

class NotificationScriptTest : public NotificationScriptFixture {
 protected:
  std::vector<std::pair<std::string, std::string>> Scripts() override {
    return {{"events.qxs",
             "var Ticks: integer;\n"
             "procedure OnLoad; begin EnableTimer(500); end;\n"
             "procedure OnPlayerStart(iPlaylist, iPlayer: integer; iItem: IPlaylistItem);\n"
             "begin\n"
             "  SystemLog('start ' + IntToStr(iPlaylist) + ' ' + IntToStr(iPlayer) + ' ' + iItem.GetTitle + ' on ' + ThreadName);\n"
             "end;\n"
             "procedure OnTimer;\n"
             "begin\n"
             "  Ticks := Ticks + 1;\n"
             "  SystemLog('tick ' + IntToStr(Ticks) + ' on ' + ThreadName);\n"
             "  if Ticks = 3 then DisableTimer;\n"
             "end;\n"},
            {"broken.qxs", "procedure OnLoad; begin Undeclared; end;\n"}};
  }
};

// Real time, bounded: for the tests on the real clock.
bool WaitUntil(const std::function<bool()>& iDone, int iMilliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMilliseconds);
  while (!iDone()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// What follows "on " in a line.
std::string ThreadOf(const std::string& iLine) { return iLine.substr(iLine.rfind(" on ") + 4); }

TEST_F(NotificationScriptTest, PlayerStartAndTimerRunOnTheScriptsOwnThreadWithTheItemThatPlays) {
  StartPlayout();
  ASSERT_TRUE(Entry(0)->IsLoaded());
  EXPECT_TRUE(Logged("Loaded notification script " + Write("events.qxs", "")) ||
              !LinesWith("Loaded notification script").empty());
  // The file that does not compile: logged with the compiler's message, the
  // entry stays (active, without a script).
  EXPECT_FALSE(Entry(1)->IsLoaded());
  EXPECT_TRUE(Entry(1)->GetActive());
  ASSERT_EQ(LinesWith("Error loading notification script").size(), 1u);
  EXPECT_NE(LinesWith("Error loading notification script")[0].find("Unknown identifier"), std::string::npos)
      << LinesWith("Error loading notification script")[0];

  Timed([&] {
    Control().Add(TRef<IInterface>(Item("Opening", 4.0).get()));
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  for (int i = 0; i < 40; ++i) Advance(50);
  const std::vector<std::string> starts = LinesWith("start 0 ");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].substr(0, starts[0].find(" on ")), "start 0 0 Opening");
  const std::vector<std::string> ticks = LinesWith("tick ");
  ASSERT_EQ(ticks.size(), 3u) << "the timer stops after its third call";
  // One thread for all the script's events: its own, not the dispatcher's
  // nor the engine's.
  const std::string thread = ThreadOf(starts[0]);
  for (const std::string& tick : ticks) EXPECT_EQ(ThreadOf(tick), thread);
  EXPECT_NE(thread.find("MT"), std::string::npos) << thread;
  for (int i = 0; i < 20; ++i) Advance(100);
  EXPECT_EQ(LinesWith("tick ").size(), 3u);
}

// "Threading" off: the events and the timer still run on the script's own
// thread, never in the GUI thread (here the test's own thread pumping a GUI
// loop), which a script would freeze for as long as it runs.
class GUIThreadNotificationScriptTest : public NotificationScriptTest {
 protected:
  void BeforeModule() override {
    NotificationScriptTest::BeforeModule();
    fInstance->GetConfig()->WriteOnOff("scripting", "NotificationScripts", "Threading", false);
  }
  // Virtual time on, each step's GUI calls run here.
  void AdvanceAndPump(int iSteps, uint64_t iMilliseconds) {
    for (int i = 0; i < iSteps; ++i) {
      Advance(iMilliseconds);
      fGUI.ProcessMessages();
    }
  }
  TGUIMessageLoop fGUI;
};

TEST_F(GUIThreadNotificationScriptTest, WithThreadingOffTheEventsStillRunOffTheGUIThread) {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  const std::string guiThread = name;
  StartPlayout();
  ASSERT_TRUE(Entry(0)->IsLoaded());
  Timed([&] {
    Control().Add(TRef<IInterface>(Item("Opening", 4.0).get()));
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  AdvanceAndPump(40, 50);
  const std::vector<std::string> starts = LinesWith("start 0 ");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].substr(0, starts[0].find(" on ")), "start 0 0 Opening");
  const std::string thread = ThreadOf(starts[0]);
  EXPECT_NE(thread, guiThread);
  EXPECT_NE(thread.find("MT"), std::string::npos) << thread;
  const std::vector<std::string> ticks = LinesWith("tick ");
  ASSERT_EQ(ticks.size(), 3u) << "the timer stops after its third call";
  for (const std::string& tick : ticks) EXPECT_EQ(ThreadOf(tick), thread) << tick;
  AdvanceAndPump(20, 100);
  EXPECT_EQ(LinesWith("tick ").size(), 3u);
}

// The timing of automation with and without misbehaving scripts.
struct TMisbehaving {
  const char* Name;
  bool WithScripts;
  // Scripts that loop in ONLOAD and ONUNLOAD, recurse for ever, allocate
  // without end, and a script database whose Connect never returns.
  bool Hostile = false;
};
void PrintTo(const TMisbehaving& iCase, std::ostream* oStream) { *oStream << iCase.Name; }

// On the real clock: a script in an endless loop never waits, and the
// virtual clock would wait for it at every step.
class MisbehavingScriptTest : public NotificationScriptFixture, public ::testing::WithParamInterface<TMisbehaving> {
 protected:
  MisbehavingScriptTest() : NotificationScriptFixture(true) {}
  void BeforeModule() override {
    NotificationScriptFixture::BeforeModule();
    fInstance->GetConfig()->WriteInteger("scripting", "ScriptDatabase", "MaxCallDuration", 500);
    // A loaded machine, the sanitizer pass: compiling may take seconds.
    fInstance->GetConfig()->WriteInteger("scripting", "ScriptDatabase", "ConnectWait", 120000);
  }
  std::vector<std::pair<std::string, std::string>> Scripts() override {
    if (GetParam().Hostile)
      return {{"onload.qxs", "procedure OnLoad; begin while True do ; end;\n"},
              {"onunload.qxs", "procedure OnUnload; begin while True do ; end;\n"},
              {"sleeps.qxs", "procedure OnUnload; begin Sleep(600000); end;\n"},
              {"recursion.qxs",
               "procedure R(n: integer); begin R(n + 1); end;\n"
               "procedure OnPlayerStart(iPlaylist, iPlayer: integer; iItem: IPlaylistItem); begin R(0); end;\n"},
              {"allocation.qxs",
               "procedure OnPlayerStart(iPlaylist, iPlayer: integer; iItem: IPlaylistItem);\n"
               "var a: array of integer; s: string;\n"
               "begin SetLength(a, 2000000000); end;\n"
               "procedure OnPlayerStop(iPlaylist, iPlayer: integer; iItem: IPlaylistItem; iDuration: integer);\n"
               "var s: string;\n"
               "begin s := 'x'; while True do s := s + s; end;\n"}};
    if (!GetParam().WithScripts) return {};
    return {{"raises.qxs",
             "procedure OnPlayerStateChange(iPlaylist, iPlayer, iOld, iNew: integer);\n"
             "begin\n"
             "  RaiseException(erCustomError, 'broken on purpose');\n"
             "end;\n"},
            {"endless.qxs",
             "procedure OnPlayerStart(iPlaylist, iPlayer: integer; iItem: IPlaylistItem);\n"
             "begin\n"
             "  while True do ;\n"
             "end;\n"}};
  }
  TRef<IPlaylistItem> LevelItem(const std::string& iTitle, double iSeconds, float iLevel) {
    TRef<IPlaylistItem> item = Item(iTitle, iSeconds, {{ptStartNext, 1.5}});
    // The same file at a constant level, whose start the onsets show.
    WriteFloatWav(item->AsFile()->GetFilename(), 44100, 2, uint64_t(iSeconds * 44100),
                  [iLevel](uint64_t, uint32_t) { return iLevel; });
    return item;
  }
};

TEST_P(MisbehavingScriptTest, TheNextItemStartsOnTimeWhateverTheScriptsDo) {
  StartPlayout();
  if (GetParam().Hostile) {
    // A script database whose Connect never returns keeps nobody waiting:
    // the caller hears within its wait, the connect thread's attempt is
    // stopped at the call limit.
    TRef<TScriptDatabase> database = CreateObject<TScriptDatabase>(Inst());
    database->SetFilename(Write("hangs.qxs", "procedure Connect; begin while True do ; end;\nbegin end."));
    std::string error;
    try {
      database->SetActiveSync();
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "Connect of the database script " + Write("hangs.qxs", "procedure Connect; begin while True do ; end;\nbegin end.") +
                         " did not end within 500 ms");
    EXPECT_TRUE(WaitUntil([&] { return !LinesWith("hangs.qxs stopped: a call ran longer than 500 ms").empty(); }, 60000));
    EXPECT_NE(database->GetState(), dsConnected);
    database->SetActive(false);
  }
  TOnsetListener onsets(fDevice->Mixer()->GetChannel());
  const float levels[3] = {0.1f, 0.2f, 0.4f};
  Timed([&] {
    for (int i = 0; i < 3; ++i) Control().Add(TRef<IInterface>(LevelItem("Item" + std::to_string(i), 2.0, levels[i]).get()));
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  ASSERT_TRUE(WaitUntil([&] { return onsets.Onsets().size() >= 3; }, 60000));
  const auto found = onsets.Onsets();
  // Each next item starts at its start-next point, 1.5 s on, within one
  // pull pass of the no-audio device (a tenth of a second).
  for (int i = 1; i < 3; ++i) {
    const int64_t gap = int64_t(found[size_t(i)].Frame) - int64_t(found[size_t(i - 1)].Frame);
    EXPECT_GE(gap, int64_t(44100 * 3 / 2)) << i;
    EXPECT_LE(gap, int64_t(44100 * 3 / 2 + 4410)) << i;
  }
  if (GetParam().Hostile) {
    // The endless ONLOAD was stopped; the recursion and the allocation ended
    // with their errors; the playout played on through all of it.
    EXPECT_TRUE(WaitUntil([&] { return !LinesWith("onload.qxs stopped: an event ran longer than 500 ms").empty(); }, 60000));
    EXPECT_TRUE(WaitUntil([&] { return !LinesWith("Stack overflow").empty(); }, 60000));
    EXPECT_TRUE(WaitUntil([&] { return LinesWith("Out of memory").size() >= 2; }, 60000));
    return;
  }
  if (!GetParam().WithScripts) return;
  // The endless one: stopped at each start, then serving the next event.
  ASSERT_TRUE(WaitUntil([&] { return LinesWith("stopped: an event ran longer than 500 ms").size() >= 3; }, 60000));
  EXPECT_TRUE(Entry(1)->IsLoaded());
  // The raising script: each error with where it happened and the message
  // (its thread, at lower priority, may still be at work).
  const std::string raised = "Runtime error \"broken on purpose\" in notification script";
  ASSERT_TRUE(WaitUntil([&] { return !LinesWith(raised).empty(); }, 60000));
  const std::vector<std::string> errors = LinesWith(raised);
  EXPECT_NE(errors[0].find("(line 3, column 3) handling message: "), std::string::npos) << errors[0];
}

INSTANTIATE_TEST_SUITE_P(Scripts, MisbehavingScriptTest,
                         ::testing::Values(TMisbehaving{"None", false}, TMisbehaving{"RaisingAndEndless", true},
                                           TMisbehaving{"Hostile", true, true}),
                         [](const auto& iInfo) { return std::string(iInfo.param.Name); });

// The program's end with scripts whose ONUNLOAD never ends: each is stopped
// at its limit, all at once, and the end comes in bounded time.
class HostileShutdownTest : public NotificationScriptFixture {
 protected:
  HostileShutdownTest() : NotificationScriptFixture(true) {}
  std::vector<std::pair<std::string, std::string>> Scripts() override {
    return {{"loops.qxs", "procedure OnUnload; begin while True do ; end;\n"},
            {"sleeps.qxs", "procedure OnUnload; begin Sleep(600000); end;\n"},
            {"busy.qxs", "procedure OnLoad; begin EnableTimer(10); end;\nprocedure OnTimer; begin while True do ; end;\n"}};
  }
};

TEST_F(HostileShutdownTest, EndlessUnloadsAreStoppedAndTheEndComesInBoundedTime) {
  StartPlayout();
  ASSERT_TRUE(WaitUntil([&] { return Entry(0)->IsLoaded() && Entry(1)->IsLoaded() && Entry(2)->IsLoaded(); }, 60000));
  // The busy one is in its endless ONTIMER now.
  ASSERT_TRUE(WaitUntil([&] { return !LinesWith("busy.qxs stopped").empty(); }, 60000));
  const auto begin = std::chrono::steady_clock::now();
  fInstance->Shutdown();
  fModule->Finalize();
  fModule = nullptr;
  const auto took = std::chrono::steady_clock::now() - begin;
  // ONUNLOAD's limit is the event limit here (500 ms); the three stop
  // together. A generous bound: a loaded machine, the sanitizer pass.
  EXPECT_LT(took, std::chrono::seconds(20));
  // The log takes its lines on its own thread.  Each ONUNLOAD was stopped
  // at its limit, or, on a machine so busy that it had not got going within
  // its limit and the grace after it, the script was ended without it.
  for (const char* script : {"loops.qxs", "sleeps.qxs"}) {
    const std::string stopped = std::string(script) + " stopped: an event ran longer than 500 ms";
    const std::string ended = std::string(script) + " did not stop in time";
    EXPECT_TRUE(WaitUntil([&] { return !LinesWith(stopped).empty() || !LinesWith(ended).empty(); }, 30000))
        << script;
  }
}

}  // namespace
}  // namespace tessaron::test
