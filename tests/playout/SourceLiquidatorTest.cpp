// The source liquidator keeps handed-over controls sounding until their end.
#include <gtest/gtest.h>

#include "playout/PlayoutTestSupport.h"
#include "playout/SourceControl.h"
#include "playout/SourceLiquidator.h"

namespace tessaron::test {
namespace {

// Hands controls to a liquidator, moves the test clock on and checks which controls it still
// counts. Control() builds each one on the fixture's device from an item of a given length, and a
// test plays it before handing it over, since only a playing control is kept. One test lets a
// short item run out and then releases the rest. The other fades two items, one of which forbids
// it until the fade is forced.
class SourceLiquidatorTest : public PlayoutFixture {
 protected:
  TRef<ISourceControl> Control(const TRef<IPlaylistItem>& iItem) {
    TRef<ISourceControl> control;
    Timed([&] {
      control = TRef<ISourceControl>(CreateObject<TOnAirSourceControl>(
          Inst(), iItem, TRef<IPlaybackDevice>(fDevice.get()), TRef<IPlaybackDeviceList>()));
    });
    return control;
  }
};

TEST_F(SourceLiquidatorTest, KeepsPlayingControlsUntilTheyEnd) {
  auto liquidator = std::make_unique<TSourceLiquidator>(Inst());
  TRef<ISourceControl> shortOne = Control(Item("Short", 1.0));
  TRef<ISourceControl> longOne = Control(Item("Long", 20.0));
  TRef<ISourceControl> stopped = Control(Item("Stopped", 5.0));
  shortOne->Play();
  longOne->Play();
  liquidator->AddSourceControl(shortOne);
  liquidator->AddSourceControl(longOne);
  liquidator->AddSourceControl(stopped);  // not playing: not kept
  liquidator->AddSourceControl(longOne);  // kept once
  EXPECT_EQ(liquidator->GetCount(), 2u);
  TWeakRef<ISourceControl> shortWeak(shortOne);
  shortOne = nullptr;  // the liquidator's reference keeps it sounding
  // 1300 ms take the 1 s item past its end, and the loop grants up to ten further steps of 100 ms.
  // That is 2.3 s at most, so the 20 s item must still be playing.
  Advance(1300);
  for (int i = 0; i < 10 && liquidator->GetCount() > 1; ++i) Advance(100);
  EXPECT_EQ(liquidator->GetCount(), 1u);
  EXPECT_TRUE(shortWeak.Expired());
  EXPECT_TRUE(longOne->IsPlaying());
  Timed([&] { liquidator->ReleaseAll(); });
  EXPECT_EQ(liquidator->GetCount(), 0u);
  Timed([&] {
    longOne = nullptr;
    stopped = nullptr;
    liquidator.reset();
  });
}

TEST_F(SourceLiquidatorTest, FadeOutAllSparesItemsThatForbidItUnlessForced) {
  TSourceLiquidator liquidator(Inst());
  TRef<IPlaylistItem> spared = Item("Spared", 20.0);
  spared->SetOptions(spared->GetOptions() + pioNoFadeOut);
  TRef<ISourceControl> a = Control(Item("Faded", 20.0));
  TRef<ISourceControl> b = Control(spared);
  a->SetFadeDuration(0.5);
  b->SetFadeDuration(0.5);
  a->Play();
  b->Play();
  liquidator.AddSourceControl(a);
  liquidator.AddSourceControl(b);
  liquidator.FadeOutAll(false);
  EXPECT_EQ(a->GetState(), scsFading);
  EXPECT_EQ(b->GetState(), scsPlaying);
  liquidator.FadeOutAll(true);
  EXPECT_EQ(b->GetState(), scsFading);
  Advance(700);
  for (int i = 0; i < 10 && liquidator.GetCount() > 0; ++i) Advance(100);
  // The test still holds a and b here, so the count falls because their fades ended and not
  // because the last references went.
  EXPECT_EQ(liquidator.GetCount(), 0u);
  Timed([&] {
    a = nullptr;
    b = nullptr;
  });
}

}  // namespace
}  // namespace tessaron::test
