// Assist mode of a playback control on the no-audio device and the virtual
// clock: decks load the next items by themselves, ended, stopped and paused
// decks are unloaded or reset as their options say, linked items run on in
// the same deck, leading entries that cannot play go to the history, and
// entries whose file cannot be opened are marked and passed over.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "model/BreakPlaylistItem.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron::test {
namespace {

constexpr uint64_t kRate = 44100;
// One pass of the no-audio pull (100 ms).
constexpr uint64_t kPass = kRate / 10;

class AssistTest : public PlaybackFixture {
 protected:
  // The decks load by themselves, as configured by default.
  std::string DeckConfig() override { return "AutoLoad=on\n"; }
  // Virtual time moves on in 10 ms steps until iDone holds (false when it
  // did not within iMilliseconds).
  bool WaitUntil(const std::function<bool()>& iDone, uint64_t iMilliseconds = 3000) {
    for (uint64_t t = 0; t <= iMilliseconds; t += 10) {
      if (iDone()) return true;
      Advance(10);
    }
    return iDone();
  }
  TOrdinaryPlayerControl& Deck(int32_t iIndex) { return *Control().PlayerAt(iIndex); }
  // The title of the deck's item ("" when it holds none).
  std::string DeckItem(int32_t iIndex) {
    TRef<IPlaylistItem> item = Deck(iIndex).GetItem();
    return item ? item->GetTitle() : std::string();
  }
  TPlayerState DeckState(int32_t iIndex) { return Deck(iIndex).GetState(); }
  bool Loaded(int32_t iIndex, const std::string& iTitle) {
    return DeckState(iIndex) == psLoaded && DeckItem(iIndex) == iTitle;
  }
  void SetDeckOptions(int32_t iIndex, std::initializer_list<TPlayerControlOption> iOn,
                      std::initializer_list<TPlayerControlOption> iOff) {
    InUpdate([&] {
      TPlayerControlOptions options = Deck(iIndex).GetOptions();
      for (auto o : iOn) options.Include(o);
      for (auto o : iOff) options.Exclude(o);
      Deck(iIndex).SetOptions(options);
    });
  }
  // The operator's buttons: through the deck's own command path.
  void Press(int32_t iIndex, TPlayerCommand iCommand) {
    Timed([&] { Deck(iIndex).ExecutePlayerCommand(iCommand); });
  }
  void SetLinked(const TRef<IPlaylistItem>& iItem, bool iLinked) {
    InUpdate([&] {
      TPlaylistItemOptions options = iItem->GetOptions();
      iLinked ? options.Include(pioLinked) : options.Exclude(pioLinked);
      iItem->SetOptions(options);
    });
  }
  TPlaylistItemStatusFlags Status(int32_t iIndex) {
    TReadScope read(Control());
    return Control().GetMetadata(iIndex)->GetStatusFlags();
  }
};

TEST_F(AssistTest, OnePassLoadsEveryAutoLoadingDeckWithTheNextItemsInOrder) {
  InUpdate([&] {
    for (int i = 0; i < 3; ++i) Control().Add(TRef<IInterface>(Item("Item" + std::to_string(i), 2.0).get()));
  });
  // The pass of that one update served both decks.
  EXPECT_EQ(DeckItem(0), "Item0");
  EXPECT_EQ(DeckItem(1), "Item1");
  // A deck reports itself loaded from the thread that opened its file; the
  // pass that makes the first of them the next one follows that report.
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "Item0") && Loaded(1, "Item1") && Deck(0).GetIsNext(); }));
  EXPECT_FALSE(Deck(1).GetIsNext());
  EXPECT_EQ(Control().GetNextIndex(), 0);
  EXPECT_FALSE(Control().GetAutomation());
}

TEST_F(AssistTest, AnEndedItemUnloadsItsDeckWhichThenLoadsTheNextItem) {
  for (int i = 0; i < 3; ++i) Add(Item("Item" + std::to_string(i), 0.5));
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "Item0") && Loaded(1, "Item1"); }));
  Timed([&] { Control().AssistNext(); });
  EXPECT_EQ(DeckState(0), psPlaying);
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "Item2"); }));
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisHistory, pisNormal, pisNormal}));
  // The deck that holds the next item in list order is the next one now.
  EXPECT_TRUE(Deck(1).GetIsNext());
  EXPECT_FALSE(Deck(0).GetIsNext());
}

// What becomes of deck A after the operator's action, by its options.
struct THousekeepingCase {
  const char* Name;
  std::vector<TPlayerControlOption> On, Off;
  enum { End, Stop, Pause, PauseWhileBPlays } Action;
  TPlayerState State;
  const char* Item;  // what deck A holds afterwards
  TPlaylistItemState ItemState;
};

class HousekeepingTest : public AssistTest, public ::testing::WithParamInterface<THousekeepingCase> {};

TEST_P(HousekeepingTest, DeckAIsUnloadedOrResetAsConfigured) {
  const THousekeepingCase& c = GetParam();
  InUpdate([&] {
    TPlayerControlOptions options = Deck(0).GetOptions();
    for (auto o : c.On) options.Include(o);
    for (auto o : c.Off) options.Exclude(o);
    Deck(0).SetOptions(options);
  });
  Add(Item("First", 1.0));
  Add(Item("Second", 3.0));
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "First") && Loaded(1, "Second"); }));
  Press(0, pcStart);
  ASSERT_EQ(DeckState(0), psPlaying);
  switch (c.Action) {
    case THousekeepingCase::End: Run(1500); break;
    case THousekeepingCase::Stop:
      Run(200);
      Press(0, pcStop);
      Run(300);
      break;
    case THousekeepingCase::Pause:
      Run(200);
      Press(0, pcPause);
      Run(300);
      break;
    case THousekeepingCase::PauseWhileBPlays:
      Run(200);
      Press(0, pcPause);
      Press(1, pcStart);
      Run(300);
      break;
  }
  // The deck's reports reach the control on its own thread: a change that
  // is due gets a little more time.
  WaitUntil([&] { return DeckState(0) == c.State && DeckItem(0) == c.Item && States()[0] == c.ItemState; }, 1000);
  EXPECT_EQ(DeckState(0), c.State);
  EXPECT_EQ(DeckItem(0), c.Item);
  EXPECT_EQ(States()[0], c.ItemState);
}

INSTANTIATE_TEST_SUITE_P(
    Assist, HousekeepingTest,
    ::testing::Values(
        THousekeepingCase{"EndUnloads", {poAutoUnloadEOF}, {}, THousekeepingCase::End, psEmpty, "", pisHistory},
        THousekeepingCase{"EndResets", {poAutoStopOnEOF}, {poAutoUnloadEOF}, THousekeepingCase::End, psLoaded,
                          "First", pisNormal},
        THousekeepingCase{"EndStays", {}, {poAutoUnloadEOF, poAutoStopOnEOF}, THousekeepingCase::End, psEOF,
                          "First", pisPlaying},
        THousekeepingCase{"StopUnloads", {poAutoUnloadSTOP}, {}, THousekeepingCase::Stop, psEmpty, "", pisHistory},
        THousekeepingCase{"StopResets", {}, {poAutoUnloadSTOP}, THousekeepingCase::Stop, psLoaded, "First",
                          pisNormal},
        THousekeepingCase{"PauseKeptWhileNothingElsePlays", {poAutoReleasePause, poAutoUnloadSTOP}, {},
                          THousekeepingCase::Pause, psPaused, "First", pisNormal},
        THousekeepingCase{"PauseUnloadedWhileBPlays", {poAutoReleasePause, poAutoUnloadSTOP}, {},
                          THousekeepingCase::PauseWhileBPlays, psEmpty, "", pisHistory},
        THousekeepingCase{"PauseResetWhileBPlays", {poAutoReleasePause}, {poAutoUnloadSTOP},
                          THousekeepingCase::PauseWhileBPlays, psLoaded, "First", pisNormal},
        THousekeepingCase{"PauseKeptWithoutRelease", {}, {poAutoReleasePause},
                          THousekeepingCase::PauseWhileBPlays, psPaused, "First", pisNormal}),
    [](const ::testing::TestParamInfo<THousekeepingCase>& i) { return std::string(i.param.Name); });

TEST_F(AssistTest, ALinkedItemStartsItsSuccessorInTheSameDeckAtItsStartNextPoint) {
  TOnsetListener onsets(Mixer());
  TRef<IPlaylistItem> linked = LevelItem("Linked", 2.0, 0.1f, {{ptStartNext, 1.5}});
  SetLinked(linked, true);
  Add(linked);
  Add(LevelItem("Successor", 2.0, 0.2f));
  Add(LevelItem("Other", 2.0, 0.4f));
  // The successor is reached through the link: no deck of its own loads it.
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "Linked") && Loaded(1, "Other"); }));
  EXPECT_TRUE(Status(1).Contains(pisfInLinkChain));
  EXPECT_FALSE(Status(2).Contains(pisfInLinkChain));
  // An entry in a link chain cannot be opened into a deck by hand.
  bool accept = true;
  Deck(1).CanOpen(Control().GetItem(1), accept);
  EXPECT_FALSE(accept);
  Press(0, pcStart);
  ASSERT_TRUE(WaitUntil([&] { return DeckItem(0) == "Successor" && DeckState(0) == psPlaying; }, 2000));
  EXPECT_EQ(Control().Liquidator().GetCount(), 1u);  // the linked item sounds on
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisHistory, pisPlaying, pisNormal}));
  // It is let go at its end.
  ASSERT_TRUE(WaitUntil([&] { return Control().Liquidator().GetCount() == 0; }, 2000));
  const auto found = onsets.Onsets();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NEAR(found[1].Rise, 0.2, 0.01);
  const int64_t error = int64_t(found[1].Frame) - int64_t(found[0].Frame + kRate * 3 / 2);
  EXPECT_GE(error, 0);
  EXPECT_LE(error, int64_t(2 * kPass));
}

TEST_F(AssistTest, AChainOfLinkedItemsPlaysThroughInOneDeck) {
  for (const char* title : {"A", "B"}) {
    TRef<IPlaylistItem> item = Item(title, 1.0, {{ptStartNext, 0.5}});
    SetLinked(item, true);
    Add(item);
  }
  Add(Item("C", 1.0));
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "A"); }));
  // Everything after A is reached through the links.
  Run(300);
  EXPECT_EQ(DeckState(1), psEmpty);
  Press(0, pcStart);
  ASSERT_TRUE(WaitUntil([&] { return DeckItem(0) == "C" && DeckState(0) == psPlaying; }, 2000));
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisHistory, pisHistory, pisPlaying}));
  EXPECT_EQ(DeckState(1), psEmpty);
}

TEST_F(AssistTest, ALinkedItemTakesItsSuccessorFromAnotherDeckAndStartsItItself) {
  TRef<IPlaylistItem> first = Item("First", 0.5);
  Add(first);
  Add(Item("Second", 2.0));
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "First") && Loaded(1, "Second"); }));
  Press(0, pcStart);
  // Linked while it plays: deck B lets go of the successor, which follows in deck A.
  SetLinked(first, true);
  ASSERT_TRUE(WaitUntil([&] { return DeckItem(1).empty(); }, 300));
  ASSERT_TRUE(WaitUntil([&] { return DeckItem(0) == "Second" && DeckState(0) == psPlaying; }, 1000));
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisHistory, pisPlaying}));
  EXPECT_EQ(DeckState(1), psEmpty);
}

TEST_F(AssistTest, LinkingUnloadsTheSuccessorsDeckAndUnlinkingLoadsItAgainInOrder) {
  TRef<IPlaylistItem> a = Item("A", 2.0);
  Add(a);
  Add(Item("B", 2.0));
  Add(Item("C", 2.0));
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "A") && Loaded(1, "B"); }));
  SetLinked(a, true);
  ASSERT_TRUE(WaitUntil([&] { return Loaded(1, "C"); }));
  EXPECT_TRUE(Status(1).Contains(pisfInLinkChain));
  EXPECT_TRUE(Deck(0).GetAutoFadeOut());
  SetLinked(a, false);
  ASSERT_TRUE(WaitUntil([&] { return Loaded(1, "B"); }));
  EXPECT_FALSE(Status(1).Contains(pisfInLinkChain));
  EXPECT_FALSE(Deck(0).GetAutoFadeOut());
  EXPECT_EQ(DeckItem(0), "A");
}

TEST_F(AssistTest, DecksFollowInsertsAndDeletesAboveTheirItems) {
  Add(Item("A", 2.0));
  Add(Item("B", 2.0));
  Add(Item("C", 2.0));
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "A") && Loaded(1, "B"); }));
  // An entry put in above B: deck B lets go and loads the new next item.
  InUpdate([&] { Control().Insert(1, TRef<IInterface>(Item("New", 2.0).get())); });
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "A") && Loaded(1, "New"); }));
  // A loaded entry deleted: its deck takes the next free item.
  InUpdate([&] { EXPECT_TRUE(Control().Delete(0)); });
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "B") && Loaded(1, "New"); }));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"New", "B", "C"}));
}

TEST_F(AssistTest, AnEntryADeckIsStillLoadingCanBeDeleted) {
  Add(Item("A", 2.0));
  bool deleted = false;
  TPlayerState state = psEmpty;
  InUpdate([&] {
    state = DeckState(0);
    deleted = Control().Delete(0);
  });
  EXPECT_TRUE(deleted) << int(state);
  EXPECT_EQ(Control().GetCount(), 0);
  EXPECT_EQ(DeckState(0), psEmpty);
  // The late end of the build lands nowhere.
  Run(300);
  EXPECT_EQ(DeckState(0), psEmpty);
}

TEST_F(AssistTest, ASingleLoadDeckStaysEmptyWhileAnotherDeckHoldsANextItem) {
  SetDeckOptions(1, {poAutoLoadSingle}, {});
  Add(Item("A", 3.0));
  Add(Item("B", 3.0));
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "A"); }));
  Run(300);
  EXPECT_EQ(DeckState(1), psEmpty);
  Press(0, pcStart);
  ASSERT_TRUE(WaitUntil([&] { return Loaded(1, "B"); }));
}

TEST_F(AssistTest, LeadingEntriesThatCannotPlayGoToTheHistoryUpToThePlayableOne) {
  auto dummy = [&](const std::string& iTitle, bool iKeep) {
    TRef<TDummyPlaylistItem> item = CreateObject<TDummyPlaylistItem>(Inst());
    item->SetTitle(iTitle);
    if (iKeep) item->SetOptions(item->GetOptions() + pioDontMoveToHistory);
    return TRef<IInterface>(static_cast<IPlaylistItem*>(item.get()));
  };
  InUpdate([&] {
    Control().Add(dummy("Note", false));
    Control().Add(dummy("Keep", true));
    Control().Add(dummy("Note2", false));
    Control().Add(TRef<IInterface>(Item("Song", 2.0).get()));
    Control().Add(dummy("Later", false));
  });
  // Off: nothing moves.
  EXPECT_EQ(States(), std::vector<TPlaylistItemState>(5, pisNormal));
  InUpdate([&] { Control().SetOptions(Control().GetOptions() + plcoCleanUpNonPlayables); });
  EXPECT_EQ(States(),
            (std::vector<TPlaylistItemState>{pisHistory, pisNormal, pisHistory, pisNormal, pisNormal}));
  ASSERT_TRUE(WaitUntil([&] { return Loaded(0, "Song"); }));
}

// Entries whose file is missing, alone or inside a linked group: the entry
// is marked erroneous with a warning in the log, no deck sits in error
// holding it, and the decks load and the links reach the entries after it.
struct TLoadFailureEntry {
  const char* Title;
  float Level;
  bool Linked;
  bool Missing;
};
struct TLoadFailureCase {
  const char* Name;
  std::vector<TLoadFailureEntry> Entries;
  // Deck A is started once both decks are loaded; the first entry's Start
  // Next point is at 1.5 s.
  bool StartDeckA;
  std::string DeckA, DeckB;
  TPlayerState StateA, StateB;
  std::vector<std::string> Erroneous;
  std::vector<std::string> InLinkChain;
  std::vector<TPlaylistItemState> States;
  // The level rise of the item the link starts at the first one's Start
  // Next point (0: no link followed).
  float LinkedRise;
};

class LoadFailureTest : public AssistTest, public ::testing::WithParamInterface<TLoadFailureCase> {};

TEST_P(LoadFailureTest, TheEntryIsMarkedAndSkippedAndTheDecksGoOn) {
  const TLoadFailureCase& c = GetParam();
  TOnsetListener onsets(Mixer());
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  std::vector<TRef<IPlaylistItem>> items;
  for (const TLoadFailureEntry& e : c.Entries) {
    TRef<IPlaylistItem> item =
        items.empty() ? LevelItem(e.Title, 2.0, e.Level, {{ptStartNext, 1.5}}) : LevelItem(e.Title, 2.0, e.Level);
    if (e.Missing) std::filesystem::remove(item->AsFile()->GetFilename());
    if (e.Linked) item->SetOptions(item->GetOptions() + pioLinked);
    items.push_back(item);
  }
  // All in one update: the decks load in a known order.
  InUpdate([&] {
    for (auto& item : items) Control().Add(TRef<IInterface>(item.get()));
  });
  auto settled = [&] {
    return DeckItem(0) == c.DeckA && DeckState(0) == c.StateA && DeckItem(1) == c.DeckB && DeckState(1) == c.StateB;
  };
  if (c.StartDeckA) {
    ASSERT_TRUE(WaitUntil([&] { return DeckState(0) == psLoaded && DeckState(1) == psLoaded; }));
    Press(0, pcStart);
    ASSERT_EQ(DeckState(0), psPlaying);
  }
  ASSERT_TRUE(WaitUntil(settled, 4000)) << DeckItem(0) << " " << int(DeckState(0)) << " / " << DeckItem(1) << " "
                                        << int(DeckState(1));
  EXPECT_EQ(States(), c.States);
  for (size_t i = 0; i < c.Entries.size(); ++i) {
    const std::string title = c.Entries[i].Title;
    const bool erroneous = std::find(c.Erroneous.begin(), c.Erroneous.end(), title) != c.Erroneous.end();
    const bool inChain = std::find(c.InLinkChain.begin(), c.InLinkChain.end(), title) != c.InLinkChain.end();
    EXPECT_EQ(Status(int32_t(i)).Contains(pisfError), erroneous) << title;
    EXPECT_EQ(Status(int32_t(i)).Contains(pisfInLinkChain), inChain) << title;
  }
  // One clear warning per erroneous entry.
  Settle();
  for (const std::string& title : c.Erroneous) {
    int warnings = 0;
    for (const std::string& line : LogLines(log))
      if (line.rfind("Skipping erroneous item \"" + title + "\": ", 0) == 0) ++warnings;
    EXPECT_EQ(warnings, 1) << title;
  }
  if (c.LinkedRise > 0) {
    // The next pull passes mix the successor's first frames.
    WaitUntil([&] { return onsets.Onsets().size() >= 2; }, 300);
    const auto found = onsets.Onsets();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(found[1].Rise, c.LinkedRise, 0.01);
    const int64_t error = int64_t(found[1].Frame) - int64_t(found[0].Frame + kRate * 3 / 2);
    EXPECT_GE(error, 0);
    EXPECT_LE(error, int64_t(2 * kPass));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Assist, LoadFailureTest,
    ::testing::Values(
        // Deck B loads B while deck A still loads A; A fails, deck A takes C.
        TLoadFailureCase{"MissingFileAtAutoLoad",
                         {{"A", 0.1f, false, true}, {"B", 0.2f, false, false}, {"C", 0.4f, false, false}},
                         false, "C", "B", psLoaded, psLoaded, {"A"}, {},
                         {pisNormal, pisNormal, pisNormal}, 0},
        // The link passes over the missing B and starts C in deck A at A's
        // Start Next point; deck B, which held C, loads D.
        TLoadFailureCase{"LinkedSuccessorMissing",
                         {{"A", 0.1f, true, false}, {"B", 0.3f, false, true}, {"C", 0.2f, false, false},
                          {"D", 0.4f, false, false}},
                         true, "C", "D", psPlaying, psLoaded, {"B"}, {},
                         {pisHistory, pisNormal, pisPlaying, pisNormal}, 0.2f},
        // The missing A leads no chain any more: B loads like any entry.
        TLoadFailureCase{"FirstOfALinkedPairMissing",
                         {{"A", 0.1f, true, true}, {"B", 0.2f, false, false}, {"C", 0.4f, false, false}},
                         false, "B", "C", psLoaded, psLoaded, {"A"}, {},
                         {pisNormal, pisNormal, pisNormal}, 0},
        // Inside a longer group the chain goes on past the missing member.
        TLoadFailureCase{"MissingMemberInsideALinkedGroup",
                         {{"A", 0.1f, true, false}, {"B", 0.3f, true, true}, {"C", 0.2f, false, false},
                          {"D", 0.4f, false, false}},
                         true, "C", "D", psPlaying, psLoaded, {"B"}, {},
                         {pisHistory, pisNormal, pisPlaying, pisNormal}, 0.2f}),
    [](const ::testing::TestParamInfo<TLoadFailureCase>& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace tessaron::test
