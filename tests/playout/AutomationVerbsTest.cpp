// The verbs of automation and of the operator on a playback control that
// keeps its next items prebuffered (the default count), on the no-audio
// device and the virtual clock: jumps, skipping, forcing the next item past
// its fixed-time wait, the no-overlap option, single-deck automation, live
// backtiming, the grace period of a stop, swapping decks, detached play and
// marking entries played or unplayed.  Each item's audio is a constant
// level, so the mix tells when it began; the timelines are worked out from
// the items' lengths and Start Next points.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "model/BreakPlaylistItem.h"
#include "playout/PlaybackTestSupport.h"

namespace tessaron::test {
namespace {

constexpr uint64_t kVerbRate = 44100;
// One pass of the no-audio pull (100 ms).
constexpr int64_t kVerbPass = kVerbRate / 10;
constexpr double kVerbMsPerDay = 86400000.0;

int64_t Seconds(double iSeconds) { return int64_t(std::llround(iSeconds * double(kVerbRate))); }

// The first onset at or after iFrom that rises by about iRise.
const TOnsetListener::TOnset* OnsetOf(const std::vector<TOnsetListener::TOnset>& iOnsets, float iRise,
                                      uint64_t iFrom = 0) {
  for (const auto& o : iOnsets)
    if (o.Frame >= iFrom && std::fabs(o.Rise - iRise) < 0.05f) return &o;
  return nullptr;
}

class VerbFixture : public PlaybackFixture {
 protected:
  // What a verb fades goes in 200 ms, so that the test sees it go.
  std::string DeckConfig() override { return "AutoLoad=off\nFadeDuration=200\n"; }

  void SetOptions(std::initializer_list<TPlaybackControlOption> iOn,
                  std::initializer_list<TPlaybackControlOption> iOff = {}) {
    InUpdate([&] {
      TPlaybackControlOptions options = Control().GetOptions();
      for (auto o : iOn) options.Include(o);
      for (auto o : iOff) options.Exclude(o);
      Control().SetOptions(options);
    });
  }
  void StartAutomation() {
    InUpdate([&] {
      Control().SetAutomation(true);
      Control().AutomationPlay();
    });
  }
  void SetItemOption(const TRef<IPlaylistItem>& iItem, TPlaylistItemOption iOption) {
    TPlaylistItemOptions options = iItem->GetOptions();
    options.Include(iOption);
    iItem->SetOptions(options);
  }
  // The mixer frame that sounds now (the frames a pass takes are those of
  // the interval before it).
  int64_t FrameNow() {
    return int64_t(std::llround(double(fClock->GetTickCount64() - fDevice->Mixer()->GetMixerStartTime()) *
                                double(kVerbRate) / 1000.0));
  }
  // Virtual time moves on in 10 ms steps until iDone holds (false when it
  // did not within iMilliseconds).
  bool WaitUntil(const std::function<bool()>& iDone, uint64_t iMilliseconds = 3000) {
    for (uint64_t t = 0; t <= iMilliseconds; t += 10) {
      if (iDone()) return true;
      Advance(10);
    }
    return iDone();
  }
  // The prebuffer thread has a stopped source ready for entry iIndex.
  bool Prebuffered(int32_t iIndex) {
    TRef<ISourceControl> control = Control().GetSourceControl(iIndex);
    return control && control->GetState() == scsStopped;
  }
  TOrdinaryPlayerControl& DeckAt(int32_t iIndex) { return *Control().PlayerAt(iIndex); }
  std::string DeckItem(int32_t iIndex) {
    TRef<IPlaylistItem> item = DeckAt(iIndex).GetItem();
    return item ? item->GetTitle() : std::string();
  }
  // The error text iCall raises ("" for none).
  template <class F>
  std::string ErrorOf(F&& iCall) {
    try {
      Timed(std::forward<F>(iCall));
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
};

// ---- the next item by a verb, one second into the first item ----

enum class TVerb { Next, ForceNext, Jump, JumpSoft, SkipTo };
enum class TWhen { AtTheVerb, AtStartNext };

struct TVerbCase {
  const char* Name;
  TVerb Verb;
  float Starts;   // the level of the item that follows the first one
  TWhen When;
  bool SecondSounds;  // the second item is heard at all
};

std::ostream& operator<<(std::ostream& o, const TVerbCase& c) { return o << c.Name; }

class VerbTransitionTest : public VerbFixture, public ::testing::WithParamInterface<TVerbCase> {};

// First: 4 s at 0.1, Start Next at 3 s.  Second: 2 s at 0.2.  Third: 4 s
// at 0.4.  The verb comes one second into the first item; a hard verb
// fades the first one (200 ms) and starts its successor in the same pass,
// a soft one leaves the successor to the first item's Start Next point.
TEST_P(VerbTransitionTest, TheRightItemFollowsAtTheRightMoment) {
  const TVerbCase& c = GetParam();
  TOnsetListener onsets(Mixer());
  Add(LevelItem("First", 4.0, 0.1f, {{ptStartNext, 3.0}}));
  Add(LevelItem("Second", 2.0, 0.2f));
  TRef<IPlaylistItem> third = LevelItem("Third", 4.0, 0.4f);
  Add(third);
  // The next items are prebuffered before anything plays.
  ASSERT_TRUE(WaitUntil([&] { return Prebuffered(0) && Prebuffered(1) && Prebuffered(2); }));
  TRef<ISourceControl> thirdReady = Control().GetSourceControl(2);
  StartAutomation();
  ASSERT_TRUE(WaitUntil([&] { return !onsets.Onsets().empty(); }));
  const uint64_t firstFrame = onsets.Onsets()[0].Frame;
  EXPECT_NEAR(onsets.Onsets()[0].Rise, 0.1f, 0.01f) << c;
  Run(1000, 50);
  const int64_t verbFrame = int64_t(onsets.Frames());
  InUpdate([&] {
    switch (c.Verb) {
      case TVerb::Next: Control().AutomationNext(); break;
      case TVerb::ForceNext: Control().AutomationForceNext(); break;
      case TVerb::Jump: Control().AutomationJump(third); break;
      case TVerb::JumpSoft: Control().AutomationJumpSoft(third); break;
      case TVerb::SkipTo: Control().SkipTo(third); break;
    }
  });
  Run(3500, 50);

  const auto found = onsets.Onsets();
  const TOnsetListener::TOnset* next = OnsetOf(found, c.Starts, firstFrame + 1);
  ASSERT_NE(next, nullptr) << c;
  const int64_t error =
      int64_t(next->Frame) - (c.When == TWhen::AtTheVerb ? verbFrame : int64_t(firstFrame) + Seconds(3.0));
  // Started by the pass that follows the moment: its audio is the next pass's.
  EXPECT_GE(error, -kVerbPass) << c;
  EXPECT_LE(error, kVerbPass) << c;
  EXPECT_EQ(OnsetOf(found, 0.2f, firstFrame + 1) != nullptr, c.SecondSounds) << c;
  // Five and a half seconds in: the third item plays, everything above it is history.
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisHistory, pisHistory, pisPlaying})) << c;
  // The deck that plays it took over the source the prebuffer thread made.
  const int32_t deck = Control().GetPlayerOfItem(third);
  ASSERT_GE(deck, 0) << c;
  EXPECT_EQ(DeckAt(deck).GetOnAirSourceControl().get(), thirdReady.get()) << c;
}

INSTANTIATE_TEST_SUITE_P(
    Verbs, VerbTransitionTest,
    ::testing::Values(
        // The second item at once; the third at the second's end (3 s).
        TVerbCase{"Next", TVerb::Next, 0.2f, TWhen::AtTheVerb, true},
        // Nothing waits for a fixed time: as Next.
        TVerbCase{"ForceNext", TVerb::ForceNext, 0.2f, TWhen::AtTheVerb, true},
        // Over the second item, straight to the third.
        TVerbCase{"Jump", TVerb::Jump, 0.4f, TWhen::AtTheVerb, false},
        // Over the second item; the third follows the first at its Start Next point.
        TVerbCase{"JumpSoft", TVerb::JumpSoft, 0.4f, TWhen::AtStartNext, false},
        // The same without touching what plays.
        TVerbCase{"SkipTo", TVerb::SkipTo, 0.4f, TWhen::AtStartNext, false}),
    [](const ::testing::TestParamInfo<TVerbCase>& i) { return std::string(i.param.Name); });

// ---- jumps that cannot be made ----

class JumpTest : public VerbFixture {};

TEST_F(JumpTest, AJumpOutsideAutomationOrToAStrangerIsRefused) {
  struct TCase {
    const char* Name;
    bool Automation;
    bool InList;
    const char* Error;
  };
  const TCase cases[] = {
      {"AutomationOffInList", false, true, ""},
      {"AutomationOffStranger", false, false, ""},
      {"Stranger", true, false, "AutomationJump: Invalid item"},
  };
  Add(LevelItem("First", 2.0, 0.1f));
  TRef<IPlaylistItem> second = LevelItem("Second", 2.0, 0.2f);
  Add(second);
  TRef<IPlaylistItem> stranger = LevelItem("Stranger", 2.0, 0.4f);
  for (const TCase& c : cases) {
    InUpdate([&] { Control().SetAutomation(c.Automation); });
    const TRef<IPlaylistItem>& target = c.InList ? second : stranger;
    EXPECT_EQ(ErrorOf([&] { Control().AutomationJump(target); }), c.Error) << c.Name;
    EXPECT_EQ(ErrorOf([&] { Control().AutomationJumpSoft(target); }), c.Error) << c.Name;
    // Nothing was marked, nothing plays.
    EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisNormal, pisNormal})) << c.Name;
    EXPECT_FALSE(Control().GetAutomationPlaying()) << c.Name;
  }
}

// A jump over the entry on air: the before-delete check refuses to mark
// it, the idle deck that holds the next entry lets it go, and the target
// starts in that deck while the entry on air fades.
TEST_F(JumpTest, AJumpOverTheEntryOnAirMarksTheOthersAndStartsTheTarget) {
  Add(LevelItem("OnAir", 4.0, 0.1f));
  Add(LevelItem("Loaded", 2.0, 0.2f));
  Add(LevelItem("Between", 2.0, 0.2f));
  TRef<IPlaylistItem> target = LevelItem("Target", 4.0, 0.4f);
  Add(target);
  StartAutomation();
  // Automation keeps the second deck loaded with the next entry; the
  // target's source is ready.
  ASSERT_TRUE(WaitUntil(
      [&] { return DeckAt(1).GetState() == psLoaded && DeckItem(1) == "Loaded" && Prebuffered(3); }));
  InUpdate([&] { Control().AutomationJump(target); });
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisPlaying, pisHistory, pisHistory, pisPlaying}));
  EXPECT_EQ(DeckItem(0), "OnAir");
  EXPECT_EQ(DeckAt(0).GetState(), psFading);
  EXPECT_EQ(DeckItem(1), "Target");
  EXPECT_EQ(DeckAt(1).GetState(), psPlaying);
  // Once faded, the entry that was on air is history too.
  Run(500, 50);
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisHistory, pisHistory, pisHistory, pisPlaying}));
}

// ---- skipping, and marking entries played or unplayed ----

class MarkTest : public VerbFixture {};

// Assist mode: everything above the target is offered to the before-delete
// check; a busy deck keeps its entry, an idle one lets it go.
TEST_F(MarkTest, SkipToMarksWhatIsAboveTheTargetInAnyMode) {
  struct TCase {
    const char* Name;
    int32_t Target;  // -1: an item that is not in the list
    std::vector<TPlaylistItemState> States;
    const char* Deck0;
  };
  // Entries: Played (history), Loaded (deck 0, loaded), OnAir (deck 1,
  // playing), Target, Last.
  const TCase cases[] = {
      {"Stranger", -1, {pisHistory, pisNormal, pisPlaying, pisNormal, pisNormal}, "Loaded"},
      {"TheFirst", 0, {pisHistory, pisNormal, pisPlaying, pisNormal, pisNormal}, "Loaded"},
      {"TheLoaded", 1, {pisHistory, pisNormal, pisPlaying, pisNormal, pisNormal}, "Loaded"},
      {"BelowTheDecks", 3, {pisHistory, pisHistory, pisPlaying, pisNormal, pisNormal}, ""},
  };
  for (const TCase& c : cases) {
    InUpdate([&] { Control().Clear(); });
    std::vector<TRef<IPlaylistItem>> items;
    for (const char* title : {"Played", "Loaded", "OnAir", "Target", "Last"}) {
      items.push_back(LevelItem(title, 10.0, 0.1f));
      Add(items.back());
    }
    InUpdate([&] {
      Control().MarkItemPlayed(items[0]);
      DeckAt(0).DoOpen(items[1], false, Control().GetSourceControl(1));
      DeckAt(1).DoOpen(items[2], false, Control().GetSourceControl(2));
    });
    // Started the operator's way: the entry is marked playing.
    Timed([&] { DeckAt(1).ExecutePlayerCommand(pcStart); });
    TRef<IPlaylistItem> target = c.Target >= 0 ? items[size_t(c.Target)] : LevelItem("Stranger", 1.0, 0.1f);
    InUpdate([&] { Control().SkipTo(target); });
    EXPECT_EQ(States(), c.States) << c.Name;
    EXPECT_EQ(DeckItem(0), c.Deck0) << c.Name;
    EXPECT_EQ(DeckItem(1), "OnAir") << c.Name;
    EXPECT_EQ(DeckAt(1).GetState(), psPlaying) << c.Name;
    InUpdate([&] {
      DeckAt(1).DoStop();
      DeckAt(0).DoClose();
      DeckAt(1).DoClose();
    });
  }
}

// In automation, one step after the other: the deck automation keeps
// loaded follows what is marked, and the entry on air is never marked.
TEST_F(MarkTest, MarkingPlayedAndUnplayedReloadsTheNextDeck) {
  struct TStep {
    const char* Name;
    bool Played;  // MarkItemPlayed, else MarkItemUnplayed
    int32_t Entry;  // -1: an item that is not in the list
    std::vector<TPlaylistItemState> States;
    const char* NextDeck;  // what the second deck holds afterwards
  };
  const TStep steps[] = {
      // The entry on air stays as it is.
      {"PlayedOnAir", true, 0, {pisPlaying, pisNormal, pisNormal}, "B"},
      // The loaded entry goes, the deck takes the one after it.
      {"PlayedLoaded", true, 1, {pisPlaying, pisHistory, pisNormal}, "C"},
      // It comes back: the deck holding a later entry lets it go and takes it again.
      {"UnplayedAgain", false, 1, {pisPlaying, pisNormal, pisNormal}, "B"},
      // Unplayed entries are not marked unplayed, played ones not played again.
      {"UnplayedUnplayed", false, 2, {pisPlaying, pisNormal, pisNormal}, "B"},
      {"PlayedLast", true, 2, {pisPlaying, pisNormal, pisHistory}, "B"},
      {"PlayedAgain", true, 2, {pisPlaying, pisNormal, pisHistory}, "B"},
      {"Stranger", true, -1, {pisPlaying, pisNormal, pisHistory}, "B"},
      {"StrangerUnplayed", false, -1, {pisPlaying, pisNormal, pisHistory}, "B"},
  };
  TOnsetListener onsets(Mixer());
  std::vector<TRef<IPlaylistItem>> items = {LevelItem("A", 4.0, 0.1f, {{ptStartNext, 3.0}}),
                                            LevelItem("B", 2.0, 0.2f), LevelItem("C", 2.0, 0.4f)};
  for (auto& item : items) Add(item);
  StartAutomation();
  ASSERT_TRUE(WaitUntil([&] { return DeckAt(1).GetState() == psLoaded; }));
  TRef<IPlaylistItem> stranger = LevelItem("Stranger", 1.0, 0.1f);
  for (const TStep& s : steps) {
    const TRef<IPlaylistItem>& item = s.Entry >= 0 ? items[size_t(s.Entry)] : stranger;
    InUpdate([&] { s.Played ? Control().MarkItemPlayed(item) : Control().MarkItemUnplayed(item); });
    EXPECT_EQ(States(), s.States) << s.Name;
    EXPECT_TRUE(WaitUntil([&] { return DeckAt(1).GetState() == psLoaded; })) << s.Name;
    EXPECT_EQ(DeckItem(1), s.NextDeck) << s.Name;
  }
  // B, back in the list, follows A at its Start Next point; C was marked played.
  Run(5000, 50);
  const auto found = onsets.Onsets();
  ASSERT_FALSE(found.empty());
  const TOnsetListener::TOnset* b = OnsetOf(found, 0.2f, found[0].Frame + 1);
  ASSERT_NE(b, nullptr);
  EXPECT_GE(int64_t(b->Frame) - int64_t(found[0].Frame) - Seconds(3.0), 0);
  EXPECT_LE(int64_t(b->Frame) - int64_t(found[0].Frame) - Seconds(3.0), kVerbPass);
  EXPECT_EQ(OnsetOf(found, 0.4f), nullptr);
}

// ---- the no-overlap option ----

class NoOverlapTest : public VerbFixture {};

// First: 2 s at 0.1, Start Next at 1.5 s.  Second: 1 s at 0.4.  Without the
// option the second starts at the Start Next point, or at once when the
// operator presses NEXT half a second in; with it, it waits until nothing
// sounds: the first item's end, or the end of its 200 ms fade.
TEST_F(NoOverlapTest, AnItemThatMustNotOverlapWaitsUntilNothingSounds) {
  struct TCase {
    const char* Name;
    bool NoOverlap;
    bool Next;        // NEXT half a second into the first item
    double Expected;  // seconds after the first item's start, or after NEXT
  };
  const TCase cases[] = {
      {"StartNext", false, false, 1.5},
      {"StartNextNoOverlap", true, false, 2.0},
      {"Next", false, true, 0},
      {"NextNoOverlap", true, true, 0.2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    InUpdate([&] {
      Control().SetAutomation(false);
      Control().Clear();
    });
    TOnsetListener onsets(Mixer());
    Add(LevelItem(std::string("First") + c.Name, 2.0, 0.1f, {{ptStartNext, 1.5}}));
    TRef<IPlaylistItem> second = LevelItem(std::string("Second") + c.Name, 1.0, 0.4f);
    if (c.NoOverlap) SetItemOption(second, pioNoOverlap);
    Add(second);
    ASSERT_TRUE(WaitUntil([&] { return Prebuffered(0) && Prebuffered(1); }));
    StartAutomation();
    ASSERT_TRUE(WaitUntil([&] { return !onsets.Onsets().empty(); }));
    const uint64_t firstFrame = onsets.Onsets()[0].Frame;
    int64_t reference = int64_t(firstFrame);
    if (c.Next) {
      Run(400, 50);
      reference = int64_t(onsets.Frames());
      InUpdate([&] { Control().AutomationNext(); });
    }
    // Until both have ended.
    Run(3500, 50);
    const auto found = onsets.Onsets();
    // It rises by 0.3 when it follows the first item's 0.1 seamlessly.
    const TOnsetListener::TOnset* next = OnsetOf(found, 0.4f, firstFrame + 1);
    if (!next) next = OnsetOf(found, 0.3f, firstFrame + 1);
    ASSERT_NE(next, nullptr);
    // Within a pull pass: an item that waits for the end of one that ends
    // by itself starts in the pass after that end, one pass late as yet.
    const int64_t error = int64_t(next->Frame) - reference - Seconds(c.Expected);
      EXPECT_GE(error, -kVerbPass);
    EXPECT_LE(error, kVerbPass);
    EXPECT_EQ(States(), (std::vector<TPlaylistItemState>{pisHistory, pisHistory}));
  }
}

// ---- single-deck automation ----

class SingleDeckTest : public VerbFixture {};

// Every item plays in the same deck; the one it replaces goes to the
// liquidator and sounds on to its end, so each new item rises on top of
// the old one.
TEST_F(SingleDeckTest, EveryItemPlaysInOneDeckAndTheOldOneSoundsOn) {
  TOnsetListener onsets(Mixer());
  SetOptions({plcoAutomationSinglePlayer});
  const float levels[3] = {0.1f, 0.2f, 0.4f};
  for (int i = 0; i < 3; ++i)
    Add(LevelItem("Item" + std::to_string(i), 2.0, levels[i], {{ptStartNext, 1.5}}));
  ASSERT_TRUE(WaitUntil([&] { return Prebuffered(0) && Prebuffered(1) && Prebuffered(2); }));
  StartAutomation();
  EXPECT_EQ(Control().GetAutomationPlayer(), 0);
  std::vector<std::string> seen;
  for (int step = 0; step < 110; ++step) {
    Advance(50);
    // The second deck is never used.
    EXPECT_EQ(DeckAt(1).GetState(), psEmpty) << step;
    const std::string title = DeckItem(0);
    if (!title.empty() && (seen.empty() || seen.back() != title)) {
      seen.push_back(title);
      // The item before it still sounds beside it.
      if (seen.size() > 1) {
        EXPECT_GE(Control().Liquidator().GetCount(), 1u) << title;
      }
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Item0", "Item1", "Item2"}));
  const auto found = onsets.Onsets();
  ASSERT_EQ(found.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // A rise by its own level on top of the one before, at 1.5 s steps.
    EXPECT_NEAR(found[i].Rise, levels[i], 0.01f) << i;
    const int64_t error = int64_t(found[i].Frame) - int64_t(found[0].Frame) - int64_t(i) * Seconds(1.5);
    EXPECT_GE(error, 0) << i;
    EXPECT_LE(error, kVerbPass) << i;
  }
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>(3, pisHistory)));
  EXPECT_EQ(Control().Liquidator().GetCount(), 0u);
}

// Switched on while decks play, automation plays at once; the deck kept is
// the one with the most time left (the earlier on a tie); with nothing on
// air it is the first automation deck, and automation waits for Play.
TEST_F(SingleDeckTest, SwitchingOnKeepsTheDeckWithTheMostTimeLeft) {
  struct TCase {
    const char* Name;
    double Deck0;  // seconds of the item each deck plays; 0: none
    double Deck1;
    int32_t Chosen;
    bool Playing;
  };
  const TCase cases[] = {
      {"FirstLonger", 6.0, 3.0, 0, true},
      {"SecondLonger", 3.0, 6.0, 1, true},
      {"Tie", 4.0, 4.0, 0, true},
      {"OnlySecondPlays", 0, 3.0, 1, true},
      {"NothingPlays", 0, 0, 0, false},
  };
  SetOptions({plcoAutomationSinglePlayer});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    InUpdate([&] {
      Control().SetAutomation(false);
      for (int32_t d = 0; d < 2; ++d) {
        DeckAt(d).DoStop();
        DeckAt(d).DoClose();
      }
      Control().Clear();
    });
    const double lengths[2] = {c.Deck0, c.Deck1};
    for (int32_t d = 0; d < 2; ++d) {
      if (lengths[d] <= 0) continue;
      const TRef<IPlaylistItem> item = LevelItem(std::string(c.Name) + std::to_string(d), lengths[d], 0.1f);
      Add(item);
      InUpdate([&] { DeckAt(d).DoOpen(item, false, TRef<ISourceControl>()); });
    }
    // Both start in one update: a tie is a tie.
    InUpdate([&] {
      for (int32_t d = 0; d < 2; ++d)
        if (lengths[d] > 0) DeckAt(d).DoStart();
    });
    Run(200, 50);
    InUpdate([&] { Control().SetAutomation(true); });
    EXPECT_EQ(Control().GetAutomationPlayer(), c.Chosen);
    EXPECT_EQ(Control().GetAutomationPlaying(), c.Playing);
  }
}

// ---- a fixed time forced ----

class ForceNextTest : public VerbFixture {};

// First: 1 s at 0.1.  Fixed: 1 s at 0.4, hard at 4 s.  Later: 1 s at 0.2,
// hard at 8 s.  The first item ends at 1 s and a silence waits for the
// fixed one; forced at 2 s, it starts then; the later fixed item waits
// again (a second silence) and starts on its time.
TEST_F(ForceNextTest, AForcedFixedItemStartsAtOnceAndTheNextFixedTimeIsWaitedFor) {
  TCollector log(Inst(), TRef<IObservable>(fInstance->GetLogger().get()));
  TOnsetListener onsets(Mixer());
  Add(LevelItem("First", 1.0, 0.1f));
  TRef<IPlaylistItem> fixed = LevelItem("Fixed", 1.0, 0.4f);
  TRef<IPlaylistItem> later = LevelItem("Later", 1.0, 0.2f);
  Add(fixed);
  Add(later);
  const TDateTime start = fInstance->FakeNow();
  InUpdate([&] {
    for (auto& [item, in] : {std::pair{fixed, 4.0}, std::pair{later, 8.0}}) {
      const TDateTime due = start + in / 86400.0;
      item->SetTiming(timHard);
      item->SetFixTime(due - std::floor(due));
    }
  });
  StartAutomation();
  Run(2000, 50);
  const int64_t forcedFrame = int64_t(onsets.Frames());
  InUpdate([&] { Control().AutomationForceNext(); });
  Run(7500, 50);

  int waits = 0;
  for (const std::string& line : LogLines(log)) waits += line.rfind("Infinite wait:", 0) == 0;
  EXPECT_EQ(waits, 2);
  const auto found = onsets.Onsets();
  const TOnsetListener::TOnset* fixedOnset = OnsetOf(found, 0.4f);
  const TOnsetListener::TOnset* laterOnset = OnsetOf(found, 0.2f);
  ASSERT_NE(fixedOnset, nullptr);
  ASSERT_NE(laterOnset, nullptr);
  EXPECT_LE(std::llabs(int64_t(fixedOnset->Frame) - forcedFrame), kVerbPass);
  // The mix rested in the silences (nothing plays in it): the frame of the
  // later item's time is reckoned back from the time it went on at last.
  const double sinceStart = (fInstance->FakeNow() - start) * 86400.0;
  EXPECT_LE(std::llabs(int64_t(laterOnset->Frame) - (FrameNow() - Seconds(sinceStart - 8.0))), kVerbPass);
  std::vector<std::string> titles;
  for (const std::string& t : Titles())
    if (t == "First" || t == "Fixed" || t == "Later") titles.push_back(t);
  EXPECT_EQ(titles, (std::vector<std::string>{"First", "Fixed", "Later"}));
  EXPECT_EQ(States().back(), pisHistory);
}

// ---- live backtiming ----

class LiveBacktimingTest : public VerbFixture {
 protected:
  TDateTime Calculated(int32_t iIndex) {
    TReadScope read(Control());
    return Control().GetMetadata(iIndex)->GetStartTime(sttCalculated);
  }
  bool Realtime(int32_t iIndex) {
    TReadScope read(Control());
    return Control().GetMetadata(iIndex)->GetStatusFlags().Contains(pisfRealtime);
  }
};

// With live backtiming the times count from now and follow the clock about
// once a second while nothing plays; without it they count from the
// playlist's start.
TEST_F(LiveBacktimingTest, TimesFollowTheClockOnlyWithLiveBacktiming) {
  struct TCase {
    const char* Name;
    bool Live;
  };
  const TCase cases[] = {{"Live", true}, {"FromTheStart", false}};
  Add(LevelItem("First", 2.0, 0.1f));
  Add(LevelItem("Second", 3.0, 0.2f));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Live ? SetOptions({plcoLiveBacktiming}) : SetOptions({}, {plcoLiveBacktiming});
    for (int round = 0; round < 3; ++round) {
      Run(1500, 50);
      const TDateTime now = fInstance->FakeNow();
      EXPECT_EQ(Realtime(0), c.Live);
      EXPECT_EQ(Realtime(1), c.Live);
      const double firstMs = Calculated(0) * kVerbMsPerDay;
      const double secondMs = Calculated(1) * kVerbMsPerDay;
      EXPECT_NEAR(secondMs - firstMs, 2000.0, 1.0);
      if (c.Live) {
        // Recalculated within the last second and a pass.
        EXPECT_LE(firstMs, now * kVerbMsPerDay + 1.0);
        EXPECT_GE(firstMs, now * kVerbMsPerDay - 1100.0);
      } else {
        EXPECT_NEAR(firstMs, 0.0, 1.0);
      }
    }
  }
}

// ---- the grace period of a stop ----

class GraceTest : public VerbFixture {
 protected:
  std::string PlaylistConfig() override { return "MaxHistoryCount=100\nGracePeriod=5\n"; }
  void Press(TPlayerCommand iCommand) {
    Timed([&] { DeckAt(0).ExecutePlayerCommand(iCommand); });
  }
};

// A deck stopped within the grace period after its start is reset: the item
// stays unplayed and ready at its start.  Later, or without a grace period,
// the stop is a stop and the entry is played.
TEST_F(GraceTest, AStopWithinTheGracePeriodKeepsTheItemReady) {
  struct TCase {
    const char* Name;
    double Grace;
    double StopAfter;
    bool Kept;
  };
  const TCase cases[] = {
      {"Within", 5, 2.0, true},
      {"After", 5, 6.0, false},
      {"WithoutGrace", 0, 2.0, false},
  };
  EXPECT_EQ(Control().GetGracePeriod(), 5);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    InUpdate([&] {
      DeckAt(0).DoStop();
      DeckAt(0).DoClose();
      Control().Clear();
      Control().SetGracePeriod(c.Grace);
    });
    TRef<IPlaylistItem> item = LevelItem(c.Name, 10.0, 0.1f);
    Add(item);
    ASSERT_TRUE(WaitUntil([&] { return Prebuffered(0); }));
    InUpdate([&] { ASSERT_TRUE(Control().PlayerAutoLoad(0, false)); });
    ASSERT_TRUE(WaitUntil([&] { return DeckAt(0).GetState() == psLoaded; }));
    Press(pcStart);
    ASSERT_EQ(DeckAt(0).GetState(), psPlaying);
    EXPECT_EQ(States(), std::vector<TPlaylistItemState>{pisPlaying});
    Run(uint64_t(c.StopAfter * 1000), 50);
    Press(pcStop);
    Run(300, 50);
    if (c.Kept) {
      EXPECT_EQ(States(), std::vector<TPlaylistItemState>{pisNormal});
      EXPECT_EQ(DeckAt(0).GetState(), psLoaded);
      EXPECT_EQ(DeckItem(0), c.Name);
      EXPECT_NEAR(DeckAt(0).GetPosition(), 0.0, 0.01);
    } else {
      EXPECT_EQ(States(), std::vector<TPlaylistItemState>{pisHistory});
      EXPECT_NE(DeckAt(0).GetState(), psPlaying);
    }
  }
}

// ---- swapping decks ----

class SwapTest : public VerbFixture {};

TEST_F(SwapTest, SwapExchangesTheItemsOfTwoIdleDecks) {
  struct TCase {
    const char* Name;
    bool Load0, Load1;
    bool Play0;  // deck 0 plays its item
    int32_t First, Second;
    const char* Deck0;  // afterwards
    const char* Deck1;
  };
  const TCase cases[] = {
      {"BothLoaded", true, true, false, 0, 1, "B", "A"},
      {"TheOtherWay", true, true, false, 1, 0, "B", "A"},
      {"OneEmpty", true, false, false, 0, 1, "", "A"},
      {"OnePlays", true, true, true, 0, 1, "A", "B"},
      {"Same", true, true, false, 0, 0, "A", "B"},
      {"OutOfRange", true, true, false, 0, 2, "A", "B"},
      {"Negative", true, true, false, -1, 1, "A", "B"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    InUpdate([&] {
      for (int32_t d = 0; d < 2; ++d) {
        DeckAt(d).DoStop();
        DeckAt(d).DoClose();
      }
      Control().Clear();
    });
    TRef<IPlaylistItem> a = LevelItem("A", 10.0, 0.1f), b = LevelItem("B", 10.0, 0.2f);
    Add(a);
    Add(b);
    ASSERT_TRUE(WaitUntil([&] { return Prebuffered(0) && Prebuffered(1); }));
    InUpdate([&] {
      if (c.Load0) DeckAt(0).DoOpen(a, false, Control().GetSourceControl(0));
      if (c.Load1) DeckAt(1).DoOpen(b, false, Control().GetSourceControl(1));
      if (c.Play0) DeckAt(0).DoStart();
    });
    TRef<ISourceControl> before[2] = {DeckAt(0).GetOnAirSourceControl(), DeckAt(1).GetOnAirSourceControl()};
    InUpdate([&] { Control().SwapPlayers(c.First, c.Second); });
    ASSERT_TRUE(WaitUntil([&] {
      return DeckAt(0).GetState() != psLoading && DeckAt(1).GetState() != psLoading;
    }));
    EXPECT_EQ(DeckItem(0), c.Deck0);
    EXPECT_EQ(DeckItem(1), c.Deck1);
    const bool swapped = std::string(c.Deck0) != "A";
    for (int32_t d = 0; d < 2; ++d) {
      if (DeckItem(d).empty()) {
        EXPECT_EQ(DeckAt(d).GetState(), psEmpty) << d;
        continue;
      }
      EXPECT_EQ(DeckAt(d).GetState(), c.Play0 && d == 0 ? psPlaying : psLoaded) << d;
      // The source moved with its item: nothing was opened again.
      EXPECT_EQ(DeckAt(d).GetOnAirSourceControl().get(), before[swapped ? 1 - d : d].get()) << d;
    }
  }
}

// ---- detached play ----

class DetachedTest : public VerbFixture {};

// An item played beside the decks sounds at once, to its end, held by the
// liquidator; the list and the decks know nothing of it.
TEST_F(DetachedTest, ADetachedItemSoundsToItsEndOutsideTheListAndTheDecks) {
  TOnsetListener onsets(Mixer());
  Add(LevelItem("Listed", 2.0, 0.1f));
  TRef<IPlaylistItem> jingle = LevelItem("Jingle", 1.0, 0.4f);
  Run(200, 50);
  const int64_t pressed = int64_t(onsets.Frames());
  Timed([&] { Control().PlayItemDetached(jingle, TRef<IPlaybackDevice>(fDevice.get())); });
  EXPECT_EQ(Control().Liquidator().GetCount(), 1u);
  Run(500, 50);
  const auto found = onsets.Onsets();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].Rise, 0.4f, 0.01f);
  // At once: in the next pass, or the one after when a loaded machine opens
  // the file after the next pass was already mixed.
  EXPECT_LE(std::llabs(int64_t(found[0].Frame) - pressed), 2 * kVerbPass);
  EXPECT_EQ(Titles(), std::vector<std::string>{"Listed"});
  EXPECT_EQ(States(), std::vector<TPlaylistItemState>{pisNormal});
  EXPECT_EQ(DeckAt(0).GetState(), psEmpty);
  EXPECT_EQ(DeckAt(1).GetState(), psEmpty);
  // Ended, it is let go.
  EXPECT_TRUE(WaitUntil([&] { return Control().Liquidator().GetCount() == 0; }, 2000));
  // What cannot play is refused with the reason.
  TRef<IPlaylistItem> pause(CreateObject<TBreakPlaylistItem>(Inst()).get());
  EXPECT_EQ(ErrorOf([&] { Control().PlayItemDetached(pause, TRef<IPlaybackDevice>(fDevice.get())); }),
            "Item is not playable.");
  EXPECT_EQ(Control().Liquidator().GetCount(), 0u);
}

}  // namespace
}  // namespace tessaron::test
