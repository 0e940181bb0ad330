// The instance helpers that work on playlists: wrapping a playlist into a
// container, walking the items of nested containers, the importers' filter.
#include <gtest/gtest.h>

#include "main/ProgramInstanceTest.h"
#include "app/AppServices.h"
#include "app/InstanceFixture.h"
#include "app/InstanceHelpers.h"
#include "interfaces/MultiPlaylist.h"
#include "interfaces/Playlist.h"
#include "main/Modules.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {
namespace {

// Builds playlists from items created by class ID on the fixture's instance, passes them to the
// playlist helpers and checks the resulting titles, counts and object identity. The first two
// tests get their items from Item; the last reads only the importers the instance has registered.
class PlaylistHelpersTest : public test::TProgramInstanceTest {
 protected:
  TRef<IPlaylistItem> Item(const std::string& iClassID, const std::string& iTitle) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(instance, iClassID);
    item->SetTitle(iTitle);
    return item;
  }
};

TEST_F(PlaylistHelpersTest, AContainerTakesThePlaylistsItems) {
  TRef<IPlaylist> playlist = CreatePlaylist(instance);
  playlist->Add(TRef<IInterface>(Item("Silence", "a")));
  playlist->Add(TRef<IInterface>(Item("Silence", "b")));
  TRef<IContainerPlaylistItem> copied = CreateContainerFromPlaylist(instance, playlist, true);
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->GetTitle(), "Container");
  ASSERT_EQ(copied->GetPlaylist()->GetCount(), 2);
  // Same object, not an equal one: with true the container gets a list of its own that still
  // shares its items with the source playlist.
  EXPECT_TRUE(SameObject(copied->GetPlaylist()->GetListItem(1), playlist->GetListItem(1)));
  TRef<IContainerPlaylistItem> assigned = CreateContainerFromPlaylist(instance, playlist, false);
  EXPECT_EQ(assigned->GetPlaylist()->GetCount(), 2);
}

TEST_F(PlaylistHelpersTest, TheWalkDescendsIntoContainersAndRegions) {
  TRef<IPlaylist> inner = CreatePlaylist(instance);
  inner->Add(TRef<IInterface>(Item("Silence", "inner")));
  TRef<IContainerPlaylistItem> container = CreateContainerFromPlaylist(instance, inner, true);
  // Replaces the default title "Container", so the box is recognisable in the walk's output.
  container->SetTitle("box");
  TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(Item("RegionContainer", "regions"));
  ASSERT_TRUE(regions);
  // Region 3 is filled before region 1, so the expected order below can only come from the region
  // index, not from the order of filling.
  regions->GetContent(3)->Add(TRef<IInterface>(Item("Silence", "region 3")));
  regions->GetContent(1)->Add(TRef<IInterface>(Item("Silence", "region 1")));
  TRef<IPlaylist> playlist = CreatePlaylist(instance);
  for (const TRef<IPlaylistItem>& item :
       {Item("Dummy", "first"), TRef<IPlaylistItem>(container), TRef<IPlaylistItem>(regions), Item("Dummy", "last")})
    playlist->Add(TRef<IInterface>(item));
  TRef<IStrings> titles(new TStringsAdapter());
  ForEachPlaylistItem(
      playlist, [](const TRef<IPlaylistItem>& iItem, const TRef<IStrings>& iList) { iList->Add(iItem->GetTitle()); },
      titles);
  // Each container comes before its content, and nested items before the next sibling. The comma
  // text quotes the titles that contain a space.
  EXPECT_EQ(titles->GetCommaText(), "first,box,inner,regions,\"region 1\",\"region 3\",last");
}

TEST_F(PlaylistHelpersTest, TheImportFilterListsEachImporterLine) {
  TImportFileFilter filter = GetImportFileFilter(instance);
  auto entries = ParseFileFilter(filter.Filter);
  // Stops here on a short list, since front and back need entries; three means the two fixed lines
  // plus at least one importer.
  ASSERT_GE(entries.size(), 3u);
  EXPECT_EQ(entries.front().Description, "All supported files");
  EXPECT_EQ(entries.back().Description, "All files");
  // One entry per importer class plus the first and last lines: 4 classes give 6 entries.
  EXPECT_EQ(entries.size(), filter.Classes.size() + 2);
  EXPECT_EQ(GetPlaylistFileFilter(instance), filter.Filter);
  EXPECT_NE(filter.Filter.find("*.qxp"), std::string::npos);
}

}  // namespace
}  // namespace tessaron
