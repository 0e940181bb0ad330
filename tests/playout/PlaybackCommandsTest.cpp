// The text commands of a playback control as they come from the instance's
// remote controller ("EXECUTE" messages handled on the control's own
// thread), and the due events of its event list, on the no-audio device and
// the virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/BaseModule.h"
#include "app/RemoteController.h"
#include "framework/BaseMessage.h"
#include "model/CorePlaylistStorages.h"
#include "model/EventList.h"
#include "model/Factory.h"
#include "model/FilePlaylistItem.h"
#include "model/StringActions.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron::test {
namespace {

// A playback control that counts the text commands it has dealt with,
// including what they left to do once their update ended.
class TCountingPlaybackControl : public TPlaybackControl {
 public:
  using TPlaybackControl::TPlaybackControl;
  int Handled() const { return fHandled.load(); }

 protected:
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override {
    TPlaybackControl::HandleMessage(iMessage);
    if (iMessage->GetMessageType() == "EXECUTE") CallAfterUpdate([this] { fHandled.fetch_add(1); });
  }

 private:
  std::atomic<int> fHandled{0};
};

// Makes the instance have an event list per playback control.
class TCommandsEventsModule : public TBaseModule, public virtual IEventsModule {
 public:
  using TBaseModule::TBaseModule;
};

class PlaybackCommandsTest : public PlaybackFixture {
 protected:
  // The decks load by themselves, as configured by default, and fade out
  // in 200 ms.
  std::string DeckConfig() override { return "AutoLoad=on\nFadeDuration=200\n"; }
  void SetUp() override {
    PlaybackFixture::SetUp();
    RegisterCorePlaylistStorages(fInstance->GetFactory());
    InstallFileItemCreator(fInstance->GetFactory());
    fInstance->AddModule(TRef<IModule>(CreateObject<TCommandsEventsModule>(Inst())));
    Timed([&] {
      fFirst = CreateObject<TCountingPlaybackControl>(Inst(), 0);
      fSecond = CreateObject<TCountingPlaybackControl>(Inst(), 1);
    });
    fControl = fFirst;
  }
  void TearDown() override {
    Timed([&] {
      fFirst = nullptr;
      fSecond = nullptr;
    });
    PlaybackFixture::TearDown();
  }
  void AddCreators(TInstanceServiceCreators& ioCreators) override {
    PlaybackFixture::AddCreators(ioCreators);
    AddModelServiceCreators(ioCreators);
    ioCreators.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(MakeRef<TModuleList>()); };
  }

  // Sends iText through the remote controller and waits until both
  // controls have dealt with every part of it, their file jobs included.
  void Execute(const std::string& iText) {
    const int parts = int(SplitTextCommand(iText).size());
    const int first = fFirst->Handled() + parts, second = fSecond->Handled() + parts;
    fInstance->GetRemoteController()->ExecuteCommand(iText);
    fClock->SetSettleTimeout(20);
    auto busy = [&] {
      return fFirst->Handled() < first || fSecond->Handled() < second || fFirst->PendingFileJobs() > 0 ||
             fSecond->PendingFileJobs() > 0;
    };
    for (int i = 0; busy(); ++i) {
      ASSERT_LT(i, 60000) << iText;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // A command may wait on the program's clock (a deck opening a file).
      if (i % 20 == 19) fClock->Advance(10);
    }
    fClock->SetSettleTimeout(10000);
    Settle();
  }
  bool WaitUntil(const std::function<bool()>& iDone, uint64_t iMilliseconds = 3000) {
    for (uint64_t t = 0; t <= iMilliseconds; t += 10) {
      if (iDone()) return true;
      Advance(10);
    }
    return iDone();
  }
  TOrdinaryPlayerControl& Deck(int32_t iIndex) { return *fFirst->PlayerAt(iIndex); }
  std::string DeckItem(int32_t iIndex) {
    TRef<IPlaylistItem> item = Deck(iIndex).GetItem();
    return item ? item->GetTitle() : std::string();
  }
  bool Loaded(int32_t iIndex, const std::string& iTitle) {
    return Deck(iIndex).GetState() == psLoaded && DeckItem(iIndex) == iTitle;
  }
  // The file names of the entries without folder.
  std::vector<std::string> Files() {
    std::vector<std::string> result;
    TReadScope read(*fFirst);
    for (int32_t i = 0; i < fFirst->GetCount(); ++i) {
      TRef<IPlaylistItem> item = fFirst->GetItem(i);
      result.push_back(item->AsFile() ? std::filesystem::path(item->AsFile()->GetFilename()).filename().string()
                                      : item->GetTitle());
    }
    return result;
  }
  std::string WriteM3U(const std::string& iName, const std::vector<std::string>& iFiles) {
    const std::string path = (fDir.Path() / iName).string();
    std::ofstream out(path);
    for (const std::string& f : iFiles) out << (fDir.Path() / f).string() << "\n";
    return path;
  }
  std::string Path(const std::string& iName) { return (fDir.Path() / iName).string(); }
  // The last system log line once one starting with iStart came (the log
  // reaches its observers on a thread of its own).
  // The last log line that starts with iStart (waiting a little for one);
  // without one, the last line.  Other lines (a prebuffered entry's error,
  // say) may come after it.
  std::string LastLogLine(TCollector& iLog, const std::string& iStart) {
    auto last = [&] {
      const auto lines = LogLines(iLog);
      for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (line->rfind(iStart, 0) == 0) return *line;
      return lines.empty() ? std::string() : lines.back();
    };
    WaitUntil([&] { return last().rfind(iStart, 0) == 0; }, 500);
    return last();
  }

  TRef<TCountingPlaybackControl> fFirst, fSecond;
};

TEST_F(PlaybackCommandsTest, AutomationWordsReachTheirPlaylistFromAnywhereInTheText) {
  struct {
    const char* Command;
    bool Automation1, Playing1, Automation2;
  } const steps[] = {
      {"AUTOMATION 2 ON", false, false, true},
      {"AUTOMATION 1 ON", true, false, true},
      {"AUTOMATION 1 PLAY", true, true, true},
      {"AUTOMATION 1 BREAK", true, false, true},
      {"AUTOMATION 1 NEXT", true, true, true},
      {"AUTOMATION 1 STOP", true, false, true},
      {"AUTOMATION 1 FORCENEXT", true, true, true},
      {"AUTOMATION 1 JUMP", true, true, true},       // an unknown word does nothing
      {"AUTOMATION 12 OFF", true, true, true},       // another playlist's number
      {"Studio AUTOMATION 1 ON/OFF", false, false, true},  // anywhere in the text
      {"AUTOMATION 1 ON/OFF", true, false, true},
      {"AUTOMATION 1 PLAY; AUTOMATION 2 OFF", true, true, false},
      {"AUTOMATION 1 OFF", false, false, false},
  };
  for (const auto& s : steps) {
    Execute(s.Command);
    EXPECT_EQ(fFirst->GetAutomation(), s.Automation1) << s.Command;
    EXPECT_EQ(fFirst->GetAutomationPlaying(), s.Playing1) << s.Command;
    EXPECT_EQ(fSecond->GetAutomation(), s.Automation2) << s.Command;
  }
}

TEST_F(PlaybackCommandsTest, OptionKeysIgnoreCaseAndAutomationCannotBeForbidden) {
  struct {
    const char* Command;
    TPlaybackControlOption Option;
    bool On;
  } const steps[] = {
      {"PLAYLIST 1 OPTION CleanUpNonPlayables ON", plcoCleanUpNonPlayables, true},
      {"PLAYLIST 1 OPTION cleanuphistory ON/OFF", plcoCleanUpHistory, false},
      {"PLAYLIST 1 OPTION CLEANUPHISTORY ON/OFF", plcoCleanUpHistory, true},
      {"PLAYLIST 1 OPTION UseRecycleBin OFF", plcoUseRecycleBin, false},
      {"PLAYLIST 1 OPTION AllowAutomation OFF", plcoAllowAutomation, true},
      {"PLAYLIST 2 OPTION SaveEvents ON", plcoSaveEvents, false},
      {"  PLAYLIST 1 OPTION SaveEvents ON  ", plcoSaveEvents, true},  // the controller trims
  };
  for (const auto& s : steps) {
    Execute(s.Command);
    EXPECT_EQ(fFirst->GetOptions().Contains(s.Option), s.On) << s.Command;
  }
  const TPlaybackControlOptions before = fFirst->GetOptions();
  Execute("PLAYLIST 1 OPTION NoSuchOption ON");
  EXPECT_EQ(fFirst->GetOptions(), before);
  EXPECT_TRUE(fSecond->GetOptions().Contains(plcoCleanUpHistory));
}

TEST_F(PlaybackCommandsTest, DeckCommandsInAssistMode) {
  Add(Item("A", 3.0));
  Add(Item("B", 3.0));
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "A") && Loaded(1, "B"); }));
  struct {
    const char* Command;
    const char* Deck1;
    TPlayerState State1;
    const char* Deck2;
    TPlayerState State2;
  } const steps[] = {
      {"PLAYLIST 2 NEXT", "A", psLoaded, "B", psLoaded},
      {"PLAYLIST 1 SWAP 1 2", "B", psLoaded, "A", psLoaded},
      {"PLAYLIST 1 SWAP 1 9", "B", psLoaded, "A", psLoaded},
      {"PLAYLIST 1 SWAP 2 2", "B", psLoaded, "A", psLoaded},
      {"PLAYLIST 1 SWAP 0 1", "B", psLoaded, "A", psLoaded},
      {"PLAYLIST 1 SWAP 99999999999999999999 1", "B", psLoaded, "A", psLoaded},
      {"PLAYLIST 1 SWAP 2 1", "A", psLoaded, "B", psLoaded},
      // The deck of the next item in list order starts.
      {"PLAYLIST 1 NEXT", "A", psPlaying, "B", psLoaded},
      {"PLAYLIST 1 SWAP 1 2", "A", psPlaying, "B", psLoaded},  // a playing deck is not swapped
      {"ALL PLAYERS PAUSE", "A", psPaused, "B", psLoaded},
      {"ALL PLAYERS START", "A", psPlaying, "B", psPlaying},
      // Stopped decks unload (their default), their items become history.
      {"ALL PLAYERS STOP", "", psEmpty, "", psEmpty},
  };
  for (const auto& s : steps) {
    Execute(s.Command);
    // What the decks report back reaches the control on its own thread.
    Run(100);
    WaitUntil(
        [&] {
          return DeckItem(0) == s.Deck1 && Deck(0).GetState() == s.State1 && DeckItem(1) == s.Deck2 &&
                 Deck(1).GetState() == s.State2;
        },
        1000);
    EXPECT_EQ(DeckItem(0), s.Deck1) << s.Command;
    EXPECT_EQ(Deck(0).GetState(), s.State1) << s.Command;
    EXPECT_EQ(DeckItem(1), s.Deck2) << s.Command;
    EXPECT_EQ(Deck(1).GetState(), s.State2) << s.Command;
  }
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisHistory, pisHistory}));
}

TEST_F(PlaybackCommandsTest, NextStartsTheNextDeckAndFadesThePlayingOneOnlyInAssistMode) {
  Add(Item("A", 3.0));
  Add(Item("B", 3.0));
  Add(Item("C", 3.0));
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "A") && Loaded(1, "B"); }));
  Execute("PLAYLIST 1 NEXT");
  EXPECT_EQ(Deck(0).GetState(), psPlaying);
  Execute("PLAYLIST 1 NEXT");
  EXPECT_EQ(Deck(1).GetState(), psPlaying);
  EXPECT_NE(Deck(0).GetState(), psPlaying);
  // The faded deck ends, lets its item go to the history and loads the next one.
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "C"); }, 1500))
      << DeckItem(0) << " " << int(Deck(0).GetState()) << " " << DeckItem(1) << " " << int(Deck(1).GetState());
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisHistory, pisPlaying, pisNormal}));
  InUpdate([&] { fFirst->SetAutomation(true); });
  Execute("PLAYLIST 1 NEXT");
  EXPECT_EQ(Deck(1).GetState(), psPlaying);
  // Automation preloads its deck and starts it itself, not on the operator's NEXT.
  EXPECT_TRUE(Loaded(0, "C"));
}

TEST_F(PlaybackCommandsTest, PlaylistFilesAndAudioFilesComeInWhereTheCommandSays) {
  // Without auto-load the next index is the top of the unplayed part.
  InUpdate([&] {
    for (int d = 0; d < 2; ++d) Deck(d).SetOptions(Deck(d).GetOptions() - poAutoLoad);
  });
  Item("x", 1.0);
  Item("y", 1.0);
  Item("z", 1.0);
  const std::string list = WriteM3U("list.m3u", {"x.wav", "y.wav"});
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  struct {
    std::string Command;
    std::vector<std::string> Files;
    std::string Logged;
  } const steps[] = {
      {"PLAYLIST 1 LOAD " + list, {"x.wav", "y.wav"}, "Loaded " + list},
      {"PLAYLIST 1 APPEND " + list, {"x.wav", "y.wav", "x.wav", "y.wav"}, "Appended " + list},
      {"PLAYLIST 1 ADDFILE " + Path("z.wav"), {"x.wav", "y.wav", "x.wav", "y.wav", "z.wav"}, "Added " + Path("z.wav")},
      {"PLAYLIST 1 INSERTFILE " + Path("z.wav"),
       {"z.wav", "x.wav", "y.wav", "x.wav", "y.wav", "z.wav"},
       "Inserted " + Path("z.wav")},
      {"PLAYLIST 1 LOAD " + list, {"x.wav", "y.wav"}, "Loaded " + list},
      {"PLAYLIST 1 INSERT " + list, {"x.wav", "y.wav", "x.wav", "y.wav"}, "Inserted " + list},
      // Failures are told and change nothing.
      {"PLAYLIST 1 LOAD " + Path("missing.m3u"), {"x.wav", "y.wav", "x.wav", "y.wav"},
       "Error loading " + Path("missing.m3u") + ": "},
      {"PLAYLIST 1 INSERT " + Path("missing.m3u"), {"x.wav", "y.wav", "x.wav", "y.wav"},
       "Error inserting " + Path("missing.m3u") + ": "},
      {"PLAYLIST 1 APPEND " + Path("list.xyz"), {"x.wav", "y.wav", "x.wav", "y.wav"},
       "Error appending " + Path("list.xyz") + ": "},
  };
  for (const auto& s : steps) {
    Execute(s.Command);
    EXPECT_EQ(Files(), s.Files) << s.Command;
    const std::string line = LastLogLine(log, s.Logged);
    EXPECT_EQ(line.rfind(s.Logged, 0), 0u) << s.Command << " logged " << line;
  }
  // The second playlist heard none of it.
  EXPECT_EQ(fSecond->GetCount(), 0);
}

TEST_F(PlaybackCommandsTest, CheckCountsTheEntriesInError) {
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  TRef<IPlaylistItem> missing = Item("gone", 1.0);
  std::filesystem::remove(missing->AsFile()->GetFilename());
  Add(Item("here", 1.0));
  Add(missing);
  Execute("PLAYLIST 1 CHECK");
  EXPECT_EQ(LastLogLine(log, "Error check completed"), "Error check completed, 1 errors found");
  {
    TReadScope read(*fFirst);
    EXPECT_TRUE(fFirst->GetMetadata(1)->GetStatusFlags().Contains(pisfError));
  }
  InUpdate([&] { fFirst->Delete(1); });
  Execute("PLAYLIST 1 CHECK");
  EXPECT_EQ(LastLogLine(log, "Error check completed, no"), "Error check completed, no errors found");
  Execute("PLAYLIST 1 CHECK now");  // CHECK ends the text
  int checks = 0;
  for (const std::string& line : LogLines(log))
    if (line.rfind("Error check completed", 0) == 0) ++checks;
  EXPECT_EQ(checks, 2);
}

TEST_F(PlaybackCommandsTest, TextsThatAreNoCommandChangeNothing) {
  Add(Item("A", 3.0));
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "A"); }))
      << DeckItem(0) << " " << int(Deck(0).GetState()) << " " << Deck(0).GetErrorMessage();
  const TPlaybackControlOptions options = fFirst->GetOptions();
  const char* const texts[] = {
      "PLAYLIST",
      "PLAYLIST 1",
      "PLAYLIST 1 ",
      "PLAYLIST 1 OPTION",
      "PLAYLIST 1 OPTION ON",
      "PLAYLIST 1 SWAP",
      "PLAYLIST 1 SWAP -1 2",
      "PLAYLIST x NEXT",
      "PLAYLIST 01 NEXT",
      "playlist 1 next",
      "ALL PLAYERS",
      "ALL PLAYERS (none)",
      "ALL PLAYERS START NOW",
      "AUTOMATION 1",
      "AUTOMATION",
      "\xff\xfe PLAYLIST 1 NEXT",
      "AUTOMATION 1 \xc3\x28",
      "(((((",
      "[a-",
      "\\",
  };
  for (const char* text : texts) {
    Execute(text);
    EXPECT_TRUE(Loaded(0, "A")) << text;
    EXPECT_FALSE(fFirst->GetAutomation()) << text;
    EXPECT_EQ(fFirst->GetOptions(), options) << text;
  }
  // The control still answers.
  Execute("PLAYLIST 1 NEXT");
  EXPECT_EQ(Deck(0).GetState(), psPlaying);
}

TEST_F(PlaybackCommandsTest, DueEventsRunInTheirModeOrWhenTheListAsks) {
  TRef<IEventList> events = fFirst->GetEventList();
  ASSERT_TRUE(events);
  TCollector commands(Inst(), TRef<IObservable>(fInstance->GetRemoteController().get()));
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  TRef<IEventListItem> event = CreateEventListItem(Inst());
  TRef<TExecuteCommandAction> action = CreateObject<TExecuteCommandAction>(Inst());
  action->SetData("EVENT FIRED");
  event->GetActions()->Add(TRef<IInterface>(static_cast<IAction*>(action.get())));
  event->SetDescription("Every second");
  // Every second, in automation only.
  event->SetHour("0-23");
  event->SetMinute("0-59");
  event->SetSecond("0-59");
  event->SetRunInAutomation(true);
  event->SetRunInAssist(false);
  events->Add(TRef<IInterface>(event.get()));
  auto fired = [&] {
    int n = 0;
    for (auto& m : commands.Log().Messages())
      if (m->GetMessageType() == "EXECUTE" && m->GetData(0).AsString() == "EVENT FIRED") ++n;
    return n;
  };
  auto executing = [&] {
    int n = 0;
    for (const std::string& line : LogLines(log))
      if (line == "Executing event Every second") ++n;
    return n;
  };
  Run(2500, 50);
  EXPECT_EQ(fired(), 0);
  EXPECT_EQ(executing(), 0);
  InUpdate([&] { fFirst->SetAutomation(true); });
  ASSERT_TRUE(WaitUntil([&] { return fired() >= 2; }));
  EXPECT_GE(executing(), 2);
  InUpdate([&] { fFirst->SetAutomation(false); });
  event->SetEnabled(false);
  Run(300, 50);
  const int before = fired();
  // Asked to run regardless of the mode.
  auto post = [&](TObjectID iID) {
    Inst()->GetMessageDispatcher()->PostMessage(
        fFirst->GetMessageHandle(),
        TRef<IBaseMessage>(new TBaseMessage(0, "EVENTLIST_EVENT", {TVariant(int64_t(iID)), TVariant(true)})));
  };
  post(event->GetObjectID());
  ASSERT_TRUE(WaitUntil([&] { return fired() == before + 1; }));
  // An event that is no longer in the list is passed over.
  post(event->GetObjectID() + 1000000);
  Run(500, 50);
  EXPECT_EQ(fired(), before + 1);
}

}  // namespace
}  // namespace tessaron::test
