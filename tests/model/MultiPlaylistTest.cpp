// Multi-playlists (items on one time axis), the cue sheets written from them,
// and the recycle bin's limit.
#include <gtest/gtest.h>

#include "interfaces/Exceptions.h"
#include "model/ContainerPlaylistItem.h"
#include "model/MultiPlaylist.h"
#include "model/PlaylistTestSupport.h"
#include "model/RecycleBinPlaylist.h"
#include "model/RegionContainerPlaylistItem.h"

namespace tessaron::test {
namespace {

// Lays playlist items out on one time axis with a multi-playlist and checks the offsets, levels
// and regions recorded for each entry, then the cue sheets generated from such layouts. The
// fixture supplies an empty multi-playlist and items with known lengths and cue-ins, so each
// expected offset can be worked out by hand. An item's offset is where its own zero point lies,
// which is why a cue-in moves it to the left. The recycle bin fixture at the end reuses the item
// helper to check how a size limit discards old entries.
class MultiPlaylistTest : public ::testing::Test {
 protected:
  TRef<TPlaylistTestInstance> fInstanceObject = NewPlaylistTestInstance();
  // Built from the field above and used by the one below, so the declaration order of these three
  // fields must stay as it is.
  TRef<IInstanceData> fInstance{fInstanceObject.get()};
  TRef<IMultiPlaylist> fMulti = CreateMultiPlaylist(fInstance);

  TRef<IPlaylistItem> Item(const std::string& iTitle, TTimeValue iDuration, TTimeValue iCueIn = 0) {
    TRef<IPlaylistItem> item = NewItem(fInstance, iTitle, iDuration);
    // A zero cue-in leaves the item's cue position unset rather than storing an explicit 0.
    if (iCueIn > 0) item->SetCuePosition(ptCueIn, iCueIn);
    return item;
  }
  // A playlist of A (cue-in 2 s, ends at 100 s) and B (cue-in 1 s, ends at 50 s).
  TRef<IPlaylist> TwoItems() {
    TRef<TPlaylist> list = NewPlaylist(fInstance);
    list->Add(TRef<IInterface>(Item("A", 100, 2)));
    list->Add(TRef<IInterface>(Item("B", 50, 1)));
    return TRef<IPlaylist>(list.get());
  }
  TTimeValue Offset(int32_t iIndex) { return fMulti->GetMetadata(iIndex)->GetOffset(); }
};

TEST_F(MultiPlaylistTest, PlaylistItemsFollowOneAnotherOnOneTimeLine) {
  fMulti->AddPlaylist(TwoItems(), 10, false, 0, 0, 0);
  ASSERT_EQ(fMulti->GetCount(), 2);
  // At level 0 the first item's zero point lands on the requested offset itself; its cue-in of 2
  // is not subtracted.
  EXPECT_DOUBLE_EQ(Offset(0), 10);
  EXPECT_DOUBLE_EQ(Offset(1), 109);  // 10 + 100 - B's cue-in
  EXPECT_DOUBLE_EQ(fMulti->GetDuration(), 158);  // 109 + 49
  EXPECT_EQ(fMulti->GetMetadata(1)->GetLevel(), 0);
  EXPECT_FALSE(fMulti->GetMetadata(1)->GetExpanded());
}

TEST_F(MultiPlaylistTest, InnerLevelsPlaceTheFirstItemByItsCueInToo) {
  fMulti->AddPlaylist(TwoItems(), 10, false, 4, 1, 0);
  // At level 1 the cue-in point is what lands on 10, so the item starts at 10 - 2 = 8. B then
  // follows at 8 + 100 - 1 = 107.
  EXPECT_DOUBLE_EQ(Offset(0), 8);
  EXPECT_DOUBLE_EQ(Offset(1), 107);
  EXPECT_EQ(fMulti->GetMetadata(0)->GetRegion(), 4);
}

TEST_F(MultiPlaylistTest, ExtraOffsetLeavesGapsOrOverlaps) {
  fMulti->AddPlaylist(TwoItems(), 0, false, 0, 0, -5);
  // The last argument is added at the join: 0 + 100 - 1 - 5 = 94 overlaps the items by 5 s, and +5
  // below gives 104, a gap.
  EXPECT_DOUBLE_EQ(Offset(1), 94);
  TRef<IMultiPlaylist> gaps = CreateMultiPlaylist(fInstance);
  gaps->AddPlaylist(TwoItems(), 0, false, 0, 0, 5);
  EXPECT_DOUBLE_EQ(gaps->GetMetadata(1)->GetOffset(), 104);
}

TEST_F(MultiPlaylistTest, ContainersAreExpandedIntoTheirItems) {
  TRef<TContainerPlaylistItem> container = CreateObject<TContainerPlaylistItem>(fInstance);
  container->GetPlaylist()->Add(TRef<IInterface>(Item("X", 30)));
  container->GetPlaylist()->Add(TRef<IInterface>(Item("Y", 20)));
  const TRef<IPlaylistItem> asItem(container.get());
  fMulti->AddItem(asItem, 5, true, 0, 0);
  ASSERT_EQ(fMulti->GetCount(), 2);
  EXPECT_EQ(fMulti->GetItem(0)->GetTitle(), "X");
  // Expanded content sits one level below the level passed in, and the container itself gets no
  // entry. Y starts at 5 + 30 = 35.
  EXPECT_EQ(fMulti->GetMetadata(0)->GetLevel(), 1);
  EXPECT_DOUBLE_EQ(Offset(1), 35);

  TRef<IMultiPlaylist> kept = CreateMultiPlaylist(fInstance);
  kept->AddItem(asItem, 5, false, 0, 0);
  ASSERT_EQ(kept->GetCount(), 1);
  // Without expansion the entry is the very same container object, not a copy.
  EXPECT_TRUE(SameObject(kept->GetItem(0), asItem));
}

TEST_F(MultiPlaylistTest, RegionContainersGiveEveryRegionItsContent) {
  TRef<TRegionContainerPlaylistItem> rc = CreateObject<TRegionContainerPlaylistItem>(fInstance);
  rc->GetContent(1)->Add(TRef<IInterface>(Item("One", 30)));
  rc->GetContent(3)->Add(TRef<IInterface>(Item("Three", 20)));
  fMulti->AddItem(TRef<IPlaylistItem>(rc.get()), 0, true, 0, 0);
  ASSERT_EQ(fMulti->GetCount(), 2);
  // The region comes from the content's index in the container, not from the region argument,
  // which is 0 here.
  EXPECT_EQ(fMulti->GetMetadata(0)->GetRegion(), 1);
  EXPECT_EQ(fMulti->GetMetadata(1)->GetRegion(), 3);
  TByteSet regions = fMulti->GetRegions();
  EXPECT_TRUE(regions.test(1) && regions.test(3));
  EXPECT_EQ(regions.count(), 2u);
}

TEST_F(MultiPlaylistTest, NonCueableItemStopsTheWalkAndKeepsWhatCameBefore) {
  TRef<TPlaylist> list = NewPlaylist(fInstance);
  list->Add(TRef<IInterface>(Item("A", 10)));
  list->Add(TRef<IInterface>(NewStream(fInstance, "Stream", 10)));
  try {
    fMulti->AddPlaylist(TRef<IPlaylist>(list.get()), 0, true, 0, 0, 0);
    ADD_FAILURE() << "a stream was laid out";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("is not cueable."), std::string::npos) << e.what();
  }
  // A was added before the stream raised the error, and that entry is not rolled back.
  EXPECT_EQ(fMulti->GetCount(), 1);
}

TEST_F(MultiPlaylistTest, CueSheetNumbersTheTracksWrittenAndEscapesQuotes) {
  TRef<IPlaylistItem> first = Item("Say \"Hi\"", 61.5);
  first->SetArtist("The \"Band\"");
  TRef<IPlaylistItem> jingle = Item("Jingle", 5);
  jingle->SetItemType(pitJingle);
  TRef<IPlaylistItem> second = Item("Second", 30, 1);
  second->SetArtist("Solo");
  second->SetItemType(pitMusic);
  first->SetItemType(pitMusic);
  fMulti->AddItem(first, 0, false, 0, 0);
  fMulti->AddItem(jingle, 10, false, 0, 0);  // filtered out by type
  fMulti->AddItem(second, 60.5, false, 0, 0);
  fMulti->AddItem(Item("Elsewhere", 5), 0, false, 2, 0);  // filtered out by region
  TByteSet regions;
  regions.set(0);
  TRef<IStrings> sheet = fMulti->CreateCueSheet("/tmp/out/Mix.wav", 0, regions, TPlaylistItemTypes{pitMusic});
  // Track numbers count written entries only, so the skipped jingle leaves no hole. The second
  // index is 60.5 + 1 = 61.5 s; at 75 frames per second the half second is 37.5 frames, cut to 37.
  EXPECT_EQ(sheet->Join("\n") + "\n",
            "FILE \"Mix.wav\" WAVE\n"
            "  TRACK 01 AUDIO\n"
            "    TITLE \"Say 'Hi'\"\n"
            "    PERFORMER \"The 'Band'\"\n"
            "    INDEX 01 00:00:00\n"
            "  TRACK 02 AUDIO\n"
            "    TITLE \"Second\"\n"
            "    PERFORMER \"Solo\"\n"
            "    INDEX 01 01:01:37\n");
}

TEST_F(MultiPlaylistTest, CueSheetPositionsCountFromTheFirstCueInAndNeverGoBelowZero) {
  fMulti->AddItem(Item("A", 100, 4), 0, false, 0, 0);
  TByteSet regions;
  regions.set(0);
  TRef<IStrings> sheet = fMulti->CreateCueSheet("take.mp3", 10, regions, TPlaylistItemTypes{pitSilence});
  ASSERT_EQ(sheet->GetCount(), 5);
  EXPECT_EQ(sheet->GetItem(0), "FILE \"take.mp3\" MP3");
  // The cue-in lies at 4 s and the offset argument is 10, which would put the index before zero,
  // so it is held at 00:00:00.
  EXPECT_EQ(sheet->GetItem(4), "    INDEX 01 00:00:00");
}

// ---- recycle bin ----

class RecycleBinTest : public MultiPlaylistTest {
 protected:
  TRef<TRecycleBinPlaylist> fBin = CreateObject<TRecycleBinPlaylist>(fInstance);
  // New entries go in at index 0, so the oldest is at the end of the list.
  void Throw(const std::string& iTitle) { fBin->Insert(0, TRef<IInterface>(Item(iTitle, 1))); }
};

TEST_F(RecycleBinTest, KeepsTheLast100EntriesByDefault) {
  EXPECT_EQ(fBin->GetMaxSize(), 100);
  for (int i = 1; i <= 105; ++i) Throw("T" + std::to_string(i));
  ASSERT_EQ(fBin->GetCount(), 100);
  EXPECT_EQ(fBin->GetItem(0)->GetTitle(), "T105");
  // 105 insertions against a limit of 100 push out T1 to T5.
  EXPECT_EQ(fBin->GetItem(99)->GetTitle(), "T6");
}

TEST_F(RecycleBinTest, ALowerLimitDropsTheOldestAndNoLimitKeepsAll) {
  fBin->SetMaxSize(3);
  for (const char* title : {"A", "B", "C", "D"}) Throw(title);
  EXPECT_EQ(Titles(TRef<IPlaylist>(fBin.get())), "D C B");
  // Zero means unlimited: the 3 entries kept so far plus 5 new ones make 8.
  fBin->SetMaxSize(0);
  for (int i = 0; i < 5; ++i) Throw("N");
  EXPECT_EQ(fBin->GetCount(), 8);
}

}  // namespace
}  // namespace tessaron::test
