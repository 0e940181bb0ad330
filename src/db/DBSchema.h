// The schema of the music database (version 20) as stored scripts, and the
// tool operations that run them: creating a database, re-running the index
// script, granting the roles of the user levels.
//
// Scripts are resources of the program (type "SQL"): "SQL_SCHEMA_LITE",
// "SQL_SCHEMA_PRO_PG", "SQL_SCHEMA_PRO_MSSQL", "SQL_INDICES",
// "DB_PERMISSIONS_PG", "DB_PERMISSIONS_MSSQL".  A script is plain statements
// separated by ";"; a "CREATE TRIGGER" statement runs on to the piece that
// begins with "END", so a trigger's body may hold its own ";".
//
// Substring search (artist, title, comment, external ID, attribute values)
// and the natural title order, made by the index script, which can run
// again at any time:
// - SQLite: the FTS5 table "items_search" (columns artist, title, comment,
//   externalid; rowid = items.idx; no content of its own) and
//   "items_attribute_search" (one row per item: its attribute values, its
//   own copy), both with the trigram tokenizer, kept in step by triggers on
//   items and item_attributes, so any program writing the file keeps them
//   (a store of many items drops them inside its transaction and writes
//   the rows itself, StoreWithSQLiteSearchTriggersSuspended);
//   they keep no column or position details (about half the cost of a full
//   index per new item), so they narrow the rows to those holding every
//   trigram of the term somewhere, and the LIKE on the tables decides.
//   Every text is indexed with two characters of code point 1 after it, so
//   that each of its characters begins a trigram: the trigrams that begin
//   with a term of one or two letters (read from the index's vocabulary)
//   find every text that holds it.  The
//   indices "items_title_natural" and "items_artist_natural" hold the rows
//   in the natural order of the collation "TessaronNatural" (registered on
//   every connection, framework/sql/SQLiteText.h) by the items' sort keys
//   (see SQLiteHasSortKeyColumns), so a page of a search that hits most of
//   the library walks them and stops, and the file needs no collation of
//   the program.
// - PostgreSQL: the pg_trgm extension's GIN indices on the same columns and
//   on item_attributes.value (ILIKE uses them by itself), and the ICU
//   collation "TessaronNatural" (und-u-kn-true-ks-level2, not
//   deterministic) with the same two order indices.  A term of one or two
//   letters has no trigram: the GIN indices "items_search_grams" (every
//   letter and pair of letters of the lowered artist, title, comment and
//   external ID, each marked with its field: "a", "t", "c", "x") and
//   "item_attributes_search_grams" (those of the lowered value, unmarked)
//   answer it exactly; they index the function tessaron_search_grams,
//   which the script makes, and a query names the same expression
//   (SQLDBSearch.cpp).  A server without the
//   extension or without ICU still searches and sorts, by reading the
//   tables (see DetectDBSearchSupport).
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "db/DBTypes.h"
#include "db/SQLDBBackend.h"
#include "interfaces/SQL.h"

namespace tessaron {

class IProgressIndicator;

// Registers the schema scripts as resources (once; later calls do nothing).
void RegisterDBSchemaResources();

// The text of a schema script resource; EInOutError when there is none.
std::string ReadDBSchemaScript(const std::string& iName);

// The statements of a script: carriage returns removed, line feeds made
// blanks, split at ";" with the white space around it, empty pieces dropped.
// A ";" inside "$$ ... $$" (a PostgreSQL function's or DO block's body)
// splits nothing.
std::vector<std::string> SplitSQLScript(const std::string& iScript);

// Runs the statements in order; the first failure stops it and is raised,
// unless iIgnoreErrors, which goes on with the next statement.
void RunSQLScript(ISQLConnection& iConnection, const std::string& iScript, bool iIgnoreErrors);

// The dialect's part of a script name: "LITE", "PRO_PG", "PRO_MSSQL".
std::string DBSchemaDialectName(TSQLDialect iDialect);

// The oldest PostgreSQL release the schema and the routes are written for
// (server_version_num form).
constexpr int64_t DBOldestPostgreSQLVersion = 130000;
// Refuses a PostgreSQL server older than that, naming its version (the
// server's server_version_num and server_version).
void CheckPostgreSQLServerVersion(int64_t iVersionNum, const std::string& iVersion);

// Creates the tables (any error stops), the indices (errors ignored), and
// stores a new database ID of 32 hex digits and "schemaversion" "20".
// On PostgreSQL the server's version is checked first.
// Returns the database ID.
std::string CreateDatabaseSchema(ISQLConnection& iConnection, TSQLDialect iDialect);

// Runs the index script again (errors ignored).
void CreateDatabaseIndices(ISQLConnection& iConnection);

// Creates the six level roles that are missing (PostgreSQL) and grants each
// its rights from the dialect's role script.
void GrantDatabasePermissions(ISQLConnection& iConnection, TSQLDialect iDialect);
// Only the grants of the role script: "GRANT ALL ON <table> TO <role>" for
// the names of each role's "_ALL" line, then "GRANT SELECT ..." for its
// "_SELECT" line, levels from read-only to administrator, one statement at
// a time; nothing is revoked.
void GrantDatabaseRoleTables(ISQLConnection& iConnection, TSQLDialect iDialect);

// Makes the substring search's indices and the order indices on a SQLite
// database when it lacks them or holds them in another layout (a file made
// by the schema scripts alone, by a program that never ran the index
// script, or by an older program whose index covered artists and titles
// only): the file stays a schema-20 file that any program reads.  In one
// transaction: what is there of the parts goes, the tables are made anew
// and filled from the items in batches of iBatch (iProgress told after
// each, with the items done and all items), and the triggers and indices
// are made.  Nothing else in the file changes.  Answers false when every
// part was there in the current layout (nothing done); raises the
// database's error when it fails (the file is then as it was).
bool EnsureSQLiteSearchIndex(ISQLConnection& iConnection, int64_t iBatch,
                             const std::function<void(int64_t iDone, int64_t iTotal)>& iProgress);
// Natural sort keys on SQLite: the items' columns "title_key" and
// "artist_key" hold tessaron_natural_key() of title and artist (see
// framework/sql/SQLiteText.h), and the order indices are on them, so that
// any SQLite can use, change and check the file.  The program's connections
// keep them with triggers of their own (TEMP); EnsureSQLiteSearchIndex
// adds the columns, fills them and brings keys another program left stale
// up to date.
bool SQLiteHasSortKeyColumns(ISQLConnection& iConnection);
// Makes the connection's triggers that keep the keys; false (nothing made)
// on a file without the columns.
bool KeepSQLiteSortKeys(ISQLConnection& iConnection);
// Brings every stale or missing key up to date; answers how many items
// changed.
int64_t RefreshSQLiteSortKeys(ISQLConnection& iConnection);

// The names of the parts of EnsureSQLiteSearchIndex that a SQLite database
// holds in the current layout.
std::set<std::string> CurrentSQLiteSearchParts(ISQLConnection& iConnection);

// The rows of the two search tables of some items on a SQLite database, written
// or taken out in one statement per table instead of by the triggers item by
// item and attribute by attribute.  iItems gives the SQL condition that picks
// the items by a column holding their idx (its parameters bound by the
// callers' iBind), e.g. "idx > :last AND idx <= :upto".
class TSQLiteSearchRows {
 public:
  TSQLiteSearchRows(ISQLConnection& iConnection, const std::function<std::string(const std::string& iColumn)>& iItems);
  // Writes the rows of the picked items from their current texts and
  // attributes; answers the number of items.
  int64_t Write(const std::function<void(ISQLPreparedStatement&)>& iBind);
  // Takes out the rows of the picked items; only while the items still hold
  // the texts their rows were made of.
  void Remove(const std::function<void(ISQLPreparedStatement&)>& iBind);

 private:
  ISQLConnection& fConnection;
  std::function<std::string(const std::string&)> fItems;
  TRef<ISQLPreparedStatement> fFill, fFillAttributes, fRemove, fRemoveAttributes;
};

// Runs iStore, which writes over the rows of the items that iItems picks (see
// TSQLiteSearchRows) and replaces their attributes, inside the caller's
// transaction with the search triggers dropped: the search rows of those
// items are taken out before and written once after, and the triggers are
// made again.  Storing many items that way costs a fraction of what the
// triggers cost, which rewrite an item's attribute row once for every
// attribute taken out or put in.  Other connections never see the triggers
// missing (the transaction holds the change), and a failure rolls back the
// rows and the triggers alike.  A database without the search index in its
// current layout gets iStore alone.
void StoreWithSQLiteSearchTriggersSuspended(ISQLConnection& iConnection,
                                            const std::function<std::string(const std::string& iColumn)>& iItems,
                                            const std::function<void(ISQLPreparedStatement&)>& iBind,
                                            const std::function<void()>& iStore);

// Makes what is missing of the search indices, the extension and the
// collation on a PostgreSQL database (the index script's statements, each
// on its own; a server without pg_trgm or ICU, or a login that may not
// create them, leaves those out).  Answers the messages of the statements
// that failed, for the system log.  Among them is the table
// "item_search_texts": per item the lowered artist, title, comment and
// external ID and its attribute values lowered and joined by code point 1,
// kept by statement triggers on items and item_attributes (which write it
// as their owner) and filled from the library when made.  The triggers'
// statements are planned once per session, maybe while the tables are
// still empty: they read by their keys (sequential scans off), or every
// item saved later would read all the rows of a growing library.
std::vector<std::string> EnsurePostgreSQLSearchIndices(ISQLConnection& iConnection);

// What the database offers the search and the item lists.
TDBSearchSupport DetectDBSearchSupport(ISQLConnection& iConnection, TSQLDialect iDialect);

// The oldest schema version that UpgradeDatabaseSchema lifts.
constexpr int32_t DBOldestUpgradableSchemaVersion = 4;

// The upgrade script of step iStep (which lifts version iStep - 1 to iStep)
// for the dialect: "DB_UPGRADE_<n>" when there is one for every dialect,
// else "DB_UPGRADE_<n>_<dialect>", else on the servers "DB_UPGRADE_<n>_PRO";
// "" when the step has no script.
std::string DBUpgradeScriptName(int32_t iStep, TSQLDialect iDialect);

// Lifts a database from its stored "schemaversion" step by step to
// iTargetVersion (the current one unless a test stops earlier): each step
// is one transaction that runs the step's script and stores the new
// version, so a failing step leaves the database as the step found it and
// raises EMessage naming the step and the database's error.  Step 17 turns
// the old template item rows into each template's XML.  Once the database
// has reached the current version, the index script runs (errors ignored).
// The template item tables of older releases' files ("templateitems",
// "templateitem_attributes") are taken under the names of the scripts.
// iProgress, when given, hears of each step (a position per step, a line
// per step) and may cancel: the upgrade then stops between two steps, the
// database at the version of the last one.  Returns the steps it ran, in
// order.
std::vector<int32_t> UpgradeDatabaseSchema(ISQLConnection& iConnection, TSQLDialect iDialect,
                                           int32_t iTargetVersion = DBSchemaVersion,
                                           IProgressIndicator* iProgress = nullptr);

// A new database ID: 32 upper-case hex digits.
std::string NewDatabaseID();

}  // namespace tessaron
