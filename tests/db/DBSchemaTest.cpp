// A new database, the schema version check and the stored scripts.
#include <gtest/gtest.h>

#include "db/DBSchema.h"
#include "db/DBTestSupport.h"
#include "db/DBTypes.h"
#include "framework/PersistentStorage.h"
#include "framework/TextHelpers.h"
#include "support/TestSupport.h"

namespace tessaron {
namespace {

using test::TDBTest;

// Checks what a newly created database holds, how a backend refuses a foreign schema version, and
// what the stored SQL scripts say. The parameterised cases work on the database in fDatabase,
// through direct SQL, a request or a second backend, and branch on its Kind where SQLite and
// PostgreSQL differ. The plain cases at the end need no database: they read scripts by name, split
// them into statements or search their text, and compare the results with literal expectations. A
// change to the schema, its version or the role grants therefore has to be made here too.
class DBSchemaTest : public TDBTest {};

TEST_P(DBSchemaTest, NewDatabaseHoldsTheDefaultStationAndItsIdentity) {
  EXPECT_EQ(fDatabase->Scalar("SELECT COUNT(*) FROM stations"), "1");
  EXPECT_EQ(fDatabase->Scalar("SELECT idx FROM stations WHERE name='Default'"), "1");
  EXPECT_EQ(fDatabase->Scalar("SELECT value FROM config WHERE name='schemaversion'"), "20");
  const std::string id = fDatabase->Scalar("SELECT value FROM config WHERE name='dbid'");
  // The length comes first because an empty string would pass the character check below.
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
  // The two rows are the ones read above, schemaversion and dbid, so another default setting in a
  // new database changes this number.
  EXPECT_EQ(fDatabase->Scalar("SELECT COUNT(*) FROM config"), "2");
  for (const char* table : {"folders", "folder_config", "storages", "items", "item_folders", "item_attributes",
                            "item_cuemarkers", "item_cuedata", "item_containercontent", "item_icons",
                            "item_restrictions", "artistgroups", "playlist", "playlist_attributes", "subplaylists",
                            "templates", "template_assignment", "playlistlog"})
    EXPECT_EQ(fDatabase->Scalar(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
}

TEST_P(DBSchemaTest, IndexScriptRunsAgainWithoutChangeOrFailure) {
  // A row is stored before the script runs again, so that a statement that empties or remakes the
  // table shows in the last count.
  fDatabase->Exec("INSERT INTO items (title, artist) VALUES ('Blue Monday', 'New Order')");
  // The query runs at each call, giving separate counts before and after. On SQLite it takes in
  // tables and triggers as well, on PostgreSQL the indices of the public schema only.
  const auto indexCount = [&] {
    return fDatabase->Kind() == test::TDBKind::SQLite
               ? fDatabase->Scalar("SELECT COUNT(*) FROM sqlite_master WHERE type IN ('index', 'trigger', 'table')")
               : fDatabase->Scalar("SELECT COUNT(*) FROM pg_indexes WHERE schemaname='public'");
  };
  const std::string before = indexCount();
  for (const std::string& statement : SplitSQLScript(ReadDBSchemaScript("SQL_INDICES")))
    EXPECT_NO_THROW(fDatabase->Connection()->PrepareStatement(statement)->ExecuteUpdatePrepared()) << statement;
  EXPECT_EQ(indexCount(), before);
  EXPECT_EQ(fDatabase->Scalar("SELECT COUNT(*) FROM items"), "1");
}

TEST_P(DBSchemaTest, TheFourteenNamedIndicesExist) {
  for (const char* name : {"items_externalid", "items_artist", "items_title", "items_storagefilename",
                           "item_folders_folder", "item_attributes_itemname", "item_attributes_namevalue",
                           "item_containercontent_subitem", "artistgroups_idx", "playlist_stationitemslot",
                           "playlistlog_station", "playlistlog_item", "item_restrictions_not_before",
                           "item_restrictions_not_after"}) {
    const std::string sql = fDatabase->Kind() == test::TDBKind::SQLite
                                ? std::string("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='") +
                                      name + "'"
                                : std::string("SELECT COUNT(*) FROM pg_indexes WHERE indexname='") + name + "'";
    EXPECT_EQ(fDatabase->Scalar(sql), "1") << name;
  }
}

TEST_P(DBSchemaTest, NewDatabaseAnswersSchemaVersion20) {
  // The quotes belong to the expected JSON: the version is answered as a string, not as the number
  // 20.
  EXPECT_EQ(RequestJSON("GET", "/config/schemaversion"), "\"20\"");
}

struct TVersionCase {
  const char* fStored;  // nullptr: no entry
  const char* fMessage;
};

class DBSchemaVersionTest : public TDBTest {};

TEST_P(DBSchemaVersionTest, OtherVersionsAreRefusedWithTheirReason) {
  // A version below 20 asks for a newer database, one above it for newer software. "twenty" counts
  // as 0 and so gets the first advice. The case without an entry must stay last: it deletes the
  // row, and an UPDATE after it would change nothing.
  const TVersionCase cases[] = {
      {"19", "Invalid schema version (found 19, need 20). Please upgrade your database."},
      {"21", "Invalid schema version (found 21, need 20). Please upgrade the Vantor PELLADO software on this computer."},
      {"twenty", "Invalid schema version (found 0, need 20). Please upgrade your database."},
      {nullptr, "Unable to retrieve schema version"},
  };
  for (const TVersionCase& c : cases) {
    if (c.fStored)
      fDatabase->Exec(std::string("UPDATE config SET value='") + c.fStored + "' WHERE name='schemaversion'");
    else
      fDatabase->Exec("DELETE FROM config WHERE name='schemaversion'");
    try {
      // Creating the backend is what runs the version check, on the connection the fixture already
      // has open. If it returns, the line after it records the failure and the loop goes on.
      CreateSQLDBBackend(TRef<IInstanceData>(fInstance), fDatabase->Connection(), {});
      ADD_FAILURE() << "opened at " << (c.fStored ? c.fStored : "no version");
    } catch (const EMessage& e) {
      EXPECT_EQ(std::string(e.what()), c.fMessage);
    }
  }
}

// A folder setting is one per folder, station and name; on a server also
// the setting of all stations (no station), on every server version the
// creation script runs on.
TEST_P(DBSchemaTest, AFolderSettingIsKeptOnce) {
  // The first folder of an empty table gets idx 1, which the settings below refer to.
  fDatabase->Exec("INSERT INTO folders (name) VALUES ('Rock')");
  fDatabase->Exec("INSERT INTO folder_config (folder, station, name, value) VALUES (1, NULL, 'Color', 'red')");
  fDatabase->Exec("INSERT INTO folder_config (folder, station, name, value) VALUES (1, 1, 'Color', 'blue')");
  // Only the value differs from the row before, so folder, station and name alone must cause the
  // refusal.
  EXPECT_THROW(fDatabase->Exec("INSERT INTO folder_config (folder, station, name, value) VALUES (1, 1, 'Color', 'x')"),
               ESQLError);
  // In a plain unique constraint NULLs count as different, so a second setting without a station
  // needs a rule of its own. It is expected on the server only.
  if (fDatabase->Kind() == test::TDBKind::PostgreSQL) {
    EXPECT_THROW(
        fDatabase->Exec("INSERT INTO folder_config (folder, station, name, value) VALUES (1, NULL, 'Color', 'x')"),
        ESQLError);
  }
}

// A parameterised suite runs only once it is instantiated, so each fixture class needs its own
// line here.
TESSARON_DB_TEST_SUITE(DBSchemaTest);
TESSARON_DB_TEST_SUITE(DBSchemaVersionTest);

TEST(DBSchemaScripts, StatementsSplitAtSemicolonsAndTriggersKeepTheirBody) {
  const std::vector<std::string> statements =
      SplitSQLScript("CREATE TABLE a (x INT) ;\r\n\r\n  ;CREATE TRIGGER t AFTER INSERT ON a BEGIN\n"
                     "  DELETE FROM b; INSERT INTO b VALUES (1);\nEND;\nSELECT 1;"
                     "DO $$ BEGIN DROP TRIGGER IF EXISTS u ON a; CREATE TRIGGER u AFTER INSERT ON a "
                     "FOR EACH STATEMENT EXECUTE FUNCTION f(); END $$;SELECT 2");
  // Five remain because the blank statement between two semicolons is dropped. The assertion ends
  // the test before the indexing below could run past the vector.
  ASSERT_EQ(statements.size(), 5u);
  EXPECT_EQ(statements[0], "CREATE TABLE a (x INT)");
  // Each line break becomes one space and the indentation stays, hence three spaces after BEGIN.
  EXPECT_EQ(statements[1], "CREATE TRIGGER t AFTER INSERT ON a BEGIN   DELETE FROM b; INSERT INTO b VALUES (1); END");
  EXPECT_EQ(statements[2], "SELECT 1");
  // A dollar-quoted body is one statement's, whatever it holds.
  EXPECT_EQ(statements[3],
            "DO $$ BEGIN DROP TRIGGER IF EXISTS u ON a; CREATE TRIGGER u AFTER INSERT ON a FOR EACH STATEMENT "
            "EXECUTE FUNCTION f(); END $$");
  // The last statement counts even without a closing semicolon.
  EXPECT_EQ(statements[4], "SELECT 2");
}

// The server dialect that cannot run here: its texts are checked.
TEST(DBSchemaScripts, MicrosoftSQLServerScriptCreatesTheTwentyTablesInOrder) {
  const std::vector<std::string> statements = SplitSQLScript(ReadDBSchemaScript("SQL_SCHEMA_PRO_MSSQL"));
  const char* tables[] = {"config", "stations", "folders", "folder_config", "storages", "items", "item_folders",
                          "item_attributes", "item_cuemarkers", "item_cuedata", "item_containercontent", "item_icons",
                          "item_restrictions", "artistgroups", "playlist", "playlist_attributes", "subplaylists",
                          "templates", "template_assignment", "playlistlog"};
  // One statement for each table plus the INSERT of the default station makes 21.
  ASSERT_EQ(statements.size(), std::size(tables) + 1);
  // Searching backwards from position 0 can match only at the start, so statement i must create
  // table i.
  for (size_t i = 0; i < std::size(tables); ++i)
    EXPECT_EQ(statements[i].rfind(std::string("CREATE TABLE ") + tables[i] + " (", 0), 0u) << statements[i];
  EXPECT_EQ(statements.back(), "INSERT INTO stations (name) VALUES ('Default')");
  // AUTOINCREMENT is SQLite's word and SERIAL is PostgreSQL's; SQL Server numbers its rows with
  // IDENTITY.
  for (const std::string& s : statements) {
    EXPECT_EQ(s.find("AUTOINCREMENT"), std::string::npos) << s;
    EXPECT_EQ(s.find("SERIAL"), std::string::npos) << s;
  }
  // Index 1 is stations and index 5 is items, by the order of the list above.
  EXPECT_NE(statements[1].find("idx INT PRIMARY KEY IDENTITY"), std::string::npos);
  EXPECT_NE(statements[5].find("artist NVARCHAR(4000)"), std::string::npos);
}

TEST(DBSchemaScripts, RoleScriptsGrantEachLevelItsTables) {
  for (const char* name : {"DB_PERMISSIONS_PG", "DB_PERMISSIONS_MSSQL"}) {
    const std::string text = ReadDBSchemaScript(name);
    // The line break at the end is part of the match, so a further table in the list fails the
    // test.
    EXPECT_NE(text.find("tessaron_dj_ALL=playlist playlist_attributes playlistlog\n"), std::string::npos) << name;
    EXPECT_NE(text.find("tessaron_manager_SELECT=config subplaylists\n"), std::string::npos) << name;
    // Nothing between "=" and the line break means that this role gets no table in full.
    EXPECT_NE(text.find("tessaron_readonly_ALL=\n"), std::string::npos) << name;
  }
  // PostgreSQL keeps a serial column's counter in a sequence with rights of its own, so
  // folders_idx_seq is granted beside its table.
  EXPECT_NE(ReadDBSchemaScript("DB_PERMISSIONS_PG").find("tessaron_foldermanager_ALL=folders folders_idx_seq item_folders\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tessaron

namespace tessaron {
namespace {

// "NULLS NOT DISTINCT" came with PostgreSQL 15; the scripts that make and
// upgrade a server database are written for every version from the oldest
// one the program takes.
TEST(DBSchemaScripts, ServerScriptsUseNothingNewerThanTheOldestPostgreSQLTaken) {
  std::vector<std::string> names{"SQL_SCHEMA_PRO_PG", "SQL_INDICES"};
  // Steps without a PostgreSQL script give an empty name and are left out. The upper bound has to
  // follow the schema version, or the newest upgrade script goes unchecked.
  for (int step = 5; step <= 20; ++step) {
    const std::string name = DBUpgradeScriptName(step, TSQLDialect::PostgreSQL);
    if (!name.empty()) names.push_back(name);
  }
  for (const std::string& name : names)
    EXPECT_EQ(UpperCase(ReadDBSchemaScript(name)).find("NULLS NOT DISTINCT"), std::string::npos) << name;
  // PostgreSQL's numeric form is the major version times 10000 plus the minor one, so 130000 is
  // 13.0.
  EXPECT_EQ(DBOldestPostgreSQLVersion, 130000);
}

TEST(DBSchemaScripts, ASetupOnAnOlderPostgreSQLIsRefusedByName) {
  // The number decides and the text is only shown; with an empty text the message shows the number
  // instead. Before version 10 the number had three parts, so 9.6.24 is 90624, while 12.22 is
  // 120022. The case 130000 is the lowest accepted.
  const struct {
    int64_t fNumber;
    const char* fText;
    const char* fError;
  } cases[] = {
      {90624, "9.6.24", "PostgreSQL 9.6.24 is too old for the music database. It needs PostgreSQL 13 or later."},
      {120022, "12.22 (Debian 12.22-1)",
       "PostgreSQL 12.22 (Debian 12.22-1) is too old for the music database. It needs PostgreSQL 13 or later."},
      {120000, "", "PostgreSQL 120000 is too old for the music database. It needs PostgreSQL 13 or later."},
      {130000, "13.0", ""},
      {150018, "15.18 (Debian 15.18-0+deb12u1)", ""},
      {170002, "17.2", ""},
  };
  for (const auto& c : cases) {
    // Starts empty for each case, so an accepted version, which throws nothing, compares equal to
    // "".
    std::string error;
    try {
      CheckPostgreSQLServerVersion(c.fNumber, c.fText);
    } catch (const EMessage& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.fError) << c.fNumber;
  }
}

}  // namespace
}  // namespace tessaron
