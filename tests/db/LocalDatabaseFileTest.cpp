// The local database file as the playout meets it: connecting on the
// connect thread (on the virtual clock), the file's checks and their errors,
// retries with back-off, and the refusals that are final.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "db/OwnDatabaseTestSupport.h"
#include "framework/StringsAdapter.h"
#include "framework/VirtualClock.h"

namespace tessaron::test {
namespace {

// Runs a file-backed connection through its life in a temporary directory: a library file is made,
// a fresh connection is pointed at it and activated, and the outcome is read back. SetActive
// leaves the work to the connect thread, so those tests wait for messages or log lines and move
// the virtual clock; SetActiveSync connects in the caller and throws what went wrong. Results come
// from the connection itself, from the instance's system log, or from a second, raw SQLite
// connection to the same file. The instance has to be set up before a connection is created and
// torn down after the fixture has let go of it.
class LocalDatabaseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fInstance = TRef<TOwnDBTestInstance>(new TOwnDBTestInstance());
    fInstance->Setup();
  }
  // The connection was created with the instance, so the fixture's reference goes first; the
  // tests' own references ended with their bodies.
  void TearDown() override {
    fConnection = nullptr;
    fInstance->TearDown();
  }

  // Returns the connection inactive, so a test can still change settings or attach a collector. A
  // second call replaces the fixture's reference; the earlier connection then lives only as long
  // as the test holds it.
  TRef<TDBConnectionLite> NewConnection(const std::string& iFilename, const std::string& iDatabaseID) {
    fConnection = CreateObject<TDBConnectionLite>(TRef<IInstanceData>(fInstance));
    fConnection->SetFilename(iFilename);
    fConnection->SetDatabaseID(iDatabaseID);
    return fConnection;
  }
  std::string File(const std::string& iName) { return (fDir.Path() / iName).string(); }
  // Counts failed attempts by their log lines; a successful connect adds nothing. The search at
  // position 0 makes this a prefix test, so the reason after the colon does not matter.
  size_t Attempts() {
    size_t count = 0;
    for (const std::string& line : fInstance->SystemLog())
      if (line.rfind("Error connecting to Database: ", 0) == 0) ++count;
    return count;
  }

  // Declared first, so it is built before the instance and the connection and destroyed after
  // them: whatever they wait on sees virtual time throughout.
  TVirtualClockScope fClock;
  TTempDir fDir;
  TRef<TOwnDBTestInstance> fInstance;
  TRef<TDBConnectionLite> fConnection;
};

TEST_F(LocalDatabaseFileTest, AFixtureLibraryConnectsOnTheConnectThread) {
  const std::string id = CreateLibraryFile(File("library.qxdb"));
  auto db = NewConnection(File("library.qxdb"), id);
  // Attached before activation, otherwise the connect thread could send its message before anyone
  // listens.
  TDBMessageCollector messages{TRef<IInstanceData>(fInstance), TRef<IObservable>(db)};
  EXPECT_EQ(db->GetState(), dsDisconnected);
  db->SetActive(true);
  ASSERT_TRUE(messages.WaitFor("DATABASE_CONNECTED"));
  EXPECT_EQ(db->GetState(), dsConnected);
  EXPECT_TRUE(fInstance->Logged("Connecting to Database"));
  // Waited for instead of checked at once, so the test does not depend on whether the connect
  // thread logs before or after it sends the message.
  EXPECT_TRUE(fInstance->WaitLogged("Connected to Database"));
  EXPECT_EQ(db->GetStations()->GetCommaText(), "1=Default");
  EXPECT_EQ(db->GetUniqueID(), "TessaronDB:" + id);
  // A local file grants everything up to the configured limit.
  EXPECT_EQ(db->GetUserLevel(), ulAdmin);
  EXPECT_TRUE(db->GetCapabilities().Contains(dcUpdateItem));

  db->SetActive(false);
  ASSERT_TRUE(messages.WaitFor("DATABASE_DISCONNECTED"));
  EXPECT_EQ(db->GetState(), dsDisconnected);
  // Once disconnected, even a read that carries a default value throws instead of returning that
  // default.
  EXPECT_THROW(db->GetConfigValue("dbid", ""), EMessage);
}

// A station's library made by the schema scripts alone has no substring
// search index: connecting makes it, and the file stays a schema-20 file.
TEST_F(LocalDatabaseFileTest, ALibraryWithoutTheSearchIndexGetsItAtConnect) {
  const std::string path = File("station.qxdb");
  const std::string id = CreateLibraryFile(path);
  // Lists the schema as type:name, without SQLite's own objects and without anything whose name
  // starts with items_search, which also covers the tables FTS5 keeps beside its index. What is
  // left must be identical before and after connecting.
  auto tables = [&] {
    TRef<ISQLConnection> raw = TDBConnectionLite::CreateConnection(path, "");
    TRef<ISQLResultSet> rows = raw->PrepareStatement(
                                      "SELECT type || ':' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                                      "AND name NOT LIKE 'items_search%' ORDER BY name")
                                   ->ExecuteQueryPrepared();
    std::string text;
    while (rows->Next()) text += rows->GetString(1) + " ";
    return text;
  };
  {
    // The inner block closes this raw connection and its statements before the connection under
    // test opens the file.
    TRef<ISQLConnection> raw = TDBConnectionLite::CreateConnection(path, "");
    // The triggers go together with the table, so the inserts below reach items alone and leave 25
    // rows that no index knows.
    for (const char* sql : {"DROP TRIGGER items_search_insert", "DROP TRIGGER items_search_delete",
                            "DROP TRIGGER items_search_update", "DROP TABLE items_search"})
      raw->PrepareStatement(sql)->ExecuteUpdatePrepared();
    TRef<ISQLPreparedStatement> insert =
        raw->PrepareStatement("INSERT INTO items (title, artist, type) VALUES (:title, :artist, 'Music')");
    for (int i = 1; i <= 25; ++i) {
      insert->SetStringByName("title", "Song " + std::to_string(i));
      // Rows 5, 10, 15, 20 and 25 get this artist, which gives the 5 hits expected below.
      insert->SetStringByName("artist", i % 5 == 0 ? "The Beatles" : "Other Band");
      insert->ExecuteUpdatePrepared();
    }
  }
  const std::string before = tables();
  auto db = NewConnection(path, id);
  db->SetActiveSync();
  auto found = [&](const std::string& iTerm, const std::string& iFields) {
    TRef<IStrings> parameters(new TStringsAdapter());
    parameters->AddValue("term", iTerm);
    parameters->AddValue("fields", iFields);
    TRef<IPersistentStorage> result = db->ProcessRequest("GET", "/search", nullptr, parameters);
    return result->GetType() == ptArray ? result->AsArray()->GetCount() : -1;
  };
  // Matches inside the word and regardless of case: "beat" is found in "The Beatles".
  EXPECT_EQ(found("beat", "Artist"), 5);
  // Song 1 itself and Song 10 to Song 19 contain the term: 1 + 10 = 11.
  EXPECT_EQ(found("Song 1", "Title"), 11);
  EXPECT_TRUE(fInstance->Logged("Building the search index of Database (25 items)"));
  EXPECT_TRUE(fInstance->Logged("The search index of Database is built."));
  // The triggers keep it in step with items saved from now on.
  TRef<IPlaylistItem> song = CreatePlaylistItemByClassID(TRef<IInstanceData>(fInstance), "File");
  song->SetTitle("Yesterday");
  song->SetArtist("The Beatles");
  song->AsFile()->SetFilename("http://radio.example/yesterday.mp3");
  db->SavePlaylistItemEx(song, {soAddItem}, "");
  EXPECT_EQ(found("beat", "Artist"), 6);
  db->SetActive(false);
  // Nothing but the index was added; the next connect finds it complete.
  EXPECT_EQ(tables(), before);
  NewConnection(path, id)->SetActiveSync();
  const std::vector<std::string> log = fInstance->SystemLog();
  // The log spans both connects, so a count of one shows that the second connect did not build
  // again.
  EXPECT_EQ(std::count(log.begin(), log.end(), "The search index of Database is built."), 1);
}

// A library file of an older program holds a search index of artists and
// titles only: connecting builds the current one (comments, external IDs,
// attribute values, the order indices); the items stay as they were.
TEST_F(LocalDatabaseFileTest, AnOlderSearchIndexIsRebuiltInTheCurrentLayout) {
  const std::string path = File("older.qxdb");
  const std::string id = CreateLibraryFile(path);
  {
    TRef<ISQLConnection> raw = TDBConnectionLite::CreateConnection(path, "");
    // The order matters: the current index is taken away, the old layout is put in its place, and
    // only then are the items inserted. The old trigger therefore indexes their artist and title
    // but not the comment, and the attribute value is in no index at all. The attribute belongs to
    // item 2, which is Song 10.
    for (const char* sql :
         {"DROP TRIGGER items_search_insert", "DROP TRIGGER items_search_delete", "DROP TRIGGER items_search_update",
          "DROP TRIGGER items_attribute_search_insert", "DROP TRIGGER items_attribute_search_delete",
          "DROP TRIGGER items_attribute_search_update", "DROP TABLE items_search", "DROP TABLE items_attribute_search",
          "DROP INDEX items_title_natural", "DROP INDEX items_artist_natural", "DROP INDEX items_duration",
          "CREATE VIRTUAL TABLE items_search USING fts5(artist, title, content='items', content_rowid='idx', "
          "tokenize='trigram', detail=none, columnsize=0)",
          "CREATE TRIGGER items_search_insert AFTER INSERT ON items BEGIN INSERT INTO items_search (rowid, artist, "
          "title) VALUES (new.idx, new.artist, new.title); END",
          "INSERT INTO items (title, artist, comment, type) VALUES ('Song 2', 'Band', 'Recorded in Köln', 'Music')",
          "INSERT INTO items (title, artist, comment, type) VALUES ('Song 10', 'Band', 'Live', 'Music')",
          "INSERT INTO item_attributes (item, name, value) VALUES (2, 'Mood', 'Melancholic')"})
      raw->PrepareStatement(sql)->ExecuteUpdatePrepared();
  }
  auto db = NewConnection(path, id);
  db->SetActiveSync();
  EXPECT_TRUE(fInstance->Logged("The search index of Database is built."));
  auto titles = [&](const std::string& iTerm, const std::string& iFields) {
    TRef<IStrings> parameters(new TStringsAdapter());
    parameters->AddValue("term", iTerm);
    parameters->AddValue("fields", iFields);
    // With a limit the answer is an object with an Items array; the search without one in the test
    // above returns a bare array.
    parameters->AddValue("limit", "10");
    TRef<IPersistentArray> items;
    std::string text;
    if (db->ProcessRequest("GET", "/search", nullptr, parameters)->AsObject()->FindArray("Items", items))
      for (int32_t i = 0; i < items->GetCount(); ++i) text += items->GetItem(i)->AsObject()->FindString("Title", "") + ",";
    return text;
  };
  // The umlaut is matched across case too, so folding is not limited to ASCII letters.
  EXPECT_EQ(titles("KÖLN", "Comment"), "Song 2,");
  EXPECT_EQ(titles("melan", "AllAttributes"), "Song 10,");
  // Song 2 comes before Song 10; plain text order would put them the other way round.
  EXPECT_EQ(titles("song", "Title"), "Song 2,Song 10,");
  db->SetActive(false);
  TRef<ISQLConnection> raw = TDBConnectionLite::CreateConnection(path, "");
  EXPECT_EQ(CurrentSQLiteSearchParts(*raw).size(), 12u);
  // False means there was nothing to build: the connect above left the index complete.
  EXPECT_FALSE(EnsureSQLiteSearchIndex(*raw, 10, {}));
  TRef<ISQLResultSet> rows = raw->PrepareStatement("SELECT COUNT(*) FROM items")->ExecuteQueryPrepared();
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->GetInt(1), 2);
}

// The index of a large library is filled in batches, each reported.
TEST_F(LocalDatabaseFileTest, TheSearchIndexIsFilledInBatchesWithItsProgress) {
  const std::string path = File("large.qxdb");
  CreateLibraryFile(path);
  TRef<ISQLConnection> raw = TDBConnectionLite::CreateConnection(path, "");
  // A freshly made library already has the full index, so this first call does nothing.
  EXPECT_FALSE(EnsureSQLiteSearchIndex(*raw, 10, {}));
  // One missing trigger is enough for the index to count as incomplete, and all 25 rows are then
  // filled again, not just the missing part restored.
  raw->PrepareStatement("DROP TRIGGER items_search_update")->ExecuteUpdatePrepared();
  TRef<ISQLPreparedStatement> insert =
      raw->PrepareStatement("INSERT INTO items (title, artist) VALUES (:title, 'Somebody')");
  for (int i = 1; i <= 25; ++i) {
    insert->SetStringByName("title", "Track " + std::to_string(i));
    insert->ExecuteUpdatePrepared();
  }
  std::vector<std::string> progress;
  EXPECT_TRUE(EnsureSQLiteSearchIndex(*raw, 10, [&](int64_t iDone, int64_t iTotal) {
    progress.push_back(std::to_string(iDone) + "/" + std::to_string(iTotal));
  }));
  // With a batch size of 10 the 25 rows take two full batches and a last one of 5; the figures are
  // running totals.
  EXPECT_EQ(progress, (std::vector<std::string>{"10/25", "20/25", "25/25"}));
  // The term is quoted as an FTS5 string and is three characters long, the shortest a trigram
  // index can match. Each title contains it, in "Track".
  TRef<ISQLResultSet> rows =
      raw->PrepareStatement("SELECT COUNT(*) FROM items_search WHERE items_search MATCH '\"ack\"'")
          ->ExecuteQueryPrepared();
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->GetInt(1), 25);
  rows = raw->PrepareStatement("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'items_search_%' AND type='trigger'")
             ->ExecuteQueryPrepared();
  ASSERT_TRUE(rows->Next());
  EXPECT_EQ(rows->GetInt(1), 3);
}

TEST_F(LocalDatabaseFileTest, AWrongDatabaseIDDisconnectsForGood) {
  const std::string id = CreateLibraryFile(File("library.qxdb"));
  auto db = NewConnection(File("library.qxdb"), "0123456789abcdef0123456789abcdef");
  db->SetActive(true);
  // Both conditions are waited for together, since the log line and the change of state need not
  // become visible at the same moment.
  ASSERT_TRUE(TDBMessageCollector::WaitUntil([&] { return Attempts() == 1 && db->GetState() == dsDisconnected; }));
  EXPECT_TRUE(fInstance->Logged("Error connecting to Database: Database ID does not match. Expected: "
                                "0123456789abcdef0123456789abcdef. Found: " +
                                id));
  // Minutes later the connect thread has not tried again.
  fClock->Advance(5 * 60 * 1000);
  // A retried error would have come round after 5, 15 and 35 seconds, well within these five
  // minutes.
  EXPECT_EQ(Attempts(), 1u);
  EXPECT_EQ(db->GetState(), dsDisconnected);
  // The background refusal leaves its text in the log only; a failed synchronous connect keeps it
  // here as well.
  EXPECT_EQ(db->GetErrorMessage(), "");
}

TEST_F(LocalDatabaseFileTest, AMissingFileIsRetriedWithBackoffUntilItAppears) {
  const std::string path = File("later.qxdb");
  auto db = NewConnection(path, "");
  db->SetActive(true);
  ASSERT_TRUE(TDBMessageCollector::WaitUntil([&] { return Attempts() == 1; }))
      << ::testing::PrintToString(fInstance->SystemLog());
  EXPECT_TRUE(fInstance->Logged("Error connecting to Database: File not found."));
  // Between attempts the state stays at connecting, unlike after the wrong database ID, which ends
  // in disconnected.
  EXPECT_EQ(db->GetState(), dsConnecting);
  // Waits of 5, 10 and 20 seconds between the attempts.
  for (auto [advance, attempts] : std::vector<std::pair<uint64_t, size_t>>{
           {4999, 1}, {1, 2}, {9999, 2}, {1, 3}, {19999, 3}, {1, 4}}) {
    // Each wait is tested from both sides: after 4999 ms there is still one attempt, and 1 ms more
    // brings the second. The attempts thus fall at 5000, 15000 and 35000 ms. The count is read
    // without waiting, so this relies on Advance returning only when the woken thread has made its
    // attempt.
    fClock->Advance(advance);
    EXPECT_EQ(Attempts(), attempts) << "after " << advance << " ms more";
  }
  // The file is made (with an empty database ID it must have none).
  CreateLibraryFile(path);
  TRef<ISQLConnection> file = TDBConnectionLite::CreateConnection(path, "");
  file->PrepareStatement("DELETE FROM config WHERE name='dbid'")->ExecuteUpdatePrepared();
  // Closes the raw connection before the clock lets the next attempt open the file.
  file = nullptr;
  TDBMessageCollector messages{TRef<IInstanceData>(fInstance), TRef<IObservable>(db)};
  // The wait doubles once more after 20 seconds, so the next attempt is due at 40.
  fClock->Advance(40000);
  ASSERT_TRUE(messages.WaitFor("DATABASE_CONNECTED"));
  EXPECT_EQ(db->GetState(), dsConnected);
}

// What a synchronous connect raises for files that are no library of ours.
struct TBadFileCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* Name;
  // The name inside the temporary directory; its extension is part of the case, since one file is
  // refused for that alone.
  const char* File;
  // Makes the file (nothing: it is missing).
  void (*Make)(const std::string& iPath);
  const char* Message;  // the error; "*" for any SQLite error
};

// Long enough to be read as a file header, but not the one SQLite expects.
void MakeJunk(const std::string& iPath) { WriteFileBytes(iPath, std::string(4096, 'x')); }
void MakeSchema19(const std::string& iPath) { CreateLibraryFile(iPath, 19); }
void MakeSchema21(const std::string& iPath) { CreateLibraryFile(iPath, 21); }
// Needed as a function of its own because a pointer to CreateLibraryFile would not carry its
// default arguments.
void MakeLibrary(const std::string& iPath) { CreateLibraryFile(iPath); }

class LocalDatabaseFileErrorTest : public LocalDatabaseFileTest,
                                   public ::testing::WithParamInterface<TBadFileCase> {};

TEST_P(LocalDatabaseFileErrorTest, AreRefusedWithTheirMessage) {
  const TBadFileCase& c = GetParam();
  const std::string path = File(c.File);
  if (c.Make) c.Make(path);
  auto db = NewConnection(path, "");
  std::string message;
  // If nothing is thrown the message stays empty, which fails both comparisons below.
  try {
    db->SetActiveSync();
  } catch (const std::exception& e) {
    message = e.what();
  }
  if (std::string(c.Message) == "*")
    EXPECT_FALSE(message.empty());
  else
    EXPECT_EQ(message, c.Message);
  EXPECT_EQ(db->GetErrorMessage(), message);
  EXPECT_EQ(db->GetState(), dsDisconnected);
  EXPECT_FALSE(db->GetActive());
  // Nothing made a file where there was none.
  if (!c.Make) {
    // SQLite creates a missing file on opening by default, so the check for existence has to come
    // before the open.
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// The cases differ in one thing each: OlderFormat is a valid library under another extension, and
// the two schema cases lie just below and just above the required 20, with different advice in the
// message.
INSTANTIATE_TEST_SUITE_P(
    Files, LocalDatabaseFileErrorTest,
    ::testing::Values(
        TBadFileCase{"Missing", "missing.qxdb", nullptr, "File not found."},
        TBadFileCase{"NotADatabase", "junk.qxdb", &MakeJunk, "*"},
        TBadFileCase{"OlderFormat", "library.db", &MakeLibrary,
                     "This does not seem to be a Unicode database file. Please perform a Unicode conversion from "
                     "the database connection properties dialog."},
        TBadFileCase{"Schema19", "old.qxdb", &MakeSchema19,
                     "Invalid schema version (found 19, need 20). Please upgrade your database."},
        TBadFileCase{"Schema21", "new.qxdb", &MakeSchema21,
                     "Invalid schema version (found 21, need 20). Please upgrade the Vantor PELLADO software on this "
                     "computer."}),
    [](const ::testing::TestParamInfo<TBadFileCase>& i) { return std::string(i.param.Name); });

TEST_F(LocalDatabaseFileTest, AnExtensionInCapitalsIsAcceptedAndTheSettingsTravelAsConfigValues) {
  const std::string id = CreateLibraryFile(File("LIBRARY.QXDB"));
  auto db = NewConnection(File("LIBRARY.QXDB"), id);
  db->SetSynchronousMode("NORMAL");
  db->SetActiveSync();
  EXPECT_EQ(db->GetState(), dsConnected);
  EXPECT_TRUE(db->GetActive());
  // Already active: nothing happens.
  db->SetActiveSync();
  TRef<IConfigValues> values = db->GetConfig();
  EXPECT_EQ(values->ReadString("Filename", ""), File("LIBRARY.QXDB"));
  EXPECT_EQ(values->ReadString("Synchronous", ""), "NORMAL");
  EXPECT_EQ(values->ReadString("DatabaseID", ""), id);
  // Never set in this test, so this is the value a new connection starts with.
  EXPECT_EQ(values->ReadString("Station", ""), "1");
  EXPECT_TRUE(values->ReadOnOff("DatabaseButtonInPlayoutWindow", false));
  // Settings that do not apply to a local file are left out altogether, not written as empty
  // values.
  EXPECT_EQ(values->IndexOfName("User"), -1);
  EXPECT_EQ(values->IndexOfName("PlaylistCacheHours"), -1);

  // Created without NewConnection, so the values asserted below can only have come from SetConfig.
  auto copy = CreateObject<TDBConnectionLite>(TRef<IInstanceData>(fInstance));
  copy->SetConfig(values);
  EXPECT_EQ(copy->GetFilename(), File("LIBRARY.QXDB"));
  EXPECT_EQ(copy->GetSynchronousMode(), "NORMAL");
  EXPECT_EQ(copy->GetDatabaseID(), id);
}

TEST_F(LocalDatabaseFileTest, ADisabledDatabaseRefusesToConnect) {
  // The file is never made. The message expected below is about the disabled connection and not
  // about a missing file, so that check comes first.
  auto db = NewConnection(File("library.qxdb"), "");
  db->SetEnabled(false);
  db->SetActive(true);
  // The background way refuses quietly, while the synchronous one throws.
  EXPECT_EQ(db->GetState(), dsDisconnected);
  try {
    db->SetActiveSync();
    FAIL() << "connected";
  } catch (const EMessage& e) {
    EXPECT_STREQ(e.what(), "Cannot connect to database because connection is disabled.");
  }
  EXPECT_EQ(db->GetState(), dsDisconnected);
  // Operations refuse at once; a reverse lookup answers nothing.
  EXPECT_THROW(db->GetPlaylist(46027.5, 0), EMessage);
  EXPECT_FALSE(db->ReverseLookup("/music/a.mp3"));
  // The list of sub-playlists is answered without a connection.
  EXPECT_EQ(db->GetSubPlaylists()->GetCount(), 65);
}

}  // namespace
}  // namespace tessaron::test
