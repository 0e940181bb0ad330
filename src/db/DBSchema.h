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

#include <string>
#include <vector>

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

// Creates the tables (any error stops), the indices (errors ignored), and
// stores a new database ID of 32 hex digits and "schemaversion" "20".
// Returns the database ID.
std::string CreateDatabaseSchema(ISQLConnection& iConnection, TSQLDialect iDialect);

// Runs the index script again (errors ignored).
void CreateDatabaseIndices(ISQLConnection& iConnection);

// Creates the six level roles that are missing (PostgreSQL) and grants each
// its rights from the dialect's role script.
void GrantDatabasePermissions(ISQLConnection& iConnection, TSQLDialect iDialect);

// A new database ID: 32 upper-case hex digits.
std::string NewDatabaseID();

}  // namespace tessaron
