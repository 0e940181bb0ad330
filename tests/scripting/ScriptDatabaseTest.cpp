// A database written as a script: it connects by loading its file, fills a
// browser's tree, finds items and hands out items that play, each stamped
// with the database's ID; a script that does not compile is logged and
// tried again; a missing required procedure is named.
#include "db/Database.h"
#include "scripting/ScriptDatabase.h"
#include "scripting/ScriptProgramSupport.h"

namespace tessaron::test {
namespace {

// A browser's tree as a database fills it: the nodes in the order added.
class TRecordingTree : public TInterfacedObject, public virtual IDatabaseTree {
 public:
  // The handle is the node's position counted from 1: the first node gets 1 and sits at Nodes[0].
  // That leaves 0 free to mean no node, and the test below passes it as the root parent.
  uint32_t AddNode(uint32_t iParent, const TDatabaseNodeData& iData) override {
    Nodes.push_back({iParent, iData});
    return uint32_t(Nodes.size());
  }
  TDatabaseNodeData GetDataOfNode(uint32_t iNode) override {
    // Handle 0 or one past the end yields default data. With two nodes, 2 reads Nodes[1] and 3
    // comes back empty.
    return iNode >= 1 && iNode <= Nodes.size() ? Nodes[iNode - 1].second : TDatabaseNodeData();
  }
  std::string GetCaptionOfNode(uint32_t iNode) override { return GetDataOfNode(iNode).Caption; }
  // The first of each pair is the parent's handle, the second the data handed in.
  std::vector<std::pair<uint32_t, TDatabaseNodeData>> Nodes;
};

class ScriptDatabaseTest : public ScriptProgramFixture {
 protected:
  // A loaded machine, the sanitizer pass: compiling may take seconds.
  void BeforeModule() override {
    // SetUp calls this before it creates the scripting module, so the setting is in place before a
    // test connects a database.
    fInstance->GetConfig()->WriteInteger("scripting", "ScriptDatabase", "ConnectWait", 600000);
  }
  TRef<TScriptDatabase> Connect(const std::string& iFile) {
    TRef<TScriptDatabase> database = CreateObject<TScriptDatabase>(Inst());
    database->SetFilename(iFile);
    // The connect runs inside Timed so that the clock moves on meanwhile. The exception ends here,
    // which lets a test hand in a broken file and then check GetState and the log.
    Timed([&] {
      try {
        database->SetActiveSync();
      } catch (const std::exception&) {
        // Logged; the state tells.
      }
    });
    // Kept even when the connect failed, so that TearDown switches this database off too.
    fDatabases.push_back(database);
    return database;
  }
  void TearDown() override {
    // The databases go inactive and are released before the base TearDown finalizes the scripting
    // module and the engine.
    for (auto& database : fDatabases) Timed([&] { database->SetActive(false); });
    fDatabases.clear();
    ScriptProgramFixture::TearDown();
  }
  std::vector<TRef<TScriptDatabase>> fDatabases;
};

TEST_F(ScriptDatabaseTest, AScriptFillsTheBrowserFindsAndGivesItemsThatPlay) {
  // Called for its effect: the first call creates and initializes the playback engine, which
  // Control() hands out later.
  Engine();
  const std::string song = Item("Song", 3.0)->AsFile()->GetFilename();
  // Each ID ends up in a title, so "7" gives "Song 7" and the checks can tell which call made an
  // item. SearchItems uses the search text as the ID. The node record is reused: Database, set
  // once, holds for both AddNode calls, while Data is set for the second alone.
  const std::string file = Write("library.qxs",
      "procedure Connect; begin SystemLog('library connected'); end;\n"
      "function GetCapabilities: TDatabaseCapabilities; begin Result := [dcReverseLookup]; end;\n"
      "function CreatePlaylistItem(iID: string): IPlaylistItem;\n"
      "begin\n"
      "  Result := Factory.CreatePlaylistItemFromFile('" + song + "', []);\n"
      "  Result.SetTitle('Song ' + iID);\n"
      "end;\n"
      "procedure SearchItems(iSearchString: string; iPlaylist: IPlaylist);\n"
      "begin iPlaylist.Add(CreatePlaylistItem(iSearchString)); end;\n"
      "procedure FillDatabaseTree(iTree: IDatabaseTree; iParent: integer; iDatabase: IDatabase;\n"
      "  iNodeType: TDatabaseTreeNodeType; iCaption: string; iDuration: TTimeValue; iExpectChildren: boolean; iData: string);\n"
      "var node: TDatabaseNodeData;\n"
      "begin\n"
      "  node.Database := iDatabase;\n"
      "  node.NodeType := ntFolder; node.Caption := 'Jingles'; node.ExpectChildren := True;\n"
      "  iTree.AddNode(iParent, node);\n"
      "  node.NodeType := 1; node.Caption := 'Song 7'; node.Data := '7'; node.ExpectChildren := False;\n"
      "  iTree.AddNode(iParent, node);\n"
      "end;\n"
      "procedure SavePlaylistItem(iItem: IPlaylistItem); begin SystemLog('saved ' + iItem.GetTitle); end;\n"
      "begin end.");
  TRef<TScriptDatabase> database = Connect(file);
  ASSERT_EQ(database->GetState(), dsConnected) << database->GetErrorMessage();
  EXPECT_TRUE(Logged("library connected"));
  EXPECT_EQ(database->GetUniqueID(), "script:" + file);
  EXPECT_EQ(database->GetCaption(), "Script (" + file + ")");
  EXPECT_TRUE(database->GetCapabilities().Contains(dcReverseLookup));

  TRef<TRecordingTree> tree = MakeRef<TRecordingTree>();
  TDatabaseNodeData root;
  // The script receives this as iDatabase and copies it into its nodes, where it is compared again
  // below.
  root.Database = TRef<IDatabase>(database.get());
  Timed([&] { database->FillDatabaseTree(TRef<IDatabaseTree>(tree.get()), 0, root); });
  ASSERT_EQ(tree->Nodes.size(), 2u);
  EXPECT_EQ(tree->Nodes[0].second.Caption, "Jingles");
  // The script's ntFolder arrives here as 7; the second node is given its type as a plain number
  // instead.
  EXPECT_EQ(tree->Nodes[0].second.NodeType, 7);
  EXPECT_TRUE(tree->Nodes[0].second.ExpectChildren);
  EXPECT_EQ(tree->Nodes[1].second.Data, "7");
  // The cast makes both sides IDatabase pointers, so the same interface of the object is compared.
  EXPECT_EQ(tree->Nodes[1].second.Database.get(), static_cast<IDatabase*>(database.get()));

  TRef<IPlaylist> found = CreatePlaylist(Inst());
  Timed([&] { database->SearchItems("9", {}, found); });
  ASSERT_EQ(found->GetCount(), 1);
  EXPECT_EQ(found->GetItem(0)->GetTitle(), "Song 9");
  // The script text sets a title but no database, so the ID must have been stamped on after its
  // procedure returned.
  EXPECT_EQ(found->GetItem(0)->GetDatabase(), "script:" + file);

  // The item of the browser's node plays.
  TRef<IPlaylistItem> item;
  // The way a browser goes: the node's Data, "7", is the ID that the script turns into "Song 7".
  Timed([&] { item = database->CreatePlaylistItem(tree->Nodes[1].second.Data); });
  ASSERT_TRUE(item);
  EXPECT_EQ(item->GetDatabase(), "script:" + file);
  Timed([&] {
    Control().Add(TRef<IInterface>(item.get()));
    Control().SetAutomation(true);
    Control().AutomationPlay();
  });
  Advance(1000);
  bool playing = false;
  // The test does not assume which deck automation picked, so it looks through them all for the
  // title.
  for (int32_t i = 0; i < Control().GetPlayerCount(); ++i)
    if (TRef<IPlayerControl> player = Control().GetPlayer(i))
      if (player->GetState() == psPlaying && player->GetItem()->GetTitle() == "Song 7") playing = true;
  EXPECT_TRUE(playing);
  Timed([&] { database->SavePlaylistItem(item); });
  EXPECT_TRUE(Logged("saved Song 7"));
}

TEST_F(ScriptDatabaseTest, OnlyCreatePlaylistItemConnectsAndAnswersEmptyAndABrokenFileIsLogged) {
  const std::string minimal =
      Write("minimal.qxs", "function CreatePlaylistItem(iID: string): IPlaylistItem; begin Result := nil; end;\nbegin end.");
  TRef<TScriptDatabase> database = Connect(minimal);
  ASSERT_EQ(database->GetState(), dsConnected) << database->GetErrorMessage();
  // With no GetCapabilities in the script, the set is empty instead of the call failing.
  EXPECT_TRUE(database->GetCapabilities().IsEmpty());
  TRef<IPlaylist> found = CreatePlaylist(Inst());
  Timed([&] { database->SearchItems("x", {}, found); });
  EXPECT_EQ(found->GetCount(), 0);
  TRef<IPlaylist> hour;
  // A missing GetPlaylist gives an empty playlist, not a null one, so a caller can read its count.
  Timed([&] { hour = database->GetPlaylist(46000.5, 0); });
  ASSERT_TRUE(hour);
  EXPECT_EQ(hour->GetCount(), 0);
  std::string error;
  // Saving has no such empty answer: without the procedure the call throws. The text is carried
  // out of the lambda in error.
  Timed([&] {
    try {
      database->SavePlaylistItem(Item("Any", 1.0));
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  EXPECT_EQ(error, "Missing function or procedure: SavePlaylistItem");

  const std::string broken = Write("broken.qxs", "begin Undeclared; end.");
  TRef<TScriptDatabase> bad = Connect(broken);
  EXPECT_NE(bad->GetState(), dsConnected);
  // The log line must name the file; how many such lines there are is left open.
  ASSERT_FALSE(LinesWith("Error compiling database script " + broken).empty());
}


// On the real clock: a script in an endless loop never waits, and the
// virtual clock would wait for it at every step.
class ScriptDatabaseLimitTest : public ScriptProgramFixture {
 protected:
  ScriptDatabaseLimitTest() : ScriptProgramFixture(true) {}
  void BeforeModule() override {
    // The limit reappears in the error text expected below, "within 500 ms", so the two change
    // together.
    fInstance->GetConfig()->WriteInteger("scripting", "ScriptDatabase", "MaxCallDuration", 500);
    // A loaded machine, the sanitizer pass: compiling may take seconds.
    fInstance->GetConfig()->WriteInteger("scripting", "ScriptDatabase", "ConnectWait", 120000);
  }
};

// A call of the script that never ends is stopped at the limit and says so;
// the next call runs.
TEST_F(ScriptDatabaseLimitTest, ACallThatNeverEndsIsStoppedAtItsLimitAndTheNextOneRuns) {
  const std::string file = Write("loops.qxs",
      "procedure SearchItems(iSearchString: string; iPlaylist: IPlaylist); begin while True do ; end;\n"
      "function CreatePlaylistItem(iID: string): IPlaylistItem; begin Result := nil; end;\n"
      "begin end.");
  TRef<TScriptDatabase> database = CreateObject<TScriptDatabase>(Inst());
  database->SetFilename(file);
  // On the real clock the call needs no Timed around it, and an exception here fails the test.
  database->SetActiveSync();
  ASSERT_EQ(database->GetState(), dsConnected);
  // The second round shows that a stopped call leaves the script callable. The error string is new
  // in each round, so the first round's text cannot satisfy the second check.
  for (int i = 0; i < 2; ++i) {
    std::string error;
    try {
      database->SearchItems("x", {}, CreatePlaylist(Inst()));
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "SearchItems of the database script " + file + " did not end within 500 ms");
  }
  // Another procedure still answers after two stopped calls; the script's nil arrives as an empty
  // reference.
  EXPECT_FALSE(database->CreatePlaylistItem("1"));
  // This fixture keeps no list of databases to switch off in TearDown, so the test does it itself.
  database->SetActive(false);
}

}  // namespace
}  // namespace tessaron::test
