// The own database as an item source on a library file: searches that load
// in the background, items made from database IDs and written back, hour
// playlists, and the play log of the items the playout starts and stops.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/CrashReporter.h"
#include "db/OwnDatabaseTestSupport.h"
#include "db/PlayLog.h"
#include "db/SQLDBRouteHelpers.h"
#include "framework/StringsAdapter.h"
#include "framework/TimeHelpers.h"
#include "framework/VirtualClock.h"
#include "model/Playlist.h"

namespace tessaron::test {
namespace {

// Runs an own-database connection against a real library file that is made anew for each test,
// together with a test instance that supplies the logger, item classes and clock-driven time. The
// tests add songs through the connection, start searches or log plays, and then read the outcome
// back through the same connection. Searches and play log writes finish on other threads, so a
// test first waits for a state or message, with a time limit, and only then checks contents. Where
// a test needs the file locked, altered or opened with fewer rights, it uses a second connection
// to the same path.
class OwnDatabaseTest : public ::testing::Test {
 protected:
  // The file has to exist first: creating it answers the database ID, which the connection is
  // given along with the filename before SetActiveSync connects.
  void SetUp() override {
    fInstance = TRef<TOwnDBTestInstance>(new TOwnDBTestInstance());
    fInstance->Setup();
    fPath = (fDir.Path() / "library.qxdb").string();
    const std::string id = CreateLibraryFile(fPath);
    fDB = CreateObject<TDBConnectionLite>(Inst());
    fDB->SetFilename(fPath);
    fDB->SetDatabaseID(id);
    fDB->SetActiveSync();
  }
  // The connection goes before the instance, because the instance's TearDown clears the logger and
  // the factory, and a connection may still ask for the logger while it is taken apart.
  void TearDown() override {
    fDB = nullptr;
    fInstance->TearDown();
  }
  TRef<IInstanceData> Inst() { return TRef<IInstanceData>(fInstance); }

  // Adds a file item to the library and answers its ID.
  std::string AddSong(const std::string& iArtist, const std::string& iTitle) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(Inst(), "File");
    item->SetArtist(iArtist);
    item->SetTitle(iTitle);
    item->SetDuration(180);
    // The path lies below /srv/music, the location of the one storage that CreateLibraryFile sets
    // up.
    item->AsFile()->SetFilename("/srv/music/" + iTitle + ".mp3");
    // The item is new to the library, so soAddItem is needed. The ID is read from the returned
    // item, as the one passed in keeps its empty ID.
    return fDB->SavePlaylistItemEx(item, {soAddItem}, "")->GetDatabaseID();
  }
  // The play log rows of an item: "time|studio|playback ID|duration".
  std::vector<std::string> PlayLogOf(const std::string& iItemID) {
    TRef<IStrings> parameters(new TStringsAdapter());
    parameters->AddValue("item", iItemID);
    // Reads the rows through the request interface, so fDB must be connected whenever this helper
    // is called.
    TRef<IPersistentArray> rows = fDB->ProcessRequest("GET", "/playlistlog/", nullptr, parameters)->AsArray();
    std::vector<std::string> lines;
    for (int32_t i = 0; i < rows->GetCount(); ++i) {
      TRef<IPersistentObject> o = rows->GetItem(i)->AsObject();
      // A row without a duration gets -1, so a play that has started but not stopped ends in
      // "|-1".
      lines.push_back(o->FindString("Time", "") + "|" + o->FindString("Studio", "") + "|" +
                      o->FindString("PlaybackID", "") + "|" + FormatNumber(o->FindNumber("Duration", -1)));
    }
    return lines;
  }
  // std::to_string writes six decimals: 183.5 becomes "183.500000" and is cut to "183.5". For 180
  // the zeros go only as far as the point, which is then dropped too, so "180" keeps its own zero.
  static std::string FormatNumber(double iValue) {
    std::string text = std::to_string(iValue);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
  }

  // Declared first, so the clock scope is constructed before the other members and destroyed after
  // them.
  TVirtualClockScope fClock;
  TTempDir fDir;
  TRef<TOwnDBTestInstance> fInstance;
  std::string fPath;
  TRef<TDBConnectionLite> fDB;
};

TEST_F(OwnDatabaseTest, ASearchLoadsInBatchesOfTenAndEndsWithSearchDone) {
  std::vector<std::string> ids;
  // The numbers run from 100 to 124, all of three digits, so the titles have the same order as
  // text as they have by time of adding.
  for (int i = 0; i < 25; ++i) ids.push_back(AddSong("Searcher", "Song " + std::to_string(100 + i)));
  // A song by another artist, which would make the count 26 if the search did not filter.
  AddSong("Someone Else", "Other");
  auto result = CreateObject<TBatchNotingPlaylist>(Inst());
  TRef<IDatabaseSearchHandler> search =
      fDB->SearchItems("Searcher", TDatabaseSearchFields{dbsfArtist}, TRef<IPlaylist>(result));
  TDBMessageCollector done{Inst(), TRef<IObservable>(search)};
  ASSERT_TRUE(TDBMessageCollector::WaitUntil([&] { return !search->IsActive(); }));
  // The message arrives through the dispatch thread, so it is waited for separately from the
  // handler becoming inactive.
  ASSERT_TRUE(done.WaitFor("SEARCH_DONE"));
  // The playlist notes the size of each Append: 25 matches come as two full batches of ten and a
  // rest of five.
  EXPECT_EQ(result->Batches(), (std::vector<int32_t>{10, 10, 5}));
  ASSERT_EQ(result->GetCount(), 25);
  // In the order of the IDs the search found, each linked to the database.
  std::vector<std::string> found;
  for (int32_t i = 0; i < result->GetCount(); ++i) {
    EXPECT_EQ(result->GetItem(i)->GetDatabase(), fDB->GetUniqueID());
    found.push_back(result->GetItem(i)->GetDatabaseID());
  }
  EXPECT_EQ(found, ids);
}

TEST_F(OwnDatabaseTest, ASearchRunsApartFromTheThreadThatStartsIt) {
  // The songs must be in the library before the lock is taken below, since adding them writes to
  // the same file.
  for (int i = 0; i < 25; ++i) AddSong("Waiting", "Song " + std::to_string(i));
  // Another program writes to the library file: nobody reads it meanwhile.
  TRef<ISQLConnection> writer = TDBConnectionLite::CreateConnection(fPath, "FULL");
  // SQLite takes the lock at this statement and not at a first write, so the transaction needs
  // nothing between BEGIN and COMMIT.
  writer->PrepareStatement("BEGIN EXCLUSIVE")->ExecuteUpdatePrepared();
  auto result = CreateObject<TBatchNotingPlaylist>(Inst());
  TRef<IDatabaseSearchHandler> search =
      fDB->SearchItems("Waiting", TDatabaseSearchFields{dbsfArtist}, TRef<IPlaylist>(result));
  TDBMessageCollector done{Inst(), TRef<IObservable>(search)};
  // The caller has its handler while the search waits for the file.
  EXPECT_TRUE(search->IsActive());
  // This check cannot race with the search: no batch can arrive until the COMMIT below gives the
  // file free.
  EXPECT_EQ(result->GetCount(), 0);
  writer->PrepareStatement("COMMIT")->ExecuteUpdatePrepared();
  // Waiting is only possible after the COMMIT. Before it, the search would stay active until the
  // wait ran out.
  ASSERT_TRUE(TDBMessageCollector::WaitUntil([&] { return !search->IsActive(); }));
  ASSERT_TRUE(done.WaitFor("SEARCH_DONE"));
  EXPECT_EQ(result->GetCount(), 25);
}

TEST_F(OwnDatabaseTest, ASearchThatFailsSaysWhyWhenItEnds) {
  AddSong("Anyone", "Song");
  // The rename goes through a second connection, so fDB stays connected and the search starts
  // normally; the failure comes only when its query runs.
  TRef<ISQLConnection> writer = TDBConnectionLite::CreateConnection(fPath, "FULL");
  // The items table is gone: the search's query fails on the handler's thread.
  writer->PrepareStatement("ALTER TABLE items RENAME TO items_elsewhere")->ExecuteUpdatePrepared();
  auto result = CreateObject<TBatchNotingPlaylist>(Inst());
  TRef<IDatabaseSearchHandler> search =
      fDB->SearchItems("Anyone", TDatabaseSearchFields{dbsfArtist}, TRef<IPlaylist>(result));
  TDBMessageCollector done{Inst(), TRef<IObservable>(search)};
  ASSERT_TRUE(TDBMessageCollector::WaitUntil([&] { return !search->IsActive(); }));
  ASSERT_TRUE(done.WaitFor("SEARCH_DONE"));
  // Messages keeps every type received, so the checks look at the last one, whose first data value
  // carries the error text.
  std::vector<TRef<IBaseMessage>> messages = done.Messages();
  ASSERT_FALSE(messages.empty());
  ASSERT_GT(messages.back()->GetDataCount(), 0);
  // The error is expected to name the table the query missed. The full text is printed if it does
  // not.
  EXPECT_NE(messages.back()->GetData(0).AsString().find("items"), std::string::npos)
      << messages.back()->GetData(0).AsString();
  EXPECT_EQ(result->GetCount(), 0);
  // Gives the table its name back before TearDown releases the connection.
  writer->PrepareStatement("ALTER TABLE items_elsewhere RENAME TO items")->ExecuteUpdatePrepared();
}

TEST_F(OwnDatabaseTest, ASearchThatFindsNothingEndsAtOnce) {
  auto result = CreateObject<TBatchNotingPlaylist>(Inst());
  TRef<IDatabaseSearchHandler> search =
      fDB->SearchItems("nobody", TDatabaseSearchFields{dbsfArtist}, TRef<IPlaylist>(result));
  ASSERT_TRUE(TDBMessageCollector::WaitUntil([&] { return !search->IsActive(); }));
  EXPECT_EQ(result->GetCount(), 0);
  // No match means no Append at all, rather than one Append of an empty batch.
  EXPECT_TRUE(result->Batches().empty());
}

TEST_F(OwnDatabaseTest, ASearchCancelledByANewOneNeverFillsTheNewList) {
  // At ten entries a batch the old search would need six appends, which leaves plenty outstanding
  // when it is released.
  for (int i = 0; i < 60; ++i) AddSong("Old Search", "Old " + std::to_string(i));
  for (int i = 0; i < 3; ++i) AddSong("New Search", "New " + std::to_string(i));
  TRef<IPlaylist> list = CreatePlaylist(Inst());
  // Where the old search is interrupted depends on thread timing, so the sequence is repeated to
  // hit different moments.
  for (int round = 0; round < 5; ++round) {
    list->Clear();
    TRef<IDatabaseSearchHandler> search =
        fDB->SearchItems("Old Search", TDatabaseSearchFields{dbsfArtist}, list);
    // The browser starts the next search on the same list: the old one is
    // released (which stops it) and the list emptied.
    search = nullptr;
    // The release has to come first. A batch that the old search appended after this Clear would
    // stay in the list.
    list->Clear();
    search = fDB->SearchItems("New Search", TDatabaseSearchFields{dbsfArtist}, list);
    ASSERT_TRUE(TDBMessageCollector::WaitUntil([&] { return !search->IsActive(); }));
    // One late batch of the old search would show here as 13 entries instead of 3.
    ASSERT_EQ(list->GetCount(), 3);
    for (int32_t i = 0; i < list->GetCount(); ++i) EXPECT_EQ(list->GetItem(i)->GetArtist(), "New Search");
  }
}

TEST_F(OwnDatabaseTest, ItemsFromDatabaseIDsGoIntoAPlaylistAndChangesAreWrittenBack) {
  const std::string a = AddSong("Band", "First");
  const std::string b = AddSong("Band", "Second");
  TRef<IPlaylist> playlist = CreatePlaylist(Inst());
  // The first ID is used twice on purpose: the same database item may stand in a playlist more
  // than once.
  for (const std::string& id : {a, b, a}) playlist->Add(TRef<IInterface>(fDB->CreatePlaylistItem(id)));
  ASSERT_EQ(playlist->GetCount(), 3);
  EXPECT_EQ(playlist->GetItem(1)->GetTitle(), "Second");
  EXPECT_EQ(playlist->GetItem(1)->AsFile()->GetFilename(), "/srv/music/Second.mp3");
  EXPECT_EQ(playlist->GetItem(2)->GetDatabase(), "TessaronDB:" + fDB->GetDatabaseID());

  TRef<IPlaylistItem> item = playlist->GetItem(0);
  item->SetTitle("First (edit)");
  fDB->SavePlaylistItem(item);
  // Asks the database for the item again instead of looking at the edited object.
  EXPECT_EQ(fDB->CreatePlaylistItem(a)->GetTitle(), "First (edit)");

  // An item of no database is refused without soAddItem, added with it.
  TRef<IPlaylistItem> foreign = CreatePlaylistItemByClassID(Inst(), "File");
  foreign->SetTitle("Stranger");
  foreign->AsFile()->SetFilename("/srv/music/Stranger.mp3");
  // The exception is caught by hand because its text is checked too, which EXPECT_THROW does not
  // do. FAIL ends the test if nothing is thrown.
  try {
    fDB->SavePlaylistItem(foreign);
    FAIL() << "saved";
  } catch (const EInvalidItem& e) {
    EXPECT_STREQ(e.what(), "Invalid item.");
  }
  TRef<IPlaylistItem> stored = fDB->SavePlaylistItemEx(foreign, {soAddItem}, "");
  EXPECT_FALSE(stored->GetDatabaseID().empty());
  // Saving links only the returned item; the one passed in still belongs to no database.
  EXPECT_EQ(foreign->GetDatabaseID(), "");
  EXPECT_EQ(fDB->CreatePlaylistItem(stored->GetDatabaseID())->GetTitle(), "Stranger");

  // An ID that is not there.
  EXPECT_THROW(fDB->CreatePlaylistItem("999999"), EInvalidItem);
}

TEST_F(OwnDatabaseTest, HourPlaylistsAreSavedAndFetchedWithTheirItemsLinked) {
  const std::string a = AddSong("Band", "First");
  TRef<IPlaylist> hour = CreatePlaylist(Inst());
  hour->Add(TRef<IInterface>(fDB->CreatePlaylistItem(a)));
  const TDateTime slot = EncodeDateTime(2026, 1, 5, 17, 0, 0, 0);
  fDB->SavePlaylist(slot, 0, hour);
  // Any time within the hour finds its playlist: 17:20 leads to the one saved for 17:00.
  TRef<IPlaylist> fetched = fDB->GetPlaylist(EncodeDateTime(2026, 1, 5, 17, 20, 0, 0), 0);
  ASSERT_EQ(fetched->GetCount(), 1);
  EXPECT_EQ(fetched->GetItem(0)->GetDatabaseID(), a);
  EXPECT_EQ(fetched->GetItem(0)->GetDatabase(), fDB->GetUniqueID());
  EXPECT_EQ(fDB->GetPlaylistEx(slot, "1", 0)->GetBaseTime(), slot);
  // The current hour of the virtual clock (2026-01-05 12:00) has none.
  EXPECT_EQ(fDB->GetCurrentPlaylist(0)->GetCount(), 0);
}

TEST_F(OwnDatabaseTest, StartsAndStopsOfItsItemsBecomePlayLogRowsWithTheStartTime) {
  const std::string a = AddSong("Band", "First");
  TRef<IPlaylistItem> played = fDB->CreatePlaylistItem(a);
  TRef<IPlaylistItem> other = CreatePlaylistItemByClassID(Inst(), "File");
  // This item has the same ID but names another database. If only IDs were compared, its play
  // would appear as a second row for the item.
  other->SetDatabase("TessaronDB:another");
  other->SetDatabaseID(a);
  // Taken before the clock moves, so a row stamped with the time of writing would not match it.
  const std::string started = FormatISODateTime(false, fInstance->FakeNow());
  {
    // The database is busy while the item starts and time goes on: the row
    // still carries the start.
    TUpdateScope busy(*fDB);
    fInstance->GetLogger()->StartLog(played, 0, "playback-1");
    fInstance->GetLogger()->StartLog(other, 0, "playback-2");
    // The dispatch thread waits for the database meanwhile, so the clock
    // does not wait for it to settle.
    fClock->SetSettleTimeout(100);
    fClock->Advance(3000);
    fClock->SetSettleTimeout(10000);
  }
  // The stop comes after the busy scope has ended and completes the row of the same playback ID,
  // so one row holds both start time and duration.
  fInstance->GetLogger()->StopLog(played, 0, 183.5, "playback-1");
  fInstance->GetLogger()->StopLog(other, 0, 12, "playback-2");
  ASSERT_TRUE(TDBMessageCollector::WaitUntil([&] {
    // The rows are queried only once nothing is pending. The whole list is compared, so an extra
    // row from the other item would fail the test as well.
    return fDB->PlayLog().Pending() == 0 && PlayLogOf(a) == std::vector<std::string>{
                                                                  started + "|Studio A|playback-1|183.5"};
  })) << ::testing::PrintToString(PlayLogOf(a));
}

TEST_F(OwnDatabaseTest, TheFolderTreeIsListedFlatDepthFirstWithUnsortedLast) {
  auto folder = [&](const std::string& iName, const std::string& iParent) {
    TRef<IPersistentObject> doc = DBNewObject();
    doc->SetString("Name", iName);
    // A folder without a parent is sent with no Parent field, which puts it at the top level.
    if (!iParent.empty()) doc->SetString("Parent", iParent);
    return fDB->ProcessRequest("POST", "/folders/", doc, nullptr)->AsObject()->FindString("_id", "");
  };
  // The declarations are evaluated from left to right, so the ID of A is known when B is created
  // below it.
  const std::string a = folder("A", ""), b = folder("B", a), c = folder("C", "");
  TRef<IStrings> folders = fDB->GetFolders(true);
  ASSERT_EQ(folders->GetCount(), 4);
  // Each entry reads "ID=name" with its depth as data: B lies in A and has 1, the others 0. Three
  // folders were created; the fourth entry is the unsorted one.
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {a + "=A", 0}, {b + "=B", 1}, {c + "=C", 0}, {"unsorted=Unsorted", 0}};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(folders->GetItem(i), expected[size_t(i)].first);
    EXPECT_EQ(folders->GetData(i), expected[size_t(i)].second);
  }
}

TEST_F(OwnDatabaseTest, TheConfiguredStationAndUserLevelLimitApplyOnConnect) {
  // A station the library does not have: refused for good.
  auto other = CreateObject<TDBConnectionLite>(Inst());
  other->SetFilename(fPath);
  // File and database ID are right, so the station is the only thing that can be refused.
  other->SetDatabaseID(fDB->GetDatabaseID());
  other->SetStation("7");
  try {
    other->SetActiveSync();
    ADD_FAILURE() << "connected";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Invalid station ID: 7. Please check configuration.");
  }
  EXPECT_EQ(other->GetState(), dsDisconnected);

  // Limited to DJ, every request runs as DJ and items cannot be updated.
  TRef<IConfigValues> values = fDB->GetConfig();
  values->WriteString("LimitUserLevel", "DJ");
  auto limited = CreateObject<TDBConnectionLite>(Inst());
  // The configuration taken from fDB also tells where the library is, so this connection needs no
  // SetFilename.
  limited->SetConfig(values);
  limited->SetActiveSync();
  EXPECT_EQ(limited->GetUserLevel(), ulDJ);
  EXPECT_FALSE(limited->GetCapabilities().Contains(dcUpdateItem));
  // The limit takes away updating items but leaves reverse lookup available.
  EXPECT_TRUE(limited->GetCapabilities().Contains(dcReverseLookup));
  EXPECT_EQ(limited->GetConfig()->ReadString("LimitUserLevel", ""), "DJ");
  try {
    limited->SetConfigValue("anything", "1");
    ADD_FAILURE() << "written";
  } catch (const E403& e) {
    EXPECT_STREQ(e.what(), "You must be Administrator to perform this operation");
  }
}

TEST_F(OwnDatabaseTest, AStartSentAgainIsLoggedOnce) {
  const std::string a = AddSong("Band", "First");
  const std::string start = R"({"Item":")" + a +
                            R"(","Time":"2026-01-05T12:00:00","Studio":"Studio A","Station":"1","PlaybackID":"p1"})";
  // The answer of the first was lost on the way, so the writer sends it again.
  for (int i = 0; i < 2; ++i) fDB->ProcessRequest("POST", "/playlistlog/start", PersistentStorageFromJSON(start), {});
  // Two identical posts, playback ID included, leave one row. Its duration is -1 because no stop
  // was sent.
  EXPECT_EQ(PlayLogOf(a), (std::vector<std::string>{"2026-01-05T12:00:00|Studio A|p1|-1"}));
}

TEST_F(OwnDatabaseTest, NothingIsLoggedWithInternalLoggingDisabledOrForItemsThatAskNotToBe) {
  const std::string a = AddSong("Band", "First");
  TRef<IPlaylistItem> played = fDB->CreatePlaylistItem(a);
  TRef<IPlaylistItem> quiet = fDB->CreatePlaylistItem(a);
  quiet->SetOptions(TPlaylistItemOptions{pioNoLogging});
  // The one dispatch thread hands the logger's messages to the connection
  // before this later observer.
  TDBMessageCollector heard{Inst(), TRef<IObservable>(fInstance->GetLogger())};
  fDB->SetOptions(TDBOptions{dboDisableInternalLogging});
  fInstance->GetLogger()->StartLog(played, 0, "p1");
  // The option must stay set until this start has been handled; clearing it sooner could let p1
  // into the log.
  ASSERT_TRUE(heard.WaitFor("ITEM_START", 1));
  fDB->SetOptions({});
  fInstance->GetLogger()->StartLog(quiet, 0, "p2");
  fInstance->GetLogger()->StartLog(played, 0, "p3");
  // The count covers the whole test: p1 from before, then p2 and p3.
  ASSERT_TRUE(heard.WaitFor("ITEM_START", 3));
  ASSERT_TRUE(TDBMessageCollector::WaitUntil([&] { return fDB->PlayLog().Pending() == 0; }));
  const std::vector<std::string> rows = PlayLogOf(a);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("|p3|"), std::string::npos);
}

TEST_F(OwnDatabaseTest, APlayTheDatabaseRefusesIsLoggedAndInDebugModeReportedAsABug) {
  const std::string a = AddSong("Band", "First");
  // A read-only login may not log starts.
  TRef<IConfigValues> values = fDB->GetConfig();
  values->WriteString("LimitUserLevel", "ReadOnly");
  // Disconnected so that the limited connection deals with the starts below. It is connected again
  // at the end, because PlayLogOf reads through it.
  fDB->SetActive(false);
  auto limited = CreateObject<TDBConnectionLite>(Inst());
  limited->SetConfig(values);
  limited->SetActiveSync();
  ASSERT_EQ(limited->GetUserLevel(), ulReadOnly);
  TRef<IPlaylistItem> played = limited->CreatePlaylistItem(a);
  // The report file is a setting outside the instance, so the previous value is kept and put back
  // for later tests.
  const std::string previousReport = GetBugReportFile();
  const std::string report = fDir / "bugreport.txt";
  SetBugReportFile(report);
  const std::string error = "Error writing log entry into database Database: You must be Studio to perform this operation";
  // The pass without debug mode must come first, since the second leaves a report file behind that
  // would spoil the check for its absence.
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    fInstance->SetOptions(debug ? DefaultGlobalOptions + goDebugMode : DefaultGlobalOptions);
    fInstance->GetLogger()->StartLog(played, 0, debug ? "p2" : "p1");
    ASSERT_TRUE(TDBMessageCollector::WaitUntil([&] {
      std::vector<std::string> log = fInstance->SystemLog();
      // Both passes write to the same system log, so the error line is found once after the first
      // and twice after the second.
      return limited->PlayLog().Pending() == 0 && std::count(log.begin(), log.end(), error) == (debug ? 2 : 1);
    })) << ::testing::PrintToString(fInstance->SystemLog());
    EXPECT_EQ(std::filesystem::exists(report), debug);
  }
  EXPECT_NE(ReadFileBytes(report).find("You must be Studio to perform this operation"), std::string::npos);
  EXPECT_TRUE(fInstance->Logged("Bug report saved as " + report));
  SetBugReportFile(previousReport);
  // Nothing was written, and the connection stays up.
  EXPECT_EQ(limited->GetState(), dsConnected);
  limited->SetActive(false);
  fDB->SetActiveSync();
  EXPECT_TRUE(PlayLogOf(a).empty());
}

}  // namespace
}  // namespace tessaron::test
