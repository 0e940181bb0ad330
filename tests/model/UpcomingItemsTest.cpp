// The items that follow a logged item: taken from the playback control that
// holds it, from its next index on, without history, overflowing entries
// and types the caller does not log; and expanded by "%+a".
#include <gtest/gtest.h>

#include "app/Placeholders.h"
#include "framework/TimeHelpers.h"
#include "model/ActionTestSupport.h"
#include "model/PlaybackControlTestSupport.h"
#include "model/UpcomingItems.h"

namespace tessaron::test {
namespace {

using TTitles = std::vector<std::string>;

// Puts a fake engine with three controls of five entries each into the instance. Titles such as
// "1C" name the control and the entry, so an expected list shows at once which control was read.
class UpcomingItemsTest : public TActionTest {
 protected:
  void SetUp() override {
    // The engine and the items are built on Instance(), so the base class has to set up first.
    TActionTest::SetUp();
    fEngine = TRef<TFakeControlEngine>(new TFakeControlEngine(Instance(), 3));
    // The instance sees the engine as IEngine; fEngine keeps the concrete type, through which
    // Control reaches the fakes.
    fInstance->fEngine = TRef<IEngine>(fEngine);
    // Control n holds "<n>A" to "<n>E": music, except a jingle at C.
    for (int32_t c = 0; c < 3; ++c)
      for (const char* letter : {"A", "B", "C", "D", "E"}) {
        TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Instance(), "Silence");
        item->SetTitle(std::to_string(c) + letter);
        item->SetArtist(std::string("Artist ") + letter);
        // Converted to std::string because comparing two char pointers would compare addresses,
        // not letters.
        item->SetItemType(std::string(letter) == "C" ? pitJingle : pitMusic);
        Control(c).Add(TRef<IInterface>(item));
      }
  }
  void TearDown() override {
    // Lets go of the engine before the base class takes down the instance it was built on.
    fEngine = nullptr;
    TActionTest::TearDown();
  }
  // Valid for 0 to 2 and not checked. It goes through fEngine, so it keeps working after a test
  // has replaced the instance's engine.
  TFakePlaybackControl& Control(int32_t iIndex) { return *fEngine->fControls[size_t(iIndex)]; }
  TTitles Titles(const TRef<IPlaylist>& iList) {
    TTitles titles;
    for (int32_t i = 0; i < iList->GetCount(); ++i) titles.push_back(iList->GetItem(i)->GetTitle());
    return titles;
  }
  // An item that no control holds, for the fallback to the first control.
  TRef<IPlaylistItem> Loose(const std::string& iTitle) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Instance(), "Silence");
    item->SetTitle(iTitle);
    item->SetItemType(pitMusic);
    return item;
  }

  const TPlaylistItemTypes Music{pitMusic};
  const TPlaylistItemTypes MusicAndJingles{pitMusic, pitJingle};
  TRef<TFakeControlEngine> fEngine;
};

// The result starts with the logged item, whatever its type, followed by the entries from the
// holding control's next index on whose type is wanted. With entry 1 of control 2 logged, next
// index 2 and music alone, that is "2B", then "2D" and "2E", as "2C" is a jingle. Index 5 lies
// behind the last entry and -1 stands for none: both leave the item alone.
TEST_F(UpcomingItemsTest, TheControlHoldingTheItemGivesItsFollowingEntries) {
  struct TCase {
    const char* Name;
    int32_t Control;       // whose entry 1 is logged; -1: an item of no list
    int32_t NextIndex;     // of that control (and of control 0)
    TPlaylistItemTypes Types;
    TTitles Expected;
  };
  const std::vector<TCase> cases = {
      {"second control", 1, 2, MusicAndJingles, {"1B", "1C", "1D", "1E"}},
      {"third control, music only", 2, 2, Music, {"2B", "2D", "2E"}},
      {"first control", 0, 3, Music, {"0B", "0D", "0E"}},
      {"in no control: the first one", -1, 4, Music, {"loose", "0E"}},
      {"next index at the end", 1, 5, Music, {"1B"}},
      {"next player holds no entry", 1, -1, Music, {"1B"}},
      {"no type logged", 1, 0, TPlaylistItemTypes{}, {"1B"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // An item in no control is answered from control 0, so that is where the next index has to be
    // set.
    const int32_t control = c.Control < 0 ? 0 : c.Control;
    Control(control).fNextIndex = c.NextIndex;
    TRef<IPlaylistItem> item = c.Control < 0 ? Loose("loose") : Control(control).GetItem(1);
    EXPECT_EQ(Titles(CollectUpcomingItems(Instance(), item, c.Types)), c.Expected);
  }
}

// Starts at entry 1 of control 1: "1B" is plain, "1C" is history and "1D" overflows, so those two
// drop out. "1E" has a different status flag and stays. Jingles are allowed here, so that "1C" is
// missing for its state and not for its type.
TEST_F(UpcomingItemsTest, HistoryAndOverflowingEntriesAreLeftOut) {
  TFakePlaybackControl& control = Control(1);
  control.fNextIndex = 1;
  control.GetMetadata(2)->SetState(pisHistory);
  control.GetMetadata(3)->SetStatusFlags(TPlaylistItemStatusFlags{pisfOverflow});
  control.GetMetadata(4)->SetStatusFlags(TPlaylistItemStatusFlags{pisfFixedStart});
  EXPECT_EQ(Titles(CollectUpcomingItems(Instance(), control.GetItem(0), MusicAndJingles)), (TTitles{"1A", "1B", "1E"}));
}

TEST_F(UpcomingItemsTest, WithoutEngineOrControlsTheItemStandsAlone) {
  fInstance->fEngine = nullptr;
  EXPECT_EQ(Titles(CollectUpcomingItems(Instance(), Control(0).GetItem(0), Music)), (TTitles{"0A"}));
  // The second case has an engine, but one without controls. Control(0) still finds "0A" through
  // fEngine.
  fInstance->fEngine = TRef<IEngine>(new TFakeControlEngine(Instance(), 0));
  EXPECT_EQ(Titles(CollectUpcomingItems(Instance(), Control(0).GetItem(0), Music)), (TTitles{"0A"}));
}

// The number of plus signs is the position in the collected list, which is 0A, 0B, 0D, 0E since
// the jingle 0C is left out. "%b" gives 0A, "%++b" gives 0D and "%+++b" gives 0E; six plus signs
// point behind the end and expand to nothing.
TEST_F(UpcomingItemsTest, PlusSignsExpandAgainstTheCollectedItems) {
  Control(0).fNextIndex = 1;
  TRef<IPlaylist> upcoming = CollectUpcomingItems(Instance(), Control(0).GetItem(0), Music);
  const TDateTime time = EncodeDateTime(2024, 3, 5, 7, 8, 9, 0);
  EXPECT_EQ(ExpandPlaceholdersEx("%b now, %+b (%+a) next, then %++b, later %+++b, %++++++b.", Instance(),
                                 TRef<IBaseList>(upcoming), "", time, 0),
            "0A now, 0B (Artist B) next, then 0D, later 0E, .");
}

}  // namespace
}  // namespace tessaron::test
