// Older databases lifted step by step to the current schema: fixtures of an
// old layout made here, filled, upgraded, and their rows checked; a step
// that fails leaves the database as it was.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "db/DBSchema.h"
#include "db/DBOldSchema.h"
#include "db/DBTemplate.h"
#include "db/DBTestSupport.h"
#include "db/DBTypes.h"
#include "framework/FastCast.h"
#include "framework/sql/SQLDriver.h"
#include "framework/TimeHelpers.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {
namespace {

using test::TDBKind;
using test::TTestDatabase;


// Lifts a version 4 database with UpgradeDatabaseSchema and checks the rows, the schema and the
// back end's answers afterwards. The fixture lays test::kSchema4 into a bare database of the
// parameter's kind, so its tests start at version 4 and choose by target version how far to go.
// Tests that need columns of a middle version stop there, write rows and then upgrade on. The
// script tests at the end need no database: they check which script a step and dialect map to, and
// read the SQL Server scripts as text.
class DBUpgradeTest : public test::TDBTest {
 protected:
  void SetUp() override {
    fInstance = test::NewTestInstance();
    std::string reason;
    // The false asks for a database without the current schema, because the version 4 script
    // creates its tables next. A kind that cannot run here skips the test with the reason given.
    fDatabase = TTestDatabase::Create(GetParam(), reason, false);
    if (!fDatabase) GTEST_SKIP() << reason;
    RunSQLScript(*fDatabase->Connection(), test::kSchema4, false);
    // Two entries of one hour, the second no database item.
    for (int pos = 0; pos < 2; ++pos) {
      TRef<ISQLPreparedStatement> s = fDatabase->Connection()->PrepareStatement(
          "INSERT INTO playlist (station, slot, pos, item, duration, xmltype, xmldata) "
          "VALUES (1, :slot, :pos, :item, :duration, :xmltype, :xmldata)");
      // Bound as a timestamp instead of written into the SQL, so one statement text serves each
      // kind of database.
      s->SetTimestampByName("slot", EncodeDateTime(2024, 3, 1, 10, 0, 0, 0));
      s->SetIntByName("pos", pos);
      if (pos == 0) {
        // Position 0 points at item 1 and leaves both XML columns NULL; position 1 is the reverse,
        // with a NULL item and its content in the XML.
        s->SetIntByName("item", 1);
        s->SetNullByName("xmltype", ftString);
        s->SetNullByName("xmldata", ftMemo);
      } else {
        s->SetNullByName("item", ftInteger);
        s->SetStringByName("xmltype", "Silence");
        s->SetMemoByName("xmldata", "<PlaylistItem Class=\"Silence\"/>");
      }
      s->SetFloatByName("duration", pos == 0 ? 200 : 5);
      s->ExecuteUpdatePrepared();
    }
  }

  // Returns the versions reached, in order and without the starting one: from 4 to a target of 16
  // gives 5 to 16.
  std::vector<int32_t> Upgrade(int32_t iTarget = DBSchemaVersion) {
    return UpgradeDatabaseSchema(*fDatabase->Connection(), fDatabase->Dialect(), iTarget);
  }
  std::string Scalar(const std::string& iSQL) { return fDatabase->Scalar(iSQL); }
};

// Every "table.column" of the database's own tables and the names of its
// indices, in lower case and sorted.
std::set<std::string> SchemaShape(const TTestDatabase& iDatabase) {
  // Both queries leave out the indices that the database makes itself for keys, as their names are
  // not the schema's. The prefix "index " keeps index names apart from table columns. SQLite
  // column names are lowered, so a different spelling in an upgrade script does not count as a
  // difference.
  const std::string sql =
      iDatabase.Kind() == TDBKind::SQLite
          ? "SELECT m.name || '.' || LOWER(c.name) FROM sqlite_master m, pragma_table_info(m.name) c "
            "WHERE m.type='table' AND m.name NOT LIKE 'sqlite_%' AND m.name NOT LIKE 'items_search%' "
            "UNION SELECT 'index ' || name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%'"
          : "SELECT table_name || '.' || column_name FROM information_schema.columns WHERE table_schema='public' "
            "UNION SELECT 'index ' || indexname FROM pg_indexes WHERE schemaname='public' AND indexname NOT LIKE '%_pkey'";
  TRef<ISQLResultSet> rows = iDatabase.Connection()->PrepareStatement(sql)->ExecuteQueryPrepared();
  std::set<std::string> shape;
  while (rows->Next()) shape.insert(rows->GetString(1));
  return shape;
}

TEST_P(DBUpgradeTest, Version4IsLiftedStepByStepAndKeepsItsRows) {
  EXPECT_EQ(Upgrade(16), (std::vector<int32_t>{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  EXPECT_EQ(Scalar("SELECT value FROM config WHERE name='schemaversion'"), "16");
  // What versions 13 to 16 added, filled before the last steps.
  fDatabase->Exec("UPDATE items SET iconfilename='moon.png', icondata='iVBORw0KGgo=', externalid='X-1', type='Music', "
                  "color='#FF8000' WHERE idx=1");
  // These rows must be written at version 16: the steps after it read the template tables into the
  // templates' XML and drop them.
  fDatabase->Exec("UPDATE template_items SET itemtype='Music', optional=1 WHERE template=1 AND pos=0");
  fDatabase->Exec("INSERT INTO template_item_attributes (template, pos, name, value) VALUES (1, 0, 'Tempo', 'fast')");
  fDatabase->Exec("INSERT INTO item_cuemarkers (item, type, value) VALUES (1, 'CueIn', 1.5)");

  // Each of the last steps in its own transaction, in order.
  EXPECT_EQ(Upgrade(), (std::vector<int32_t>{17, 18, 19, 20}));
  EXPECT_EQ(Scalar("SELECT value FROM config WHERE name='schemaversion'"), "20");
  // The upgrade must keep the database's identity, not make a new one.
  EXPECT_EQ(Scalar("SELECT value FROM config WHERE name='dbid'"), "0123456789ABCDEF0123456789ABCDEF");

  // Several artists of an item stand in one text with "/" between them, while item 2 with a single
  // artist has no separator.
  EXPECT_EQ(Scalar("SELECT artist FROM items WHERE idx=1"), "New Order/Guest");
  EXPECT_EQ(Scalar("SELECT artist FROM items WHERE idx=2"), "Station");
  EXPECT_EQ(Scalar("SELECT storage FROM items WHERE idx=1"), "1");
  EXPECT_EQ(Scalar("SELECT filename FROM items WHERE idx=1"), "n/new order - blue monday.mp3");
  // NULL is tested inside the SQL, so the result does not depend on how Scalar would render a
  // NULL.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM items WHERE idx=2 AND storage IS NULL"), "1");
  // The icon was written to columns of items above; the last steps move its name and data to a
  // table of their own.
  EXPECT_EQ(Scalar("SELECT filename FROM item_icons WHERE item=1"), "moon.png");
  EXPECT_EQ(Scalar("SELECT data FROM item_icons WHERE item=1"), "iVBORw0KGgo=");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM item_folders"), "2");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM item_attributes WHERE item=1 AND name='Genre'"), "1");
  EXPECT_EQ(Scalar("SELECT value FROM item_attributes WHERE item=1 AND name='Mood'"), "Dark");
  EXPECT_EQ(Scalar("SELECT value FROM folder_config WHERE folder=2"), "red");
  // SetUp wrote its two playlist rows without a subplaylist, so both must have received 0.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM playlist WHERE subplaylist=0"), "2");
  EXPECT_EQ(Scalar("SELECT xmltype FROM playlist WHERE pos=1"), "Silence");
  EXPECT_EQ(Scalar("SELECT template FROM template_assignment WHERE subplaylist=0 AND weekday=0 AND hour=10"), "1");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM stations"), "1");
  // The same tables, columns and named indices as a database made new.
  std::string reason;
  // Without the third argument the database is made with the current schema, which gives the
  // pattern to compare with.
  std::unique_ptr<TTestDatabase> fresh = TTestDatabase::Create(GetParam(), reason);
  ASSERT_TRUE(fresh) << reason;
  const std::set<std::string> upgraded = SchemaShape(*fDatabase), made = SchemaShape(*fresh);
  // Compared in both directions, name by name, so that a failure tells which table, column or
  // index is extra and which is missing.
  for (const std::string& name : upgraded) EXPECT_TRUE(made.count(name)) << "only upgraded: " << name;
  for (const std::string& name : made) EXPECT_TRUE(upgraded.count(name)) << "only made new: " << name;

  // The template items became the template's XML.
  TRef<TFactory> factory = MakeRef<TFactory>(fInstance.get());
  fInstance->SetFactory(TRef<IFactory>(factory.get()));
  // The classes are registered before the XML is loaded, since loading has to create the
  // template's items from them.
  RegisterItemModelClasses(TRef<IFactory>(factory.get()));
  RegisterDBTemplateClasses(TRef<IFactory>(factory.get()));
  TRef<IDBTemplate> t = LoadDBTemplateFromXML(TRef<IInstanceData>(fInstance),
                                              Scalar("SELECT xmldata FROM templates WHERE idx=1"));
  EXPECT_EQ(t->GetName(), "Morning");
  EXPECT_EQ(t->GetDescription(), "Drive time");
  // An assertion that ends the test, because items 0 and 1 are fetched below.
  ASSERT_EQ(t->GetCount(), 2);
  // The first item draws from a folder. Its optional flag, item type and Tempo attribute come from
  // the rows written at version 16, so they show that both old tables went into the XML.
  TRef<IRandomDBTemplateItem> random = FastSupports<IRandomDBTemplateItem>(t->GetItem(0));
  ASSERT_TRUE(random);
  EXPECT_EQ(random->GetFolder(), "2");
  EXPECT_TRUE(random->GetFixed());
  EXPECT_TRUE(random->GetOptional());
  EXPECT_EQ(random->GetItemType(), pitMusic);
  EXPECT_EQ(random->GetAttributes()->GetValue("Tempo"), "fast");
  TRef<ISpecificDBTemplateItem> specific = FastSupports<ISpecificDBTemplateItem>(t->GetItem(1));
  ASSERT_TRUE(specific);
  EXPECT_EQ(specific->GetItem(), "1");
  // Not fixed, unlike the first item: the flag is carried over for each item separately.
  EXPECT_FALSE(specific->GetFixed());

  // The back end takes it, and the routes answer from the lifted rows.
  EXPECT_EQ(RequestJSON("GET", "/config/schemaversion"), "\"20\"");
  TRef<IPersistentObject> item = Request("GET", "/items/1")->AsObject();
  EXPECT_EQ(item->FindString("Artist", ""), "New Order/Guest");
  EXPECT_EQ(item->FindString("Title", ""), "Blue Monday");
  const std::string list = RequestJSON("GET", "/items/", {}, {"folder=2"});
  EXPECT_NE(list.find("\"Blue Monday\""), std::string::npos) << list;
  // The substring index of the current version is there and in step.
  const std::string found = RequestJSON("GET", "/search", {}, {"term=order", "fields=Artist,Title"});
  EXPECT_NE(found.find("\"Blue Monday\""), std::string::npos) << found;
  // Inserted by plain SQL, past the back end, so the search finds "Regret" by "regr" only if the
  // database itself keeps the index up to date.
  fDatabase->Exec("INSERT INTO items (title, artist) VALUES ('Regret', 'New Order')");
  EXPECT_NE(RequestJSON("GET", "/search", {}, {"term=regr", "fields=Artist,Title"}).find("\"Regret\""),
            std::string::npos);
}

TEST_P(DBUpgradeTest, AFailingStepLeavesTheDatabaseAsItWas) {
  // Stops one step short, so that only the step to version 20 is left to fail.
  Upgrade(19);
  // A version 19 database that lost a table the last step reads.
  fDatabase->Exec("DROP TABLE item_filenames");
  try {
    Upgrade();
    ADD_FAILURE() << "upgraded without its file names";
  } catch (const EMessage& e) {
    const std::string text = e.what();
    // A search by rfind from position 0 matches only at the start. The rest of the message comes
    // from the driver and differs between databases, so just the table's name is looked for there.
    EXPECT_EQ(text.rfind("Upgrading the database to schema version 20 failed: ", 0), 0u) << text;
    EXPECT_NE(text.find("item_filenames"), std::string::npos) << text;
  }
  // The stored version belongs to the step's transaction: it may not move to 20 when the step's
  // other changes are rolled back.
  EXPECT_EQ(Scalar("SELECT value FROM config WHERE name='schemaversion'"), "19");
  // The step's first changes were undone with the rest.
  EXPECT_EQ(Scalar("SELECT artists FROM items WHERE idx=1"), "New Order/Guest");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM item_artists"), "3");
  try {
    // Opening a back end does not upgrade by itself; it refuses a version 19 database and names
    // both versions.
    CreateSQLDBBackend(TRef<IInstanceData>(fInstance), fDatabase->Connection(), {});
    ADD_FAILURE() << "opened at 19";
  } catch (const EMessage& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid schema version (found 19, need 20). Please upgrade your database.");
  }
}

TEST_P(DBUpgradeTest, VersionsOutsideTheUpgradableRangeAreRefused) {
  struct TCase {
    const char* fVersion;
    const char* fMessage;
  };
  // The nearest versions on either side of the range: 3 is one below the oldest, 21 one above the
  // current 20.
  for (const TCase& c : {TCase{"3", "Databases of schema version 3 cannot be upgraded (the oldest is 4)."},
                         TCase{"21", "Invalid schema version (found 21, need 20). Please upgrade the Vantor PELLADO "
                                     "software on this computer."}}) {
    // Only the stored number changes and the tables stay at version 4, so the refusal rests on the
    // number alone.
    fDatabase->Exec(std::string("UPDATE config SET value='") + c.fVersion + "' WHERE name='schemaversion'");
    try {
      Upgrade();
      ADD_FAILURE() << c.fVersion;
    } catch (const EMessage& e) {
      EXPECT_EQ(std::string(e.what()), c.fMessage);
    }
    // A refusal changes nothing, which also lets the next case use the same database.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM item_artists"), "3");
  }
  fDatabase->Exec("UPDATE config SET value='20' WHERE name='schemaversion'");
  // The tables are still those of version 4, yet no step runs: the stored number decides what is
  // left to do.
  EXPECT_TRUE(Upgrade().empty());
}

// Files of older releases name the template item tables "templateitems" and
// "templateitem_attributes": the steps that read and drop them take either
// name, and the templates' XML is the same.
TEST_P(DBUpgradeTest, TheOldTemplateTableNamesAreTakenToo) {
  EXPECT_EQ(Upgrade(16).back(), 16);
  fDatabase->Exec("UPDATE template_items SET itemtype='Music', optional=1 WHERE template=1 AND pos=0");
  fDatabase->Exec("INSERT INTO template_item_attributes (template, pos, name, value) VALUES (1, 0, 'Tempo', 'fast')");
  // Renamed only after the rows are in, so the inserts above can use the newer names.
  fDatabase->Exec("ALTER TABLE template_items RENAME TO templateitems");
  fDatabase->Exec("ALTER TABLE template_item_attributes RENAME TO templateitem_attributes");
  EXPECT_EQ(Upgrade(), (std::vector<int32_t>{17, 18, 19, 20}));
  const std::string xml = Scalar("SELECT xmldata FROM templates WHERE idx=1");
  // The first three parts come from the random item and its attribute, the last from the item that
  // names a specific database item.
  for (const char* part : {"ItemType=\"Music\"", "<Name>Tempo</Name>", "<Value>fast</Value>", "Item=\"1\""})
    EXPECT_NE(xml.find(part), std::string::npos) << part << " in " << xml;
}

TESSARON_DB_TEST_SUITE(DBUpgradeTest);

// A new database is current already: nothing to do.
class DBUpgradeCurrentTest : public test::TDBTest {};

TEST_P(DBUpgradeCurrentTest, CurrentDatabaseNeedsNoStep) {
  // Without a target the upgrade aims at the current version, and an empty list means that no step
  // ran.
  EXPECT_TRUE(UpgradeDatabaseSchema(*fDatabase->Connection(), fDatabase->Dialect()).empty());
  EXPECT_EQ(fDatabase->Scalar("SELECT value FROM config WHERE name='schemaversion'"), "20");
}

TESSARON_DB_TEST_SUITE(DBUpgradeCurrentTest);

TEST(DBUpgradeScripts, EachStepFindsItsScriptByTheNamingRule) {
  struct TCase {
    int32_t fStep;
    const char* fLite;
    const char* fPG;
    const char* fMSSQL;
  };
  // A step has one script for all dialects (6), a LITE and a PRO one (5), or a PRO one split again
  // by server (20). Versions 4 and 21 lie outside the steps and give an empty name.
  const TCase cases[] = {
      {4, "", "", ""},
      {5, "DB_UPGRADE_5_LITE", "DB_UPGRADE_5_PRO", "DB_UPGRADE_5_PRO"},
      {6, "DB_UPGRADE_6", "DB_UPGRADE_6", "DB_UPGRADE_6"},
      {17, "DB_UPGRADE_17_LITE", "DB_UPGRADE_17_PRO", "DB_UPGRADE_17_PRO"},
      {18, "DB_UPGRADE_18", "DB_UPGRADE_18", "DB_UPGRADE_18"},
      {20, "DB_UPGRADE_20_LITE", "DB_UPGRADE_20_PRO_PG", "DB_UPGRADE_20_PRO_MSSQL"},
      {21, "", "", ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(DBUpgradeScriptName(c.fStep, TSQLDialect::SQLite), c.fLite) << c.fStep;
    EXPECT_EQ(DBUpgradeScriptName(c.fStep, TSQLDialect::PostgreSQL), c.fPG) << c.fStep;
    EXPECT_EQ(DBUpgradeScriptName(c.fStep, TSQLDialect::MSSQL), c.fMSSQL) << c.fStep;
  }
  // Covers steps 5 to 20 in all three dialects, so raising DBSchemaVersion without naming a script
  // for the new step fails here.
  for (int32_t step = DBOldestUpgradableSchemaVersion + 1; step <= DBSchemaVersion; ++step)
    for (TSQLDialect d : {TSQLDialect::SQLite, TSQLDialect::PostgreSQL, TSQLDialect::MSSQL})
      EXPECT_FALSE(DBUpgradeScriptName(step, d).empty()) << step << " " << DBSchemaDialectName(d);
}

// The server dialect that cannot run here: the last step's texts.
TEST(DBUpgradeScripts, MicrosoftSQLServerLastStepAltersItemsInPlace) {
  const std::vector<std::string> statements = SplitSQLScript(ReadDBSchemaScript("DB_UPGRADE_20_PRO_MSSQL"));
  // Guards the indexing below: statements 0 to 3 must exist before they are read.
  ASSERT_GE(statements.size(), 4u);
  // SQL Server has no RENAME COLUMN and renames through sp_rename, where the new name is given
  // without its table.
  EXPECT_EQ(statements[0], "EXEC sp_rename @objname='items.artists', @newname='artist', @objtype='COLUMN'");
  EXPECT_EQ(statements[1], "ALTER TABLE items ADD updated DATETIME");
  EXPECT_EQ(statements[2], "ALTER TABLE items ADD storage INT");
  EXPECT_EQ(statements[3], "ALTER TABLE items ADD filename NVARCHAR(4000)");
  for (const std::string& s : statements) {
    EXPECT_EQ(s.find("AUTOINCREMENT"), std::string::npos) << s;
    // In SQL Server TIMESTAMP is a row version and not a date, so a column taken over from another
    // dialect would be created but hold no time.
    EXPECT_EQ(s.find("TIMESTAMP"), std::string::npos) << s;
  }
}

// Every step's script resolves for SQL Server to plain statements of its
// types: no dialect marker left, no type of the other dialects.
TEST(DBUpgradeScripts, EveryStepReadsAsMicrosoftSQLServerStatements) {
  for (int32_t step = DBOldestUpgradableSchemaVersion + 1; step <= DBSchemaVersion; ++step) {
    const std::string name = DBUpgradeScriptName(step, TSQLDialect::MSSQL);
    for (const std::string& statement : SplitSQLScript(ReadDBSchemaScript(name))) {
      // Preprocessing picks the dialect's variant from the markers, so the checks must look at its
      // result and not at the script's raw text.
      const std::string text = sql::PreprocessSQL(statement, "MSSQL", sql::TParamMarkerStyle::kQuestion).fSQL;
      EXPECT_FALSE(text.empty()) << name << ": " << statement;
      // The three VARCHAR patterns catch a column without a length, which SQL Server would cut to
      // one character. NVARCHAR(4000) matches none of them, as a bracket opens after the type
      // name.
      for (const char* foreign : {"{", "SERIAL", "AUTOINCREMENT", "TIMESTAMP", " TEXT", "VARCHAR,", "VARCHAR)",
                                  "VARCHAR NOT", "RENAME TO", "RENAME COLUMN"})
        EXPECT_EQ(text.find(foreign), std::string::npos) << name << ": " << text;
    }
  }
}

}  // namespace
}  // namespace tessaron
