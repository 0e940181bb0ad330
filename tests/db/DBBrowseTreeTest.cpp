// The browse tree of a fixture library, expanded level by level as the
// database browser does: folders, artists, item types, attributes with date
// values broken down by year, month and day, items as leaves.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/OwnDatabaseTestSupport.h"
#include "db/SQLDBRouteHelpers.h"
#include "framework/Enum.h"

namespace tessaron::test {
namespace {

// A tree that keeps its nodes; node 0 is the database.
class TRecordingTree : public TInterfacedObject, public virtual IDatabaseTree {
 public:
  // Answers the size after the push, so numbers start at 1: the first node gets 1 and sits at
  // index 0. That leaves 0 free to stand for the database as a parent.
  uint32_t AddNode(uint32_t iParent, const TDatabaseNodeData& iData) override {
    fNodes.push_back({iParent, iData});
    return uint32_t(fNodes.size());
  }
  // Undoes the shift made by AddNode. Node 0 has no entry here: 0 - 1 wraps to the largest
  // uint32_t and at() throws, which is why Expand builds the data of the database itself.
  TDatabaseNodeData GetDataOfNode(uint32_t iNode) override { return fNodes.at(iNode - 1).Data; }
  std::string GetCaptionOfNode(uint32_t iNode) override { return fNodes.at(iNode - 1).Data.Caption; }

  struct TNode {
    uint32_t Parent;
    TDatabaseNodeData Data;
  };
  std::vector<TNode> fNodes;
};

class DBBrowseTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = TRef<TOwnDBTestInstance>(new TOwnDBTestInstance());
    fInstance->Setup();
    // The kinds decide how values are expanded later. "Mood" gets no entry here, and its value is
    // expected as a plain node, not split by date.
    for (auto [name, kind] : {std::pair{"Recorded", akDate}, std::pair{"Aired", akDateTime}}) {
      auto attribute = CreateObject<TStandardAttribute>(TRef<IInstanceData>(fInstance));
      attribute->SetName(name);
      attribute->SetKind(kind);
      fInstance->fAttributes->Add(TRef<IInterface>(static_cast<IStandardAttribute*>(attribute.get())));
    }
    const std::string path = (fDir.Path() / "library.qxdb").string();
    const std::string id = CreateLibraryFile(path);
    fDB = CreateObject<TDBConnectionLite>(TRef<IInstanceData>(fInstance));
    fDB->SetFilename(path);
    fDB->SetDatabaseID(id);
    fDB->SetActiveSync();
    fTree = MakeRef<TRecordingTree>();

    const std::string a = Folder("A", ""), b = Folder("B", a);
    Folder("C", "");
    // The values are picked so that the levels branch: two "Recorded" days share 2014-05, and two
    // "Aired" times share the day 2020-02-03. "sometime" is no date and has to show up beside the
    // years.
    Song("Band", "In A", a, {"Recorded=2014-05-03", "Mood=calm"});
    Song("Band", "In B", b, {"Recorded=2014-05-04", "Aired=2020-02-03T08:15:00"});
    Song("Solo", "Loose", "", {"Recorded=2013-06-01", "Aired=2020-02-03T09:30:00"});
    Song("Solo", "Odd", "", {"Recorded=sometime"});
  }
  void TearDown() override {
    fDB = nullptr;
    fInstance->TearDown();
  }

  std::string Folder(const std::string& iName, const std::string& iParent) {
    TRef<IPersistentObject> doc = DBNewObject();
    doc->SetString("Name", iName);
    // A folder saved without "Parent" is expected at the top level, next to "Unsorted".
    if (!iParent.empty()) doc->SetString("Parent", iParent);
    return fDB->ProcessRequest("POST", "/folders/", doc, nullptr)->AsObject()->FindString("_id", "");
  }
  void Song(const std::string& iArtist, const std::string& iTitle, const std::string& iFolder,
            std::initializer_list<const char*> iAttributes) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(TRef<IInstanceData>(fInstance), "File");
    item->SetArtist(iArtist);
    item->SetTitle(iTitle);
    item->SetDuration(200);
    item->SetItemType(pitMusic);
    item->AsFile()->SetFilename("/srv/music/" + iTitle + ".mp3");
    for (const char* line : iAttributes) item->GetAttributes()->Add(line);
    // An empty iFolder files the song nowhere, so the tree lists it under "Unsorted".
    fDB->SavePlaylistItemEx(item, {soAddItem}, iFolder);
  }

  // Expands a node (0: the database) and answers its children as
  // "type:caption[:data[:data2]]".
  std::vector<std::string> Expand(uint32_t iNode) {
    TDatabaseNodeData data;
    if (iNode == 0) {
      data.Database = TRef<IDatabase>(fDB);
      data.NodeType = dbntDatabase;
    } else {
      data = fTree->GetDataOfNode(iNode);
    }
    // Nodes are only ever appended, so the children of this call are those from index "before" on.
    const size_t before = fTree->fNodes.size();
    fDB->FillDatabaseTree(TRef<IDatabaseTree>(fTree), iNode, data);
    std::vector<std::string> children;
    // Captions are kept for the latest expansion alone. A test that needs a node after another
    // Expand must fetch its number with Node first. If two children share a caption, the later one
    // wins.
    fLast.clear();
    for (size_t i = before; i < fTree->fNodes.size(); ++i) {
      const TDatabaseNodeData& d = fTree->fNodes[i].Data;
      EXPECT_EQ(fTree->fNodes[i].Parent, iNode);
      EXPECT_EQ(d.Database.get(), static_cast<IDatabase*>(fDB.get()));
      std::string text = std::to_string(d.NodeType) + ":" + d.Caption;
      // An item's Data is its database ID, which differs from run to run, so it stays out of the
      // text. For a date group the parts are type, caption, attribute, value prefix and SubType:
      // "11:2014:Recorded:2014-:0".
      if (d.NodeType != dbntItem && (!d.Data.empty() || !d.Data2.empty())) text += ":" + d.Data;
      if (!d.Data2.empty()) text += ":" + d.Data2;
      if (d.NodeType == dbntDateGroup) text += ":" + std::to_string(d.SubType);
      EXPECT_EQ(d.ExpectChildren, d.NodeType != dbntItem) << text;
      children.push_back(text);
      fLast[d.Caption] = uint32_t(i + 1);
    }
    return children;
  }
  // Throws std::out_of_range when the latest Expand gave no child with this caption, so a missing
  // node ends the test at once.
  uint32_t Node(const std::string& iCaption) { return fLast.at(iCaption); }
  using Lines = std::vector<std::string>;

  TTempDir fDir;
  TRef<TOwnDBTestInstance> fInstance;
  TRef<TDBConnectionLite> fDB;
  TRef<TRecordingTree> fTree;
  std::map<std::string, uint32_t> fLast;
};

TEST_F(DBBrowseTreeTest, FoldersHoldTheirSubfoldersAndItemsAndUnsortedHoldsTheRest) {
  EXPECT_EQ(Expand(0), (Lines{"5:Folders", "6:Artists", "12:Types", "8:Attributes"}));
  const uint32_t folders = Node("Folders");
  const Lines top = Expand(folders);
  ASSERT_EQ(top.size(), 3u);
  // The rest of the text is the folder's generated ID, so the comparison stops after the type and
  // the caption.
  EXPECT_EQ(top[0].substr(0, 4), "7:A:");
  EXPECT_EQ(top[1].substr(0, 4), "7:C:");
  EXPECT_EQ(top[2], "7:Unsorted:unsorted");
  // Taken now because expanding "A" replaces the captions in fLast.
  const uint32_t unsorted = Node("Unsorted");
  const Lines a = Expand(Node("A"));
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].substr(0, 4), "7:B:");
  EXPECT_EQ(a[1], "1:Band - In A");
  EXPECT_EQ(Expand(Node("B")), (Lines{"1:Band - In B"}));
  EXPECT_EQ(Expand(unsorted), (Lines{"1:Solo - Loose", "1:Solo - Odd"}));
  // An item node carries its ID and duration.
  const TDatabaseNodeData item = fTree->fNodes.back().Data;
  // The last node added is the second child of "Unsorted", and its Data must be enough to load the
  // item again.
  EXPECT_EQ(fDB->CreatePlaylistItem(item.Data)->GetTitle(), "Odd");
  EXPECT_EQ(item.Duration, 200);
}

TEST_F(DBBrowseTreeTest, ArtistsListTheirItemsByTitleAndTypesLeaveOutTheUnknownType) {
  Expand(0);
  EXPECT_EQ(Expand(Node("Artists")), (Lines{"14:Band", "14:Solo"}));
  // Below an artist the caption is the title alone, whereas the folders show "Solo - Loose".
  EXPECT_EQ(Expand(Node("Solo")), (Lines{"1:Loose", "1:Odd"}));
  // Expanding the database again appends a second set of top nodes and brings "Types" back into
  // fLast, which held the songs of "Solo".
  Expand(0);
  const Lines types = Expand(Node("Types"));
  EXPECT_EQ(types.size(), TEnumTraits<TPlaylistItemType>::Count - 1);
  const std::string music = TEnum<TPlaylistItemType>::ToCaption(pitMusic);
  EXPECT_EQ(Expand(Node(music)).size(), 4u);
}

TEST_F(DBBrowseTreeTest, DateAttributesDrillDownByYearMonthAndDay) {
  Expand(0);
  EXPECT_EQ(Expand(Node("Attributes")), (Lines{"9:Aired", "9:Mood", "9:Recorded"}));
  // All three numbers are fetched together, since the next Expand drops these captions.
  const uint32_t mood = Node("Mood"), recorded = Node("Recorded"), aired = Node("Aired");
  EXPECT_EQ(Expand(mood), (Lines{"10:calm:Mood:calm"}));
  EXPECT_EQ(Expand(Node("calm")), (Lines{"1:Band - In A"}));

  // Years in the order of their first values; free text beside them.
  const Lines years = Expand(recorded);
  EXPECT_EQ(years, (Lines{"11:2013:Recorded:2013-:0", "11:2014:Recorded:2014-:0", "10:sometime:Recorded:sometime"}))
      << ::testing::PrintToString(years);
  EXPECT_EQ(Expand(Node("2014")), (Lines{"11:2014-05:Recorded:2014-05-:1"}));
  // An akDate value ends at the day: below the month come value nodes of type 10 holding the whole
  // date, and no further group.
  EXPECT_EQ(Expand(Node("2014-05")),
            (Lines{"10:2014-05-03:Recorded:2014-05-03", "10:2014-05-04:Recorded:2014-05-04"}));
  EXPECT_EQ(Expand(Node("2014-05-04")), (Lines{"1:Band - In B"}));

  Expand(aired);
  EXPECT_EQ(Expand(Node("2020")), (Lines{"11:2020-02:Aired:2020-02-:3"}));
  // An akDateTime value has one more level. The day is still a group, its prefix ends in "T", and
  // the times of that day follow below it.
  EXPECT_EQ(Expand(Node("2020-02")), (Lines{"11:2020-02-03:Aired:2020-02-03T:4"}));
  // The captions are times and contain colons themselves, so these texts can be compared as a
  // whole but not split into their parts.
  EXPECT_EQ(Expand(Node("2020-02-03")), (Lines{"10:08:15:00:Aired:2020-02-03T08:15:00",
                                               "10:09:30:00:Aired:2020-02-03T09:30:00"}));
  EXPECT_EQ(Expand(Node("09:30:00")), (Lines{"1:Solo - Loose"}));
}

TEST_F(DBBrowseTreeTest, ADatabaseThatIsNotConnectedAddsNothing) {
  // Filling the tree must fail with EMessage before the first AddNode, so that the browser is not
  // left with half a level.
  fDB->SetActive(false);
  TDatabaseNodeData root;
  root.Database = TRef<IDatabase>(fDB);
  EXPECT_THROW(fDB->FillDatabaseTree(TRef<IDatabaseTree>(fTree), 0, root), EMessage);
  EXPECT_TRUE(fTree->fNodes.empty());
}

}  // namespace
}  // namespace tessaron::test
