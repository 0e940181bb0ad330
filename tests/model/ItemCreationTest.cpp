/*
 * Checks the ways playlist items come into being: by class ID, from XML, from text description
 * files, and as the content of a hook container put together from existing items. It also checks
 * the parser that takes artist, title and cue numbers from a file name. The tests share a fixture
 * with a fresh instance and temporary folder, and what they create is looked up in that instance's
 * factory. The dummy class is not registered there from the start, so a test must call
 * RegisterDummy before it creates a dummy by ID.
 */
#include "model/PlaylistItemFactory.h"

#include <gtest/gtest.h>

#include "model/ItemTestSupport.h"
#include "model/PlaylistItem.h"
#include "model/SilencePlaylistItem.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

// A dummy item: it describes something that is not played.
class TTestDummyItem : public TPlaylistItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestDummyItem, .ID = "Dummy", .Description = "Dummy");
  using TPlaylistItem::TPlaylistItem;
};

class ItemCreationTest : public ::testing::Test {
 protected:
  // Repository items hold the instance that holds them: let go of them.
  void TearDown() override { instance->fRepository.clear(); }
  TRef<IInstanceData> Instance() { return TRef<IInstanceData>(instance.get()); }
  void RegisterDummy() {
    instance->fFactory->RegisterClass(IPlaylistItem::IID, ClassOf<TTestDummyItem>().CreateAdapter(), 0);
  }
  // Builds an item that carries more than its hook: cue in, start next, a database identity and
  // one cue data entry. The container test needs these to show what is dropped when the hook is
  // cut out.
  TRef<IPlaylistItem> Hook(const std::string& iTitle, TTimeValue iHookIn, TTimeValue iHookFade, TTimeValue iHookOut) {
    TRef<TSilencePlaylistItem> item = CreateObject<TSilencePlaylistItem>(Instance());
    item->SetTitle(iTitle);
    item->SetDuration(200);
    item->SetCuePosition(ptCueIn, 1);
    item->SetCuePosition(ptStartNext, 190);
    item->SetCuePosition(ptHookIn, iHookIn);
    item->SetCuePosition(ptHookFade, iHookFade);
    item->SetCuePosition(ptHookOut, iHookOut);
    item->SetDatabase("{DB}");
    item->SetDatabaseID("1");
    item->GetCueData()->Add(TRef<IInterface>(CreateObject<TTrackCueDataItem>(Instance(), 3.0)));
    return TRef<IPlaylistItem>(item.get());
  }

  TRef<test::TItemTestInstance> instance = test::NewItemTestInstance();
  test::TTempDir dir;
};

// Class IDs are matched with case, so "silence" finds nothing and yields an empty reference. The
// lookups by interface read element 0 and so also fix which class comes first in the list.
TEST_F(ItemCreationTest, RegisteredClassesAreFoundByClassID) {
  TRef<IPlaylistItem> silence = CreatePlaylistItemByClassID(Instance(), "Silence");
  ASSERT_TRUE(silence);
  EXPECT_TRUE(Supports<ISilencePlaylistItem>(silence));
  EXPECT_FALSE(CreatePlaylistItemByClassID(Instance(), "silence"));
  EXPECT_EQ(instance->fFactory->GetClasses(IAddablePlaylistItem::IID)[0]->GetClassID(), "Silence");
  EXPECT_EQ(instance->fFactory->GetClasses(IAddableCueDataItem::IID)[0]->GetClassID(), "Track");
  EXPECT_EQ(instance->fFactory->GetClasses(ICueDataItem::IID)[0]->GetClassTypeDescription(), "Cue data item");
  EXPECT_EQ(instance->fFactory->GetClasses(IPlaylistItem::IID)[0]->GetClassTypeDescription(), "Playlist item type");
}

// Without a Class attribute the root element's name selects the class. Malformed XML throws, and
// no empty item is returned.
TEST_F(ItemCreationTest, ElementNameNamesTheClassInOlderDocuments) {
  TRef<IPlaylistItem> item =
      CreatePlaylistItemFromXMLString(Instance(), "<Silence><Title>Gap</Title><Duration>2.000</Duration></Silence>");
  EXPECT_EQ(item->GetTitle(), "Gap");
  EXPECT_DOUBLE_EQ(item->GetDuration(), 2);
  EXPECT_THROW(CreatePlaylistItemFromXMLString(Instance(), "<PlaylistItem"), EXMLDocError);
}

TEST_F(ItemCreationTest, DescriptionFilesBecomeDummies) {
  // Lines starting with "#" and a known key set a field, and 3:30 becomes 3 * 60 + 30 = 210
  // seconds. The other lines are joined in order into the comment, even when a key line stands
  // between them.
  test::WriteFileBytes(dir.Path() / "News at noon.TXT",
                       "#TITLE  Noon news\r\nRead slowly.\r\n#ARTIST Desk\r\n#DURATION 3:30\r\nSecond line\r\n");
  // The extension is matched without regard to case and must end the last part of the path: ".txt"
  // before another extension or in a folder name does not count.
  EXPECT_TRUE(IsItemDescriptionFile(dir / "News at noon.TXT"));
  EXPECT_TRUE(IsItemDescriptionFile("a.txt"));
  EXPECT_FALSE(IsItemDescriptionFile("a.txt.mp3"));
  EXPECT_FALSE(IsItemDescriptionFile("folder.txt/file"));
  RegisterDummy();
  TRef<IPlaylistItem> item = CreateItemFromDescriptionFile(Instance(), dir / "News at noon.TXT");
  EXPECT_EQ(item->GetTitle(), "Noon news");
  EXPECT_EQ(item->GetArtist(), "Desk");
  EXPECT_DOUBLE_EQ(item->GetDuration(), 210);
  EXPECT_EQ(item->GetComment(), "Read slowly.\r\nSecond line\r\n");

  // Without keys the title falls back to the file name less its extension. Bare line feeds become
  // CR LF, and the last line gets one although the file ends without it.
  test::WriteFileBytes(dir.Path() / "Only comments.txt", "One\nTwo");
  TRef<IPlaylistItem> plain = CreateItemFromDescriptionFile(Instance(), dir / "Only comments.txt");
  EXPECT_EQ(plain->GetTitle(), "Only comments");
  EXPECT_EQ(plain->GetComment(), "One\r\nTwo\r\n");
  EXPECT_THROW(CreateItemFromDescriptionFile(Instance(), dir / "missing.txt"), EInOutError);
}

TEST_F(ItemCreationTest, ArtistAndTitleFromFileNames) {
  struct TCase {
    std::string Name, Artist, Title;
  };
  // With several separators the last one splits, so "A - B - C" gives the artist "A - B". A
  // leading number before a bracketed artist is dropped, a tilde suffix is cut off, and a name
  // without any separator is all title.
  const std::vector<TCase> cases = {
      {"Band - Song", "Band", "Song"},
      {"Band -- Song~2", "Band", "Song"},
      {"Band -- Song", "Band", "Song"},
      {"A - B - C", "A - B", "C"},
      {"07 (Band) Song", "Band", "Song"},
      {"(Band) Song", "Band", "Song"},
      {"JustATitle", "", "JustATitle"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFilenameArtistTitle result = ParseFilenameArtistTitle(c.Name);
    EXPECT_EQ(result.Artist, c.Artist);
    EXPECT_EQ(result.Title, c.Title);
    EXPECT_FALSE(result.HasCueNumbers);
  }
  // The parser returns the bracket numbers as the integers written in the name; no conversion to
  // seconds has taken place yet.
  TFilenameArtistTitle cued = ParseFilenameArtistTitle("Band - Song [15-30-40-0]");
  EXPECT_EQ(cued.Artist, "Band");
  EXPECT_EQ(cued.Title, "Song");
  EXPECT_TRUE(cued.HasCueNumbers);
  EXPECT_EQ(cued.CueNumbers, (std::array<int32_t, 4>{15, 30, 40, 0}));
}

TEST_F(ItemCreationTest, HookContainerContent) {
  TRef<TSilencePlaylistItem> sweeper = CreateObject<TSilencePlaylistItem>(Instance());
  sweeper->SetTitle("Sweep");
  TRef<TSilencePlaylistItem> opener = CreateObject<TSilencePlaylistItem>(Instance());
  opener->SetTitle("Open");
  instance->fRepository[riHookSweeper] = TRef<IPlaylistItem>(sweeper.get());
  instance->fRepository[riHookOpener] = TRef<IPlaylistItem>(opener.get());
  RegisterDummy();
  TRef<IPlaylistItem> notCueable = CreatePlaylistItemByClassID(Instance(), "Dummy");

  // The dummy stands between two hooks and must be left out without a trace. The result is opener,
  // One, sweeper, Two: four entries, with the sweeper placed between the hooks.
  std::vector<TRef<IPlaylistItem>> items = {Hook("One", 30, 40, 45), notCueable, Hook("Two", 60, 70, 72)};
  THookContainerContent content = BuildHookContainerContent(Instance(), items);
  ASSERT_EQ(content.Items.size(), 4u);
  EXPECT_EQ(content.Items[0]->GetTitle(), "Open");
  EXPECT_EQ(content.Items[1]->GetTitle(), "One");
  EXPECT_EQ(content.Items[2]->GetTitle(), "Sweep");
  // The sweeper goes in as a copy, so changing it in a container does not alter the repository's
  // item.
  EXPECT_FALSE(SameObject(content.Items[2], TRef<IPlaylistItem>(sweeper.get())));
  EXPECT_EQ(content.Title, "One, Two");
  EXPECT_EQ(content.Artist, "Hook Container");
  // The hook positions of Two become its playing range: hook in 60 turns into cue in, hook fade 70
  // into fade out and hook out 72 into cue out. The positions checked below must be 0, since they
  // belong to the full item.
  TRef<IPlaylistItem> hook = content.Items[3];
  EXPECT_DOUBLE_EQ(hook->GetCuePosition(ptCueIn), 60);
  EXPECT_DOUBLE_EQ(hook->GetCuePosition(ptFadeOut), 70);
  EXPECT_DOUBLE_EQ(hook->GetCuePosition(ptCueOut), 72);
  for (TCuePositionType type : {ptHookIn, ptHookFade, ptHookOut, ptStartNext, ptRamp1})
    EXPECT_DOUBLE_EQ(hook->GetCuePosition(type), 0);
  EXPECT_EQ(hook->GetCueData()->GetCount(), 0);
  EXPECT_EQ(hook->GetDatabase(), "");
  // The originals are untouched.
  EXPECT_DOUBLE_EQ(items[2]->GetCuePosition(ptHookIn), 60);
  // The cue data was removed from the copy alone; the source item still has its one entry.
  EXPECT_EQ(items[2]->GetCueData()->GetCount(), 1);

  // With the option set, the same input is taken from last to first, which the title shows.
  instance->fOptions = {goReverseHookContainers};
  EXPECT_EQ(BuildHookContainerContent(Instance(), items).Title, "Two, One");
}

}  // namespace
}  // namespace tessaron
