// The operator's loads in assist mode open no file under the lock the
// playback control shares with its decks: a start on an empty deck that
// loads on demand lets the deck's build thread open the item and starts it
// once loaded; a swap hands the decks' ready controls over.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "playout/PlaybackTestSupport.h"

namespace tessaron::test {
namespace {

class OperatorLoadTest : public PlaybackFixture {
 protected:
  std::string DeckConfig() override { return "AutoLoad=off\nAutoLoadOnDemand=on\n"; }
  // Nothing prebuffered: the deck must open the item itself.
  std::string PlaylistConfig() override { return "PrebufferCount=0\nMaxHistoryCount=100\n"; }
  TOrdinaryPlayerControl& Deck(int32_t iIndex) { return *Control().PlayerAt(iIndex); }
  // Whether another thread gets the control's lock within a few seconds.
  bool LockIsFree() {
    auto read = std::async(std::launch::async, [&] {
      TReadScope scope(Control());
      return Control().GetCount();
    });
    return read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  }
};

TEST_F(OperatorLoadTest, AStartOnAnEmptyDeckOpensTheItemOffTheLockAndStartsItOnceLoaded) {
  TRef<TSlowItem> slow = CreateObject<TSlowItem>(Inst());
  slow->SetFilename(LevelItem("slow", 2.0, 0.2)->AsFile()->GetFilename());
  slow->SetTitle("slow");
  Add(TRef<IPlaylistItem>(slow.get()));
  Settle();
  ASSERT_EQ(Deck(0).GetState(), psEmpty);

  // The operator's start returns while the file is still being opened.
  auto start = std::async(std::launch::async, [&] { Deck(0).Start(); });
  slow->WaitEntered();
  EXPECT_EQ(start.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(LockIsFree());
  EXPECT_EQ(Deck(0).GetState(), psLoading);

  slow->Go();
  start.wait();
  Run(300);
  EXPECT_EQ(Deck(0).GetState(), psPlaying);
  EXPECT_EQ(States(), std::vector<TPlaylistItemState>{pisPlaying});
}

TEST_F(OperatorLoadTest, ASwapHandsTheLoadedControlsOverWithoutOpeningTheFilesAgain) {
  Add(Item("A", 2.0));
  Add(Item("B", 2.0));
  InUpdate([&] {
    Control().PlayerAutoLoad(0, false);
    Control().PlayerAutoLoad(1, false);
  });
  Settle();
  ASSERT_EQ(Deck(0).GetState(), psLoaded);
  ASSERT_EQ(Deck(1).GetState(), psLoaded);
  TRef<ISourceControl> controlA = Deck(0).GetOnAirSourceControl();
  TRef<ISourceControl> controlB = Deck(1).GetOnAirSourceControl();
  Timed([&] { Control().SwapPlayers(0, 1); });
  EXPECT_EQ(Deck(0).GetState(), psLoaded);
  EXPECT_EQ(Deck(1).GetState(), psLoaded);
  EXPECT_EQ(Deck(0).GetItem()->GetTitle(), "B");
  EXPECT_EQ(Deck(1).GetItem()->GetTitle(), "A");
  EXPECT_EQ(Deck(0).GetOnAirSourceControl().get(), controlB.get());
  EXPECT_EQ(Deck(1).GetOnAirSourceControl().get(), controlA.get());
}

}  // namespace
}  // namespace tessaron::test
