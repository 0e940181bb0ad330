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
// Substring search of artists and titles: on SQLite the FTS5 table
// "items_search" (columns artist, title; rowid = items.idx; trigram
// tokenizer, case-insensitive), which triggers on items keep in step, serves
// "SELECT rowid FROM items_search WHERE artist LIKE :term" for terms of three
// characters or more.  It keeps no column or position details (about half
// the cost of a full index per new item), so it narrows the rows to those
// holding the term's trigrams anywhere in artist or title, and the LIKE on
// items must decide; on PostgreSQL trigram GIN indices (pg_trgm) on
// items.artist and items.title serve "artist ILIKE :term" directly.  The
// index script makes both and can run again at any time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/DBTypes.h"
#include "db/SQLDBBackend.h"
#include "interfaces/SQL.h"

namespace tessaron {

// Registers the schema scripts as resources (once; later calls do nothing).
void RegisterDBSchemaResources();

// The text of a schema script resource; EInOutError when there is none.
std::string ReadDBSchemaScript(const std::string& iName);

// The statements of a script: carriage returns removed, line feeds made
// blanks, split at ";" with the white space around it, empty pieces dropped.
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

// Makes the substring search's index on a SQLite database when it lacks
// it (or part of it): a file made by the schema scripts alone, or by a
// program that never ran the index script, is still a schema-20 database,
// and its searches would fail for want of the table.  In one transaction:
// what is left of the index goes, the table is made anew and filled from
// the items in batches of iBatch (iProgress told after each, with the items
// done and all items), and the triggers that keep it in step are made.
// Nothing else in the file changes.  Answers false when the index was
// complete (nothing done); raises the database's error when it fails (the
// file is then as it was).
bool EnsureSQLiteSearchIndex(ISQLConnection& iConnection, int64_t iBatch,
                             const std::function<void(int64_t iDone, int64_t iTotal)>& iProgress);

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
// Returns the steps it ran, in order.
std::vector<int32_t> UpgradeDatabaseSchema(ISQLConnection& iConnection, TSQLDialect iDialect,
                                           int32_t iTargetVersion = DBSchemaVersion);

// A new database ID: 32 upper-case hex digits.
std::string NewDatabaseID();

}  // namespace tessaron
