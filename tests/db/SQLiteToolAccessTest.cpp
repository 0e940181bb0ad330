// A library file that the program made or upgraded is open to the standard
// SQLite tools: Debian's sqlite3 program checks it, counts and changes its
// rows, and the program still lists titles and artists in its natural order
// (also of rows another program wrote).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "db/DBOldSchema.h"
#include "db/DBRoutesTestSupport.h"
#include "db/DBSchema.h"
#include "framework/SQLConnection.h"
#include "framework/sql/SQLiteText.h"
#include "interfaces/Lists.h"
#include "model/PlaylistItemFactory.h"

extern char** environ;

namespace tessaron {
namespace {

using test::TDBKind;
using test::TTestDatabase;

struct TToolRun {
  int fExit = -1;
  std::string fOutput;  // standard output and error
};

// Debian's sqlite3 program on a file, with the statements as its argument.
TToolRun RunSQLite3Program(const std::string& iFile, const std::string& iSQL) {
  test::TTempDir dir;
  const std::string output = dir / "out.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> args{"sqlite3", "-batch", iFile, iSQL};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  TToolRun run;
  const int started = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) {
    run.fOutput = "sqlite3 could not be started (the sqlite3 package)";
    return run;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.fExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(output);
  std::ostringstream text;
  text << in.rdbuf();
  run.fOutput = text.str();
  return run;
}

// Checks the file, inserts, changes, counts and deletes rows of every table
// with an index on titles or artists, as an administrator would.
constexpr const char* kAdministratorSession =
    "PRAGMA integrity_check;"
    "INSERT INTO items (title, artist, type) VALUES ('Track 10', 'Sqlite Tool', 'Music');"
    "UPDATE items SET title = 'track 3' WHERE title = 'Track 1';"
    "SELECT count(*) FROM items WHERE artist = 'Sqlite Tool';"
    "DELETE FROM items WHERE title = 'Nobody';"
    "PRAGMA integrity_check;";

class SQLiteToolAccessTest : public test::TDBRoutesTest {
 protected:
  std::string File() const {
    const std::string& d = fDatabase->Definition();
    const size_t open = d.find("Database=\"") + 10;
    return d.substr(open, d.find('"', open) - open);
  }

  void AddItem(const std::string& iTitle, const std::string& iArtist) {
    TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(TRef<IInstanceData>(Instance()), "Silence");
    item->SetTitle(iTitle);
    item->SetArtist(iArtist);
    item->SetDuration(10);
    Request("POST", "/items/", item->Save(0)->AsJSon(false, true));
  }

  // The titles of the whole library in the list's order, joined by ",".
  std::string Titles(const std::string& iSort) {
    TRef<IPersistentObject> list =
        Request("GET", "/items/", "", {"folder=unsorted", "limit=100", "count=0", "sort=" + iSort})->AsObject();
    TRef<IPersistentArray> items;
    if (!list->FindArray("Items", items)) return "no list";
    std::string titles;
    for (int i = 0; i < items->GetCount(); ++i)
      titles += (i ? "," : "") + items->GetItem(i)->AsObject()->FindString("Title", "");
    return titles;
  }

  void AddLibrary() {
    for (const auto& [title, artist] : std::vector<std::pair<std::string, std::string>>{
             {"Track 10", "band 10"}, {"Track 1", "Band 2"}, {"track 2", "Äbba"}, {"Éclair", "abba"},
             {"eclair", "Zed"}, {"Nobody", "x"}})
      AddItem(title, artist);
  }
};

TEST_P(SQLiteToolAccessTest, TheSQLite3ProgramChecksAndChangesACreatedLibrary) {
  AddLibrary();
  ASSERT_EQ(Titles("Title"), "eclair,Éclair,Nobody,Track 1,track 2,Track 10");
  const TToolRun run = RunSQLite3Program(File(), kAdministratorSession);
  EXPECT_EQ(run.fExit, 0) << run.fOutput;
  EXPECT_EQ(run.fOutput, "ok\n1\nok\n");
  // What the tool wrote is in the program's order after its next connect.
  fBackend = nullptr;
  EnsureSQLiteSearchIndex(*fDatabase->Connection(), 1000, {});
  EXPECT_EQ(Titles("Title"), "eclair,Éclair,track 2,track 3,Track 10,Track 10");
  // By artist: abba, Äbba, Band 2, band 10, Sqlite Tool, Zed.
  EXPECT_EQ(Titles("Artist"), "Éclair,track 2,track 3,Track 10,Track 10,eclair");
}

// The layout of the order indices before: in the program's collation, which
// no other SQLite knows.
void MakeFormerOrderIndices(TTestDatabase& iDatabase) {
  iDatabase.Exec("DROP TRIGGER temp.items_sortkey_insert");
  iDatabase.Exec("DROP TRIGGER temp.items_sortkey_update");
  iDatabase.Exec("DROP INDEX items_title_natural");
  iDatabase.Exec("DROP INDEX items_artist_natural");
  iDatabase.Exec("DROP INDEX items_storagefilename_nocase");
  iDatabase.Exec("ALTER TABLE items DROP COLUMN title_key");
  iDatabase.Exec("ALTER TABLE items DROP COLUMN artist_key");
  iDatabase.Exec("CREATE INDEX IF NOT EXISTS items_title_natural ON items (title COLLATE \"TessaronNatural\")");
  iDatabase.Exec("CREATE INDEX IF NOT EXISTS items_artist_natural ON items (artist COLLATE \"TessaronNatural\")");
}

TEST_P(SQLiteToolAccessTest, AFileOfTheFormerLayoutIsConvertedWhenTheProgramConnects) {
  AddLibrary();
  const std::string before = Titles("Title") + "|" + Titles("Artist");
  fBackend = nullptr;
  MakeFormerOrderIndices(*fDatabase);
  const TToolRun refused = RunSQLite3Program(File(), "PRAGMA integrity_check;");
  EXPECT_NE(refused.fOutput.find("no such collation sequence"), std::string::npos) << refused.fOutput;
  // Without the keys the program sorts as it did.
  EXPECT_EQ(Titles("Title") + "|" + Titles("Artist"), before);
  fBackend = nullptr;
  EXPECT_TRUE(EnsureSQLiteSearchIndex(*fDatabase->Connection(), 2, {}));
  EXPECT_EQ(Titles("Title") + "|" + Titles("Artist"), before);
  EXPECT_TRUE(DetectDBSearchSupport(*fDatabase->Connection(), TSQLDialect::SQLite).fSortKeys);
  const TToolRun run = RunSQLite3Program(File(), kAdministratorSession);
  EXPECT_EQ(run.fExit, 0) << run.fOutput;
  EXPECT_EQ(run.fOutput, "ok\n1\nok\n");
  // The title list walks the order index.
  TRef<ISQLResultSet> plan =
      fDatabase->Connection()
          ->PrepareStatement("EXPLAIN QUERY PLAN SELECT idx FROM items ORDER BY title_key, idx LIMIT 5")
          ->ExecuteQueryPrepared();
  std::string steps;
  while (plan->Next()) steps += plan->GetString(4) + ";";
  EXPECT_NE(steps.find("INDEX items_title_natural"), std::string::npos) << steps;
}

TEST_P(SQLiteToolAccessTest, TheProgramKeepsTheKeysOfWhatItWrites) {
  AddLibrary();
  fBackend = nullptr;
  // Written on a connection of the program without a request: the
  // connection's own triggers keep the keys.
  fDatabase->Exec("UPDATE items SET title = 'Track 9' WHERE title = 'Nobody'");
  fDatabase->Exec("INSERT INTO items (title, artist, type) VALUES ('Track 01', 'b', 'Music')");
  EXPECT_EQ(fDatabase->Scalar("SELECT count(*) FROM items WHERE title_key IS NOT tessaron_natural_key(title) OR "
                              "artist_key IS NOT tessaron_natural_key(artist)"),
            "0");
  EXPECT_EQ(Titles("Title"), "eclair,Éclair,Track 1,Track 01,track 2,Track 9,Track 10");
}

INSTANTIATE_TEST_SUITE_P(File, SQLiteToolAccessTest, ::testing::Values(test::TDBTestParam(TDBKind::SQLite)),
                         test::DBKindName);

// An upgraded file is open to the tools as well.
class SQLiteToolAccessUpgradeTest : public ::testing::Test {};

TEST_F(SQLiteToolAccessUpgradeTest, TheSQLite3ProgramChecksAndChangesAnUpgradedLibrary) {
  std::string reason;
  std::unique_ptr<TTestDatabase> database = TTestDatabase::Create(TDBKind::SQLite, reason, false);
  ASSERT_TRUE(database) << reason;
  RunSQLScript(*database->Connection(), test::kSchema4, false);
  // The file as the program at version 19 left it: its index script had
  // made the order indices in the collation.
  UpgradeDatabaseSchema(*database->Connection(), TSQLDialect::SQLite, 19);
  database->Exec("CREATE INDEX items_title_natural ON items (title COLLATE \"TessaronNatural\")");
  UpgradeDatabaseSchema(*database->Connection(), TSQLDialect::SQLite);
  const std::string& d = database->Definition();
  const size_t open = d.find("Database=\"") + 10;
  const std::string file = d.substr(open, d.find('"', open) - open);
  const TToolRun run = RunSQLite3Program(
      file, "PRAGMA integrity_check; INSERT INTO items (title) VALUES ('Nobody'); "
            "UPDATE items SET artist = 'Someone' WHERE title = 'Nobody'; SELECT count(*) FROM items;");
  EXPECT_EQ(run.fExit, 0) << run.fOutput;
  EXPECT_EQ(run.fOutput, "ok\n3\n");
}

TEST(NaturalSortKey, KeysCompareAsTheCollationDoes) {
  const std::vector<std::string> texts{"",       "a",         "A",      "Track 2", "track 10", "Track 10b",
                                       "Äpfel",  "apfel",     "Apfel",  "École",   "ecole",    "Zed",
                                       "Ωmega",  "\xff\xfe",  "1999",   "999",     "Straße",   "strasse"};
  TRef<ISQLConnection> connection = CreateSQLConnection("DriverID=SQLite;Database=:memory:");
  for (const std::string& a : texts)
    for (const std::string& b : texts) {
      TRef<ISQLPreparedStatement> s = connection->PrepareStatement(
          std::string("SELECT (:a COLLATE \"") + sql::kNaturalCollation + "\" < :b) - (:a COLLATE \"" +
          sql::kNaturalCollation + "\" > :b), tessaron_natural_key(:a) < tessaron_natural_key(:b)");
      s->SetStringByName("a", a);
      s->SetStringByName("b", b);
      TRef<ISQLResultSet> row = s->ExecuteQueryPrepared();
      ASSERT_TRUE(row->Next());
      const int collation = int(row->GetInt(1));
      const int keys = (sql::NaturalSortKey(a) < sql::NaturalSortKey(b)) - (sql::NaturalSortKey(a) > sql::NaturalSortKey(b));
      EXPECT_EQ(keys, collation) << a << " / " << b;
      EXPECT_EQ(row->GetInt(2) != 0, collation == 1) << a << " / " << b;
    }
}

}  // namespace
}  // namespace tessaron
