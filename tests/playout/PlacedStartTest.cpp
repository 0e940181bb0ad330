// The next item's start placed on the mixer's time line, on the no-audio
// device (pull passes of 100 ms) and the virtual clock.  The timelines are
// worked out by hand: the first item begins where automation starts it
// (frame F, on a pass), and every later item at the frame where the one
// before reaches its Start Next point or, without one, its end, counted
// from F in frames of the mixer (44.1 kHz).  The points are odd quarters of
// a second, so that each lies in the middle of a pull pass, where a start
// made by the pass that follows the point would come up to a pass late.
#include <gtest/gtest.h>

#include "playout/PlaybackTestSupport.h"

namespace tessaron::test {
namespace {

constexpr int64_t kPlacedRate = 44100;

struct TPlacedItem {
  double Seconds;    // length of its file
  double StartNext;  // 0: none
  float Level;
  double FadeOut = 0;  // the Fade Out marker (0: none), where automation's deck fades it
  double CueOut = 0;
};

struct TPlacedCase {
  const char* Name;
  std::vector<TPlacedItem> Items;
  // Each item's first frame after F (the first item's), by hand.
  std::vector<int64_t> Onsets;
};

std::ostream& operator<<(std::ostream& o, const TPlacedCase& c) { return o << c.Name; }

class PlacedStartTest : public PlaybackFixture, public ::testing::WithParamInterface<TPlacedCase> {};

TEST_P(PlacedStartTest, EachItemBeginsOnItsFrame) {
  const TPlacedCase& c = GetParam();
  TOnsetListener onsets(Mixer());
  double total = 0;
  for (size_t i = 0; i < c.Items.size(); ++i) {
    const TPlacedItem& item = c.Items[i];
    TRef<IPlaylistItem> added = LevelItem("Item" + std::to_string(i), item.Seconds, item.Level);
    for (const auto& [type, position] : {std::pair{ptStartNext, item.StartNext}, std::pair{ptFadeOut, item.FadeOut},
                                         std::pair{ptCueOut, item.CueOut}})
      if (position > 0) added->SetCuePosition(type, position);
    Add(added);
    total += item.Seconds;
  }
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  Run(uint64_t(total * 1000) + 1000, 50);
  const auto found = onsets.Onsets();
  ASSERT_EQ(found.size(), c.Items.size()) << c;
  for (size_t i = 0; i < found.size(); ++i) {
    // Each item rises by its own level above the one before that still
    // sounds (Start Next, or fading from its Fade Out marker on), or by the
    // difference where that one just ended.
    const bool follows = i > 0 && c.Items[i - 1].StartNext == 0 && c.Items[i - 1].FadeOut == 0;
    const float rise = c.Items[i].Level - (follows ? c.Items[i - 1].Level : 0.0f);
    EXPECT_NEAR(found[i].Rise, rise, 0.01f) << c << " item " << i;
    EXPECT_EQ(int64_t(found[i].Frame) - int64_t(found[0].Frame), c.Onsets[i]) << c << " item " << i;
  }
  EXPECT_EQ(States(), (std::vector<TPlaylistItemState>(c.Items.size(), pisHistory))) << c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlacedStartTest,
    ::testing::Values(
        // Start Next at 1.25 s, half-way through the thirteenth pass: the
        // second item begins at F + 55,125.
        TPlacedCase{"StartNextBetweenPasses", {{2.0, 1.25, 0.1f}, {1.0, 0, 0.2f}}, {0, 55125}},
        // No Start Next: the second item follows the first one's last
        // frame (1.25 s, 55,125 frames) without a gap.
        TPlacedCase{"ItemEndWithoutStartNext", {{1.25, 0, 0.1f}, {1.0, 0, 0.3f}}, {0, 55125}},
        // Three hops of 0.75 s, 1.25 s and 0.75 s: 33,075, 88,200 and
        // 121,275, with no drift from hop to hop.
        TPlacedCase{"ChainOfThreeHops",
                    {{1.0, 0.75, 0.05f}, {1.5, 1.25, 0.1f}, {1.0, 0.75, 0.2f}, {1.0, 0, 0.4f}},
                    {0, 33075, 88200, 121275}},
        // An item shorter than the pull buffer that ends by itself, then
        // a Start Next hop: end and point alike.
        TPlacedCase{"EndThenStartNext", {{0.75, 0, 0.1f}, {1.0, 0.25, 0.3f}, {1.0, 0, 0.4f}}, {0, 33075, 44100}},
        // An item of 50 ms, shorter than one pull pass and one update
        // pass, between two of 1 s: it begins where the first ends
        // (44,100) and the third where it ends (46,305).
        TPlacedCase{"ItemShorterThanAPass", {{1.0, 0, 0.1f}, {0.05, 0, 0.2f}, {1.0, 0, 0.4f}}, {0, 44100, 46305}},
        // A Fade Out marker at 1.25 s: the deck fades the item from there
        // on and the next item begins on its frame, F + 55,125.
        TPlacedCase{"FadeOutMarkerBetweenPasses", {{2.0, 0, 0.1f, 1.25}, {1.0, 0, 0.2f}}, {0, 55125}},
        // Items as auto cue marks a file of a constant level: Fade Out on
        // its last frame, Cue Out at its end.  Each next item begins on
        // that last frame (1.25 s less a frame: 55,124), under a fade of
        // one frame, without a gap; then again 0.75 s less a frame later.
        TPlacedCase{"AutoCuedItems",
                    {{1.25, 0, 0.1f, 55124.0 / 44100, 1.25},
                     {0.75, 0, 0.3f, 33074.0 / 44100, 0.75},
                     {1.0, 0, 0.1f, 44099.0 / 44100, 1.0}},
                    {0, 55124, 88198}}),
    [](const ::testing::TestParamInfo<TPlacedCase>& i) { return std::string(i.param.Name); });

// The placed start is taken back when the plan changes before the point:
// the operator moves another entry in front of the placed one, and that one
// begins on the point instead.
TEST_F(PlacedStartTest, APlacementIsTakenBackWhenTheListChanges) {
  TOnsetListener onsets(Mixer());
  Add(LevelItem("First", 2.0, 0.1f, {{ptStartNext, 1.25}}));
  Add(LevelItem("Placed", 1.0, 0.2f));
  Add(LevelItem("Moved", 1.0, 0.4f));
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  Run(600, 50);
  InUpdate([&] { Control().Move(2, 1); });
  Run(2000, 50);
  const auto found = onsets.Onsets();
  ASSERT_GE(found.size(), 2u);
  EXPECT_NEAR(found[1].Rise, 0.4f, 0.01f);
  EXPECT_EQ(int64_t(found[1].Frame) - int64_t(found[0].Frame), 55125);
  EXPECT_EQ(Titles()[1], "Moved");
}

// NEXT before the point: the placed item does not wait for the point, it
// starts at once (with the next pull pass after the command), and the
// first one fades.
TEST_F(PlacedStartTest, NextBeforeThePointStartsThePlacedItemAtOnce) {
  TOnsetListener onsets(Mixer());
  Add(LevelItem("First", 3.0, 0.1f, {{ptStartNext, 2.25}}));
  Add(LevelItem("Second", 1.0, 0.2f));
  InUpdate([&] {
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  Run(600, 50);
  // Measured from what the output had mixed at the command, not from the
  // first item's start (which may come a pass late when its source is
  // still being built).
  int64_t atCommand = 0;
  InUpdate([&] {
    atCommand = int64_t(onsets.Frames());
    Control().AutomationNext();
  });
  Run(1500, 50);
  const auto found = onsets.Onsets();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_GE(int64_t(found[1].Frame), atCommand);
  EXPECT_LE(int64_t(found[1].Frame), atCommand + 2 * kPlacedRate / 10);
  EXPECT_LT(int64_t(found[1].Frame) - int64_t(found[0].Frame), 2250 * kPlacedRate / 1000);
}

// Stop and Pause of a deck whose loaded item is placed to begin on a frame
// ahead: the placement is taken back and nothing of the item sounds, the
// deck stays loaded and starts from its beginning when it is started.  A
// placement that sounds already counts as started: Pause pauses it.
struct TPlacedCommandCase {
  const char* Name;
  TPlayerCommand Command;
  bool Begun;  // the placed frame is reached before the command
  TPlayerState After;
};

std::ostream& operator<<(std::ostream& o, const TPlacedCommandCase& c) { return o << c.Name; }

class PlacedDeckTest : public PlaybackFixture, public ::testing::WithParamInterface<TPlacedCommandCase> {};

TEST_P(PlacedDeckTest, StopAndPauseTakeBackAPlacedStart) {
  const TPlacedCommandCase& c = GetParam();
  TOnsetListener onsets(Mixer());
  TOrdinaryPlayerControl& deck = Deck(0);
  Timed([&] { deck.DoOpen(LevelItem("Placed", 2.0, 0.3f), false, {}); });
  ASSERT_EQ(deck.GetState(), psLoaded);
  TRef<IPlacedStartSource> placed = Supports<IPlacedStartSource>(deck.GetSource());
  ASSERT_TRUE(placed);
  Run(200, 50);
  const uint64_t frame = alib::MixerStreamGetMixPosition(Mixer()) / 8 + uint64_t(kPlacedRate / 2);
  bool ok = false;
  Timed([&] { ok = placed->PlaceStart(frame); });
  ASSERT_TRUE(ok);
  Run(c.Begun ? 700 : 200, 50);
  ASSERT_EQ(onsets.Onsets().size(), c.Begun ? 1u : 0u) << c;
  Timed([&] { c.Command == pcStop ? deck.DoStop() : void(deck.DoPause()); });
  EXPECT_EQ(deck.GetState(), c.After) << c;
  uint64_t at = 0;
  bool begun = false;
  EXPECT_FALSE(placed->GetPlacedStart(at, begun)) << c;
  Run(1000, 50);
  const auto found = onsets.Onsets();
  if (!c.Begun) {
    // Nothing sounded at the frame, and a start plays it from its beginning.
    EXPECT_TRUE(found.empty()) << c;
    Timed([&] { deck.DoStart(); });
    Run(500, 50);
    ASSERT_EQ(onsets.Onsets().size(), 1u) << c;
    EXPECT_EQ(deck.GetState(), psPlaying) << c;
  } else {
    ASSERT_EQ(found.size(), 1u) << c;
    EXPECT_EQ(found[0].Frame, frame) << c;
    EXPECT_LT(deck.GetSource()->GetPosition(), 1.0) << c;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlacedDeckTest,
    ::testing::Values(TPlacedCommandCase{"StopBeforeTheFrame", pcStop, false, psLoaded},
                      TPlacedCommandCase{"PauseBeforeTheFrame", pcPause, false, psLoaded},
                      TPlacedCommandCase{"PauseOnceItSounds", pcPause, true, psPaused},
                      TPlacedCommandCase{"StopOnceItSounds", pcStop, true, psStopped}),
    [](const ::testing::TestParamInfo<TPlacedCommandCase>& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace tessaron::test
