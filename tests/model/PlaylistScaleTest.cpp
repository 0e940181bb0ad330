// Playlists at station scale: a large load leaves the playlist free for
// other threads and calculates its times a few times, not once per entry;
// item changes bring one calculation when they touch the times, none when
// they do not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "framework/VirtualClock.h"
#include "model/PlaylistTestSupport.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

using namespace test;

class PlaylistScaleTest : public ::testing::Test {
 protected:
  TVirtualClockScope clock{1000000, At(11, 58, 0)};
  TRef<TPlaylistTestInstance> instance = NewPlaylistTestInstance();
  TRef<IInstanceData> inst{instance.get()};
};

TEST_F(PlaylistScaleTest, ALoadOfTenThousandEntriesLeavesThePlaylistFreeAndCalculatesAFewTimes) {
  constexpr int kEntries = 10000;
  TTempDir dir;
  const std::string file = dir / "week.qxp";
  {
    TRef<TPlaylist> source = NewPlaylist(inst);
    source->BeginUpdate();
    source->SetBaseTime(TimeOfDay(6, 0, 0));
    for (int i = 0; i < kEntries; ++i)
      source->Add(TRef<IInterface>(
          NewItem(inst, "Song " + std::to_string(i), 180, i % 20 == 19 ? timHard : timNormal, (7 + i / 20) % 24 / 24.0)
              .get()));
    source->EndUpdate();
    source->SaveToFile(file);
  }
  SettleDispatcher(inst);

  TRef<TPlaylist> playlist = NewPlaylist(inst);
  const int64_t before = playlist->GetCalculationCount();
  playlist->LoadFromFile(file);
  // While the dispatch thread handles what the load brought, another thread
  // asks the playlist again and again; no answer waits for long.
  std::atomic<bool> settled{false};
  std::chrono::steady_clock::duration longest{};
  int32_t count = 0;
  std::thread reader([&] {
    do {
      const auto start = std::chrono::steady_clock::now();
      count = playlist->GetCount();
      longest = std::max(longest, std::chrono::steady_clock::now() - start);
    } while (!settled.load());
  });
  SettleDispatcher(inst);
  settled = true;
  reader.join();
  EXPECT_EQ(count, kEntries);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count(), 50);
  EXPECT_LE(playlist->GetCalculationCount() - before, 3);
  EXPECT_EQ(Clock(playlist->GetStartTime(19, sttCalculated)), "07:00:00");
}

TEST_F(PlaylistScaleTest, AnItemChangeCalculatesOnceWhenItTouchesTheTimesAndNeverWhenNot) {
  TRef<TPlaylist> playlist = NewPlaylist(inst);
  playlist->BeginUpdate();
  playlist->SetBaseTime(TimeOfDay(11, 0, 0));
  for (int i = 0; i < 50; ++i) playlist->Add(TRef<IInterface>(NewItem(inst, "E" + std::to_string(i), 60).get()));
  playlist->EndUpdate();
  SettleDispatcher(inst);

  // New titles: the times stay as they are.
  int64_t before = playlist->GetCalculationCount();
  for (int i = 0; i < 50; ++i) playlist->GetItem(i)->SetTitle("Renamed " + std::to_string(i));
  SettleDispatcher(inst);
  EXPECT_EQ(playlist->GetCalculationCount(), before);

  // New lengths while the dispatch thread is busy elsewhere: once it gets
  // to them, one calculation for all of them, with every new length.
  TRef<IMessageDispatcher> dispatcher = inst->GetMessageDispatcher();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const TMessageHandle busy = dispatcher->CreateQueue([released](const TRef<IBaseMessage>&) { released.wait(); }, false);
  dispatcher->PostMessage(busy, NewMessage(0, "BUSY"));
  before = playlist->GetCalculationCount();
  for (int i = 0; i < 50; ++i) playlist->GetItem(i)->SetDuration(30);
  release.set_value();
  SettleDispatcher(inst);
  dispatcher->DeleteQueue(busy);
  EXPECT_EQ(playlist->GetCalculationCount() - before, 1);
  EXPECT_EQ(Clock(playlist->GetStartTime(49, sttCalculated)), "11:24:30");
  EXPECT_NEAR(playlist->GetDuration(), 50 * 30, 1e-9);
}

TEST_F(PlaylistScaleTest, ACalculationSeesAnItemChangedJustBefore) {
  // No waiting for the item's message: the item's values are read again
  // because it changed, whatever the dispatch thread has delivered.
  TRef<TPlaylist> playlist = NewPlaylist(inst);
  playlist->BeginUpdate();
  playlist->SetBaseTime(TimeOfDay(11, 0, 0));
  playlist->Add(TRef<IInterface>(NewItem(inst, "A", 60).get()));
  playlist->Add(TRef<IInterface>(NewItem(inst, "B", 60).get()));
  playlist->EndUpdate();
  playlist->GetItem(0)->SetDuration(90);
  playlist->Invalidate();
  EXPECT_EQ(Clock(playlist->GetStartTime(1, sttCalculated)), "11:01:30");
}


// Entries added one at a time continue the last calculation instead of a
// pass over all: the times are those of one pass over the whole list, also
// where an added fixed entry reaches up into the entries above it, and any
// other change brings a pass over all again.
TEST_F(PlaylistScaleTest, EntriesAddedOneAtATimeGetTheTimesOfOnePassOverAll) {
  std::vector<TRef<IPlaylistItem>> items;
  for (int i = 0; i < 120; ++i) {
    // A hard 12:00 after a long block, so the entries above overflow once it comes.
    const bool fixed = i % 40 == 39;
    items.push_back(NewItem(inst, "E" + std::to_string(i), 60 + i % 7 * 20, fixed ? timHard : timNormal,
                            fixed ? TimeOfDay(12 + i / 40, 0, 0) : 0));
  }
  TRef<TPlaylist> oneByOne = NewPlaylist(inst);
  oneByOne->SetBaseTime(TimeOfDay(11, 0, 0));
  TRef<TPlaylist> whole = NewPlaylist(inst);
  auto same = [&](const char* iWhen) {
    SCOPED_TRACE(iWhen);
    whole->BeginUpdate();
    whole->Clear();
    whole->SetBaseTime(oneByOne->GetBaseTime());
    for (int32_t i = 0; i < oneByOne->GetCount(); ++i)
      whole->AddWithMetadata(TRef<IInterface>(oneByOne->GetItem(i).get()), oneByOne->GetListItemMetadata(i));
    whole->EndUpdate();
    ASSERT_EQ(whole->GetCount(), oneByOne->GetCount());
    for (int32_t i = 0; i < whole->GetCount(); ++i) {
      SCOPED_TRACE(i);
      TRef<IPlaylistItemMetadata> a = oneByOne->GetMetadata(i), b = whole->GetMetadata(i);
      EXPECT_EQ(Clock(a->GetStartTime(sttCalculated)), Clock(b->GetStartTime(sttCalculated)));
      EXPECT_EQ(a->GetStartTime(sttCalculated), b->GetStartTime(sttCalculated));
      EXPECT_EQ(a->GetStatusFlags(), b->GetStatusFlags());
      EXPECT_EQ(a->GetOffset(), b->GetOffset());
      EXPECT_EQ(a->GetCalculatedDuration(cdtUnderrun), b->GetCalculatedDuration(cdtUnderrun));
    }
    EXPECT_EQ(oneByOne->GetDuration(), whole->GetDuration());
    EXPECT_EQ(oneByOne->GetEffectiveDuration(), whole->GetEffectiveDuration());
    EXPECT_EQ(oneByOne->GetEndTime(), whole->GetEndTime());
    EXPECT_EQ(oneByOne->GetFixedTime(), whole->GetFixedTime());
    EXPECT_EQ(oneByOne->GetRemainingCount(), whole->GetRemainingCount());
  };
  for (int i = 0; i < 100; ++i) oneByOne->Add(TRef<IInterface>(items[size_t(i)].get()));
  same("added one at a time");
  int32_t overflowing = 0;
  for (int32_t i = 0; i < 39; ++i)
    if (oneByOne->GetMetadata(i)->GetStatusFlags().Contains(pisfOverflow)) ++overflowing;
  EXPECT_GT(overflowing, 0);  // the fixed 12:00 reached up

  oneByOne->Delete(3);
  oneByOne->Add(TRef<IInterface>(items[100].get()));
  same("after a deletion");
  oneByOne->Move(0, 50);
  oneByOne->Add(TRef<IInterface>(items[101].get()));
  same("after a move");
  oneByOne->Insert(10, TRef<IInterface>(items[102].get()));
  oneByOne->Add(TRef<IInterface>(items[103].get()));
  same("after an insertion above");
  oneByOne->SetBaseTime(TimeOfDay(10, 30, 0));
  oneByOne->Add(TRef<IInterface>(items[104].get()));
  same("after a new base time");
  oneByOne->GetMetadata(5)->SetState(pisHistory);
  oneByOne->Add(TRef<IInterface>(items[105].get()));
  same("after a state change");
  items[7]->SetDuration(400);
  SettleDispatcher(inst);
  oneByOne->Add(TRef<IInterface>(items[106].get()));
  same("after an item's new length");
  for (int i = 107; i < 120; ++i) oneByOne->Add(TRef<IInterface>(items[size_t(i)].get()));
  same("added one at a time again");
}

}  // namespace
}  // namespace tessaron
