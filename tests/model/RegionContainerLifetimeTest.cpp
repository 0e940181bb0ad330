// A region container taken apart while a change of its content is being
// handled on the dispatch thread: the handler (and the recalculation at the
// end of its update) must see the contents whole, never half dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "interfaces/Clock.h"
#include "model/PlaylistTestSupport.h"
#include "model/RegionContainerPlaylistItem.h"

namespace tessaron::test {
namespace {

constexpr int32_t kRegions = 8;

// What the probe saw; outlives it.
struct TProbeResults {
  std::atomic<int> MissingSeen{0};
  std::atomic<int> Recalculations{0};
};

// Records what its content handler and its recalculation see while the
// item is being destroyed.
class TProbedRegionContainer : public TRegionContainerPlaylistItem {
 public:
  using TRegionContainerPlaylistItem::TRegionContainerPlaylistItem;

  // Set up by the test before the last reference goes.
  TRef<IPlaylistItem> fLateEntry;
  TRef<TPlaylist> fWatchedContent;
  std::atomic<bool> fArmed{false};
  std::shared_ptr<TProbeResults> fResults = std::make_shared<TProbeResults>();

 protected:
  void BeforeDestruction() override {
    if (fArmed) {
      // A change of the content arrives while the item is being taken apart,
      // and its handler starts before the item's own teardown does.
      fWatchedContent->Add(TRef<IInterface>(fLateEntry));
      // Bounded, so that a missing delivery fails the test instead of hanging it.
      fHandlerEntered.get_future().wait_for(std::chrono::seconds(20));
    }
    TRegionContainerPlaylistItem::BeforeDestruction();
  }
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override {
    TRegionContainerPlaylistItem::HandleMessage(iMessage);
    if (!fArmed || iMessage->GetMessageType() != "PLAYLIST_CHANGE" || fEntered.exchange(true)) return;
    fHandlerEntered.set_value();
    // Gives a teardown that does not wait for this handler the time to drop
    // the contents under it; one that waits never does.
    const uint64_t deadline = GetTickCount64() + 500;
    while (fWatchedContent->GetOwnerItem() && GetTickCount64() < deadline) ClockSleep(1);
  }
  void IncUpdateState() override {
    TRegionContainerPlaylistItem::IncUpdateState();
    if (!fArmed) return;
    ++fResults->Recalculations;
    for (int32_t r = 1; r <= kRegions; ++r)
      if (!HasContent(uint8_t(r))) ++fResults->MissingSeen;
  }

 private:
  std::promise<void> fHandlerEntered;
  std::atomic<bool> fEntered{false};
};

class RegionContainerLifetimeTest : public ::testing::Test {
 protected:
  TRef<TPlaylistTestInstance> fInstanceObject = NewPlaylistTestInstance();
  TRef<IInstanceData> fInstance{fInstanceObject.get()};
};

TEST_F(RegionContainerLifetimeTest, AContentChangeHandledDuringDestructionSeesTheContentsWhole) {
  TRef<TProbedRegionContainer> container = CreateObject<TProbedRegionContainer>(fInstance);
  std::vector<TRef<IPlaylist>> contents;
  for (int32_t r = 1; r <= kRegions; ++r) {
    contents.push_back(container->GetContent(uint8_t(r)));
    contents.back()->Add(TRef<IInterface>(NewItem(fInstance, "R" + std::to_string(r), 10.0 * r)));
  }
  SettleDispatcher(fInstance);
  EXPECT_DOUBLE_EQ(container->GetDuration(), 10.0 * kRegions);
  TProbedRegionContainer* probe = container.get();
  probe->fLateEntry = NewItem(fInstance, "late", 1);
  probe->fWatchedContent = TRef<TPlaylist>(dynamic_cast<TPlaylist*>(contents[0].get()));
  probe->fArmed = true;
  std::shared_ptr<TProbeResults> results = probe->fResults;
  // The last reference goes here: the teardown runs on this thread while the
  // dispatch thread handles the late change.
  container = nullptr;
  SettleDispatcher(fInstance);
  // The late change was handled and recalculated with every region's content in place.
  EXPECT_GE(results->Recalculations.load(), 1);
  EXPECT_EQ(results->MissingSeen.load(), 0);
  // The item is gone; its contents, held here, are no longer owned by it.
  for (const TRef<IPlaylist>& content : contents)
    EXPECT_EQ(dynamic_cast<TPlaylist*>(content.get())->GetOwnerItem(), nullptr);
}

}  // namespace
}  // namespace tessaron::test
