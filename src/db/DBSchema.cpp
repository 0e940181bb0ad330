/*
 * Creates, indexes, upgrades and grants rights on the database, for SQLite, PostgreSQL and SQL
 * Server. Nearly all of it runs on script texts registered once under names, read by name, split
 * into statements and sent one at a time over the caller's connection. A new database gets its
 * tables, then the indices, then its id and version; an old one is taken up version by version, a
 * transaction for a step. On SQLite the substring search and the sort keys are checked by
 * comparing the stored layout with the index script and are rebuilt where the two differ. The
 * version row in config and the names of the search parts tie these paths together, so a change to
 * a script and to the lists here must go together.
 */
#include "db/DBSchema.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include "db/DBTypes.h"
#include "framework/SXMLDocument.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/SystemHelpers.h"
#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"
#include "framework/sql/SQLiteText.h"
#include "interfaces/Lists.h"

namespace tessaron {

// Generated from the files in sql/ (CMake).
void RegisterDBSchemaScriptTexts();

// May be called from several threads: the first call registers the texts while the others wait.
// ReadDBSchemaScript calls it before every lookup, so no caller has to think of the order.
void RegisterDBSchemaResources() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterDBSchemaScriptTexts(); });
}

std::string ReadDBSchemaScript(const std::string& iName) {
  RegisterDBSchemaResources();
  return ReadResourceText(iName, "SQL");
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The word must end where the text ends or before a character that cannot belong to a name: "END"
// is found in "END" and "END IF", but not in "ENDING" or "END_X".
bool StartsWithWord(const std::string& iText, const char* iWord) {
  const size_t n = std::char_traits<char>::length(iWord);
  if (iText.size() < n || !SameText(iText.substr(0, n), iWord)) return false;
  return iText.size() == n || !(std::isalnum(static_cast<unsigned char>(iText[n])) || iText[n] == '_');
}

// The text outside its dollar-quoted bodies ("$$ ... $$", PostgreSQL's
// functions and DO blocks).
std::string OutsideDollarQuotes(const std::string& iText) {
  std::string outside;
  bool quoted = false;
  for (size_t at = 0; at < iText.size(); ++at) {
    // At the last character compare() sees one character against two and reports a difference, so
    // a single trailing "$" is ordinary text. The extra step below passes the second "$"; without
    // it "$$$" would switch twice.
    if (iText.compare(at, 2, "$$") == 0) {
      quoted = !quoted;
      ++at;
    } else if (!quoted) {
      outside += iText[at];
    }
  }
  return outside;
}

// The first ";" at or after iFrom outside dollar-quoted bodies.
size_t NextSemicolon(const std::string& iText, size_t iFrom) {
  // Starts as unquoted, so iFrom must lie outside a body. SplitSQLScript keeps to this by starting
  // at 0 or just behind a semicolon found here. Nothing but a $$ pair hides a semicolon, so a
  // script must not have one inside a quoted literal or a comment.
  bool quoted = false;
  for (size_t at = iFrom; at < iText.size(); ++at) {
    if (iText.compare(at, 2, "$$") == 0) {
      quoted = !quoted;
      ++at;
    } else if (!quoted && iText[at] == ';') {
      return at;
    }
  }
  return std::string::npos;
}

bool HoldsCreateTrigger(const std::string& iText) {
  // Bodies in $$ are taken out first: a DO block that creates a trigger is one whole statement
  // already, and taking it for an SQLite trigger would glue the pieces after it on until one
  // begins with END. Exactly one blank must stand between the two words; line ends have become
  // blanks by now.
  const std::string upper = UpperCase(OutsideDollarQuotes(iText));
  const size_t at = upper.find("CREATE TRIGGER");
  return at != std::string::npos;
}

}  // namespace

// Cuts at semicolons first and then puts trigger bodies together again. "CREATE TRIGGER t ...
// BEGIN UPDATE a; UPDATE b; END; SELECT 1" is cut into four pieces and comes back as two
// statements: the trigger up to END, and the SELECT. The statements carry no closing semicolon.
std::vector<std::string> SplitSQLScript(const std::string& iScript) {
  std::string text;
  text.reserve(iScript.size());
  for (char c : iScript) {
    if (c == '\r') continue;
    // Line ends become blanks, so a "--" comment in a script would swallow the rest of its
    // statement.
    text += c == '\n' ? ' ' : c;
  }
  std::vector<std::string> pieces;
  size_t start = 0;
  // A script that ends in ";" makes one more round with start at the very end, which adds an empty
  // piece. Without a further semicolon the piece runs to the end, start becomes size + 1 and the
  // loop stops.
  while (start <= text.size()) {
    size_t semicolon = NextSemicolon(text, start);
    if (semicolon == std::string::npos) semicolon = text.size();
    size_t b = start, e = semicolon;
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    pieces.push_back(text.substr(b, e - b));
    start = semicolon + 1;
  }
  std::vector<std::string> statements;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string statement = pieces[i];
    if (HoldsCreateTrigger(statement)) {
      // The body's statements up to the piece that begins with END.
      while (i + 1 < pieces.size()) {
        // Moves the outer loop's index too, so the pieces of the body are not taken again as
        // statements of their own. A trigger without a piece that begins with END takes all the
        // remaining pieces.
        const std::string& next = pieces[++i];
        statement += "; " + next;
        if (StartsWithWord(next, "END")) break;
      }
    }
    // Empty pieces come from ";;" or from blanks behind the last semicolon.
    if (!statement.empty()) statements.push_back(statement);
  }
  return statements;
}

// Opens no transaction of its own. With iIgnoreErrors false the first failure goes to the caller
// and what ran before it stays, unless the caller rolls back; with true each statement is tried
// whatever became of the ones before it.
void RunSQLScript(ISQLConnection& iConnection, const std::string& iScript, bool iIgnoreErrors) {
  for (const std::string& statement : SplitSQLScript(iScript)) {
    if (!iIgnoreErrors) {
      iConnection.PrepareStatement(statement)->ExecuteUpdatePrepared();
      continue;
    }
    try {
      iConnection.PrepareStatement(statement)->ExecuteUpdatePrepared();
    } catch (const std::exception&) {
      // The index script runs again over existing indices; what exists stays.
    }
  }
}

// The result is the last part of a script's name, as in "SQL_SCHEMA_PRO_PG" or
// "DB_UPGRADE_12_LITE", so it must match the names the scripts are registered under.
std::string DBSchemaDialectName(TSQLDialect iDialect) {
  switch (iDialect) {
    case TSQLDialect::SQLite: return "LITE";
    case TSQLDialect::PostgreSQL: return "PRO_PG";
    case TSQLDialect::MSSQL: return "PRO_MSSQL";
  }
  return "LITE";
}

// Four random numbers of 32 bits give 32 hexadecimal digits. Each is padded to eight, 0x1F
// becoming "0000001F", so the length is the same for every id.
std::string NewDatabaseID() {
  std::random_device device;
  std::string id;
  for (int i = 0; i < 4; ++i) {
    // Eight digits and the terminating zero.
    char part[9];
    std::snprintf(part, sizeof part, "%08X", static_cast<unsigned>(device()));
    id += part;
  }
  return id;
}

namespace {

// A plain INSERT that replaces nothing, meant for a config table that has no row of this name yet.
void InsertConfigValue(ISQLConnection& iConnection, const std::string& iName, const std::string& iValue) {
  TRef<ISQLPreparedStatement> statement =
      iConnection.PrepareStatement("INSERT INTO config (name, value) VALUES (:name, :value)");
  statement->SetStringByName("name", iName);
  statement->SetStringByName("value", iValue);
  statement->ExecuteUpdatePrepared();
}

}  // namespace

void CheckPostgreSQLServerVersion(int64_t iVersionNum, const std::string& iVersion) {
  if (iVersionNum >= DBOldestPostgreSQLVersion) return;
  throw EMessage(FormatMessageText(
      Translate("PostgreSQL %s is too old for the music database. It needs PostgreSQL %s or later."),
      {iVersion.empty() ? std::to_string(iVersionNum) : iVersion, std::to_string(DBOldestPostgreSQLVersion / 10000)}));
}

// Returns the new database's id. The order matters: the server's version is checked before
// anything is written, and the schema version is stored last, the row without which
// UpgradeDatabaseSchema refuses to work.
std::string CreateDatabaseSchema(ISQLConnection& iConnection, TSQLDialect iDialect) {
  if (iDialect == TSQLDialect::PostgreSQL) {
    TRef<ISQLResultSet> rows =
        iConnection.PrepareStatement("SELECT current_setting('server_version_num'), current_setting('server_version')")
            ->ExecuteQueryPrepared();
    // A number that cannot be read counts as 0 and is then held against the oldest version like
    // any other. If the query gives no row, the check is left out.
    if (rows->Next()) CheckPostgreSQLServerVersion(StrToIntOrDefault(Trim(rows->GetString(1)), 0), rows->GetString(2));
  }
  const std::string script = ReadDBSchemaScript("SQL_SCHEMA_" + DBSchemaDialectName(iDialect));
  // The tables all or none: a half-made database would pass for an empty one.
  iConnection.BeginTransaction();
  {
    TUndoOnError rollback([&iConnection] { iConnection.RollbackTransaction(); });
    RunSQLScript(iConnection, script, false);
    iConnection.CommitTransaction();
  }
  // Runs after the commit because its errors are ignored: inside a PostgreSQL transaction one
  // refused statement makes the server reject all that follow until a rollback, and the tables
  // would be lost with it.
  CreateDatabaseIndices(iConnection);
  const std::string id = NewDatabaseID();
  InsertConfigValue(iConnection, "dbid", id);
  InsertConfigValue(iConnection, "schemaversion", std::to_string(DBSchemaVersion));
  return id;
}

// Can be repeated on the same database. Since failures are passed over in silence, ask
// DetectDBSearchSupport afterwards what is really there.
void CreateDatabaseIndices(ISQLConnection& iConnection) {
  RunSQLScript(iConnection, ReadDBSchemaScript("SQL_INDICES"), true);
}

namespace {

// The parts of the substring search and of the natural order on SQLite, in
// the order they are dropped (triggers before the tables they write).
struct TSearchPart {
  // One of "trigger", "table" and "index" in lower case. It is put into the DROP statement in
  // upper case and decides when a part is made again.
  const char* fType;
  const char* fName;
};
// Each name must appear in the index script in a CREATE ... IF NOT EXISTS statement, followed by a
// blank, or SearchPartStatements throws. The number of entries is also the measure of a complete
// index, so a part added here makes existing files rebuild theirs once.
constexpr TSearchPart kSearchParts[] = {
    {"trigger", "items_search_insert"},
    {"trigger", "items_search_delete"},
    {"trigger", "items_search_update"},
    {"trigger", "items_attribute_search_insert"},
    {"trigger", "items_attribute_search_delete"},
    {"trigger", "items_attribute_search_update"},
    {"table", "items_search"},
    {"table", "items_attribute_search"},
    {"index", "items_title_natural"},
    {"index", "items_artist_natural"},
    {"index", "items_duration"},
    {"index", "items_storagefilename_nocase"},
};

// The item columns that hold the natural sort keys of titles and artists.
constexpr const char* kSortKeyColumns[] = {"title_key", "artist_key"};

// The statement that brings stale or missing sort keys up to date (for the
// items iWhere picks, "" all).
std::string SortKeyRefresh(const std::string& iWhere) {
  // IS NOT compares NULL as a value, so a row whose key is still NULL is picked although its title
  // is not; with <> it would be passed over. Rows whose keys are right are not written. iWhere
  // goes into brackets so that an OR in it cannot reach past its own condition.
  const std::string f = sql::kNaturalKeyFunction;
  return "UPDATE items SET title_key = " + f + "(title), artist_key = " + f + "(artist) WHERE " +
         (iWhere.empty() ? std::string() : "(" + iWhere + ") AND ") + "(title_key IS NOT " + f +
         "(title) OR artist_key IS NOT " + f + "(artist))";
}

}  // namespace

bool SQLiteHasSortKeyColumns(ISQLConnection& iConnection) {
  std::set<std::string> columns;
  TRef<ISQLResultSet> rows =
      iConnection.PrepareStatement("SELECT name FROM pragma_table_info('items')")->ExecuteQueryPrepared();
  while (rows->Next()) columns.insert(LowerCase(rows->GetString(1)));
  for (const char* column : kSortKeyColumns)
    if (!columns.count(column)) return false;
  return true;
}

// Must run once on each connection that changes items, as TEMP triggers end with the connection;
// running it again does no harm. Returns false, with nothing made, where the key columns are
// missing.
bool KeepSQLiteSortKeys(ISQLConnection& iConnection) {
  if (!SQLiteHasSortKeyColumns(iConnection)) return false;
  // Triggers of this connection alone (TEMP): the file holds nothing that
  // another program could not run.  Rows another program wrote are brought
  // up to date when the program connects (EnsureSQLiteSearchIndex).
  const std::string f = sql::kNaturalKeyFunction;
  // Computes the keys from the new row and finds that row by idx. The closing END belongs to the
  // text, so both triggers end with it.
  const std::string set = "UPDATE items SET title_key = " + f + "(new.title), artist_key = " + f +
                          "(new.artist) WHERE idx = new.idx; END";
  iConnection
      .PrepareStatement("CREATE TEMP TRIGGER IF NOT EXISTS items_sortkey_insert AFTER INSERT ON main.items BEGIN " + set)
      ->ExecuteUpdatePrepared();
  // Listens to title and artist alone, so the trigger's own writing of the keys does not set it
  // off again. WHEN spares the second write where the keys fit already.
  iConnection
      .PrepareStatement("CREATE TEMP TRIGGER IF NOT EXISTS items_sortkey_update AFTER UPDATE OF title, artist ON "
                        "main.items WHEN new.title_key IS NOT " +
                        f + "(new.title) OR new.artist_key IS NOT " + f + "(new.artist) BEGIN " + set)
      ->ExecuteUpdatePrepared();
  return true;
}

// Gives the result of the update, or 0 where the table has no key columns.
int64_t RefreshSQLiteSortKeys(ISQLConnection& iConnection) {
  if (!SQLiteHasSortKeyColumns(iConnection)) return 0;
  return iConnection.PrepareStatement(SortKeyRefresh(""))->ExecuteUpdatePrepared();
}

namespace {

// A statement of the index script as SQLite runs it: the other dialects'
// parts left out, the markers of its own removed.
std::string SQLiteText(const std::string& iStatement) {
  // "{IF SQLite}a{FI}{IF MSSQL}b{FI}c" becomes "ac". Blocks cannot be nested, since the first {FI}
  // closes the open one, and from a block that is never closed on the text is dropped.
  std::string text;
  size_t at = 0;
  while (at < iStatement.size()) {
    const size_t open = iStatement.find("{IF ", at);
    if (open == std::string::npos) {
      text += iStatement.substr(at);
      break;
    }
    text += iStatement.substr(at, open - at);
    const size_t close = iStatement.find('}', open);
    const size_t fi = iStatement.find("{FI}", close);
    if (close == std::string::npos || fi == std::string::npos) break;
    // The dialect's name starts four characters behind the brace, after "{IF ", and ends before
    // "}": for "{IF SQLite}" that is 4 characters in and 6 long.
    if (SameText(iStatement.substr(open + 4, close - open - 4), "SQLite"))
      text += iStatement.substr(close + 1, fi - close - 1);
    at = fi + 4;
  }
  return text;
}

// The text SQLite keeps of a CREATE statement ("IF NOT EXISTS" is not
// kept), with runs of blanks made one, for comparing layouts.
std::string LayoutText(std::string iText) {
  // Used to find positions that are then applied to iText, so it must have the same length. The
  // comparison itself keeps the case: a statement that differs in case alone counts as another
  // layout.
  const std::string upper = UpperCase(iText);
  const size_t ifNot = upper.find("IF NOT EXISTS ");
  // Takes the words out of the head of the statement and leaves them alone behind ON or USING,
  // where they would be part of a body. A missing ON or USING gives npos, the largest value, and
  // so sets no limit.
  if (ifNot != std::string::npos && ifNot < upper.find(" ON ") && ifNot < upper.find(" USING "))
    iText.erase(ifNot, 14);
  // "CREATE TRIGGER  a  AFTER" and "CREATE TRIGGER a AFTER" become the same text. Blanks at both
  // ends fall away, so a script may be indented differently without causing a rebuild.
  std::string text;
  for (char c : iText) {
    if (IsBlank(c)) {
      if (!text.empty() && text.back() != ' ') text += ' ';
    } else {
      text += c;
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The index script's CREATE statement of each part, as SQLite runs it.
std::map<std::string, std::string> SearchPartStatements() {
  std::map<std::string, std::string> statements;
  for (const std::string& raw : SplitSQLScript(ReadDBSchemaScript("SQL_INDICES"))) {
    const std::string statement = SQLiteText(raw);
    // The blank behind the name keeps "items_search" from matching the statement of
    // "items_search_insert". The statement must begin with CREATE in capitals, so one that merely
    // contains such words is not taken.
    for (const TSearchPart& part : kSearchParts)
      if (statement.find(std::string("IF NOT EXISTS ") + part.fName + " ") != std::string::npos &&
          statement.rfind("CREATE", 0) == 0)
        statements[part.fName] = statement;
  }
  // Thrown before a caller has dropped or changed anything, as both functions that rebuild parts
  // fetch the statements first.
  if (statements.size() != std::size(kSearchParts)) throw EMessage("The index script lacks parts of the search index");
  return statements;
}

}  // namespace

// A part counts when its stored text matches the script's as well as its name. One of the same
// name with an older layout is left out, and so is treated as missing.
std::set<std::string> CurrentSQLiteSearchParts(ISQLConnection& iConnection) {
  const std::map<std::string, std::string> expected = SearchPartStatements();
  std::set<std::string> current;
  TRef<ISQLResultSet> rows =
      iConnection.PrepareStatement("SELECT name, sql FROM sqlite_master WHERE type IN ('table', 'trigger', 'index')")
          ->ExecuteQueryPrepared();
  while (rows->Next()) {
    auto it = expected.find(rows->GetString(1));
    if (it != expected.end() && LayoutText(rows->GetString(2)) == LayoutText(it->second)) current.insert(it->first);
  }
  return current;
}

// Returns true if the index was built anew and false if it was complete. Works on a file without
// key columns, with older parts or with none. Starts a transaction itself, so it must not be
// called inside one; a iBatch below 1 counts as 1 and iProgress may be empty.
bool EnsureSQLiteSearchIndex(ISQLConnection& iConnection, int64_t iBatch,
                             const std::function<void(int64_t iDone, int64_t iTotal)>& iProgress) {
  const std::map<std::string, std::string> statements = SearchPartStatements();
  const bool keyColumns = SQLiteHasSortKeyColumns(iConnection);
  if (keyColumns && CurrentSQLiteSearchParts(iConnection).size() == std::size(kSearchParts)) {
    // Keys another program left stale (or an ICU of another version made).
    RefreshSQLiteSortKeys(iConnection);
    // Needed for a complete file as well, since these triggers belong to the connection and not to
    // the file.
    KeepSQLiteSortKeys(iConnection);
    return false;
  }
  // The drop, the fill and the new triggers form one transaction. SQLite rolls back changes of the
  // schema too, so after a failure the file has its former parts again.
  iConnection.BeginTransaction();
  TUndoOnError rollback([&iConnection] { iConnection.RollbackTransaction(); });
  if (!keyColumns)
    for (const char* column : kSortKeyColumns)
      try {
        // SQLite has no IF NOT EXISTS for a column, and either of the two may be there without the
        // other. An error of this statement leaves the transaction open, so the next column can
        // still be tried.
        iConnection.PrepareStatement(std::string("ALTER TABLE items ADD COLUMN ") + column + " BLOB")
            ->ExecuteUpdatePrepared();
      } catch (const ESQLError&) {
        // This one was there already.
      }
  // What there is of an older or broken layout goes first.
  for (const TSearchPart& part : kSearchParts)
    iConnection
        .PrepareStatement("DROP " + UpperCase(part.fType) + " IF EXISTS " + std::string(part.fName))
        ->ExecuteUpdatePrepared();
  // The tables come first because the loop fills them; triggers and indices wait until it is done.
  iConnection.PrepareStatement(statements.at("items_search"))->ExecuteUpdatePrepared();
  iConnection.PrepareStatement(statements.at("items_attribute_search"))->ExecuteUpdatePrepared();
  int64_t total = 0;
  {
    TRef<ISQLResultSet> rows = iConnection.PrepareStatement("SELECT COUNT(*) FROM items")->ExecuteQueryPrepared();
    if (rows->Next()) total = rows->GetInt(1);
  }
  // Filled in batches of items, so that a large library reports progress.
  const int64_t batch = std::max<int64_t>(iBatch, 1);
  // Finds the last item of the next batch by counting rows, not by adding to idx, so gaps do not
  // matter. With items 5, 9 and 100 and a batch of 2, the first round gets 9; the second finds no
  // second row and takes all the rest.
  TRef<ISQLPreparedStatement> boundary =
      iConnection.PrepareStatement("SELECT idx FROM items WHERE idx > :last ORDER BY idx LIMIT 1 OFFSET :skip");
  // The item's number is called idx, item or rowid depending on the table, so the condition is
  // written for the column it is given. The names :last and :upto must match those bound in the
  // loop.
  TSQLiteSearchRows rows(iConnection, [](const std::string& iColumn) {
    return iColumn + " > :last AND " + iColumn + " <= :upto";
  });
  TRef<ISQLPreparedStatement> keys = iConnection.PrepareStatement(SortKeyRefresh("idx > :last AND idx <= :upto"));
  // Starts below the range in use, so negative numbers are covered too. A batch reaches from above
  // last up to and including upto, which puts each item into just one batch.
  int64_t last = std::numeric_limits<int64_t>::min(), done = 0;
  for (;;) {
    boundary->SetIntByName("last", last);
    boundary->SetIntByName("skip", batch - 1);
    TRef<ISQLResultSet> found = boundary->ExecuteQueryPrepared();
    const bool more = found->Next();
    // No boundary means fewer than a full batch are left, and the range is opened to the end. When
    // the items fill the batches exactly, 20 in batches of 10, a third round runs over an empty
    // range.
    const int64_t upto = more ? found->GetInt(1) : std::numeric_limits<int64_t>::max();
    // Lets go of the read over items before the loop writes to that table and binds the same
    // statement again.
    found = nullptr;
    keys->SetIntByName("last", last);
    keys->SetIntByName("upto", upto);
    keys->ExecuteUpdatePrepared();
    done += rows.Write([&](ISQLPreparedStatement& s) {
      s.SetIntByName("last", last);
      s.SetIntByName("upto", upto);
    });
    // The count taken at the start is the limit, so the caller never sees more done than there is
    // in total.
    if (iProgress) iProgress(std::min(done, total), total);
    if (!more) break;
    last = upto;
  }
  // Made last so that the key updates of the loop set off no search trigger and the indices are
  // built once, over finished rows. The texts come from the script unchanged, which is what lets
  // the next check find them current.
  for (const TSearchPart& part : kSearchParts)
    if (std::string(part.fType) != "table") iConnection.PrepareStatement(statements.at(part.fName))->ExecuteUpdatePrepared();
  iConnection.CommitTransaction();
  // By now the key columns exist. An earlier call on a connection to a file without them had made
  // no triggers.
  KeepSQLiteSortKeys(iConnection);
  return true;
}

// Prepares nothing yet: the four statements are made when Write or Remove first needs them, so an
// object that just writes never prepares the removal. iItems gets a column's name and returns the
// condition that picks the items by it.
TSQLiteSearchRows::TSQLiteSearchRows(ISQLConnection& iConnection,
                                     const std::function<std::string(const std::string& iColumn)>& iItems)
    : fConnection(iConnection), fItems(iItems) {}

// Adds rows for the picked items, which must not be in the index yet. The two char(1, 1)
// characters behind each text belong to the indexed text, so Remove has to build the item texts
// the same way. A NULL text stays NULL under ||, and an item without attributes gets no attribute
// row. The result counts the items alone.
int64_t TSQLiteSearchRows::Write(const std::function<void(ISQLPreparedStatement&)>& iBind) {
  // Kept for later calls: EnsureSQLiteSearchIndex calls this once per batch with new bounds.
  if (!fFill)
    fFill = fConnection.PrepareStatement(
        "INSERT INTO items_search (rowid, artist, title, comment, externalid) "
        "SELECT idx, artist || char(1, 1), title || char(1, 1), comment || char(1, 1), externalid || char(1, 1) "
        "FROM items WHERE " +
        fItems("idx"));
  if (!fFillAttributes)
    fFillAttributes = fConnection.PrepareStatement(
        "INSERT INTO items_attribute_search (rowid, vals) SELECT item, group_concat(value, ' ') || char(1, 1) FROM "
        "item_attributes "
        "WHERE " +
        fItems("item") + " GROUP BY item");
  // iBind is called for both statements, so each must use the parameter names that iBind sets.
  iBind(*fFill);
  const int64_t written = fFill->ExecuteUpdatePrepared();
  iBind(*fFillAttributes);
  fFillAttributes->ExecuteUpdatePrepared();
  return written;
}

// Must run while the items still hold the texts that were indexed, so before they are changed or
// deleted. The column named like the table itself is how FTS5 takes commands, here 'delete'. The
// attribute rows go by a plain DELETE on the rowid, which is the item's number.
void TSQLiteSearchRows::Remove(const std::function<void(ISQLPreparedStatement&)>& iBind) {
  // The table of the item texts keeps no copy of them: FTS5 takes an entry
  // out only given the very texts it was made of, which the items hold
  // until they are written over.
  if (!fRemove)
    fRemove = fConnection.PrepareStatement(
        "INSERT INTO items_search (items_search, rowid, artist, title, comment, externalid) "
        "SELECT 'delete', idx, artist || char(1, 1), title || char(1, 1), comment || char(1, 1), "
        "externalid || char(1, 1) FROM items WHERE " +
        fItems("idx"));
  if (!fRemoveAttributes)
    fRemoveAttributes = fConnection.PrepareStatement("DELETE FROM items_attribute_search WHERE " + fItems("rowid"));
  iBind(*fRemove);
  fRemove->ExecuteUpdatePrepared();
  iBind(*fRemoveAttributes);
  fRemoveAttributes->ExecuteUpdatePrepared();
}

// Replaces the triggers' work on single rows by one removal before iStore and one fill after it.
// iItems must pick every item that iStore adds, changes or deletes, as others are not brought up
// to date. No transaction is opened here: if iStore throws, the triggers stay dropped unless the
// caller's transaction is rolled back.
void StoreWithSQLiteSearchTriggersSuspended(ISQLConnection& iConnection,
                                            const std::function<std::string(const std::string& iColumn)>& iItems,
                                            const std::function<void(ISQLPreparedStatement&)>& iBind,
                                            const std::function<void()>& iStore) {
  const std::map<std::string, std::string> statements = SearchPartStatements();
  const std::set<std::string> current = CurrentSQLiteSearchParts(iConnection);
  // Missing indices are no obstacle, since SQLite keeps those itself. A missing or different table
  // or trigger is: dropping triggers of an unknown layout would mean putting back others than the
  // file had.
  for (const TSearchPart& part : kSearchParts)
    if (std::string(part.fType) != "index" && !current.count(part.fName)) {
      // Not the layout kept in step here: whatever triggers the file has
      // do their work.
      iStore();
      return;
    }
  for (const TSearchPart& part : kSearchParts)
    if (std::string(part.fType) == "trigger")
      iConnection.PrepareStatement("DROP TRIGGER " + std::string(part.fName))->ExecuteUpdatePrepared();
  // One object for both halves, so the same condition picks the items before and after the change.
  // Items deleted by iStore are not found by Write, and new ones were not found by Remove.
  TSQLiteSearchRows rows(iConnection, iItems);
  rows.Remove(iBind);
  iStore();
  rows.Write(iBind);
  // Back in place after Write. Had they been there during iStore, the changed items would have
  // been entered by them and then a second time by Write.
  for (const TSearchPart& part : kSearchParts)
    if (std::string(part.fType) == "trigger")
      iConnection.PrepareStatement(statements.at(part.fName))->ExecuteUpdatePrepared();
}

namespace {

// All four together make up fTextIndex in DetectDBSearchSupport; one missing turns it off.
constexpr const char* kPostgreSQLTextIndices[] = {"items_artist_trgm", "items_title_trgm", "items_comment_trgm",
                                                  "items_externalid_trgm"};
// Needed along with the list above for EnsurePostgreSQLSearchIndices to find the set complete. A
// name that the index script never creates would make it run the script at every call.
constexpr const char* kPostgreSQLOtherIndices[] = {"item_attributes_value_trgm", "items_title_natural",
                                                   "items_artist_natural", "items_duration",
                                                   "items_storagefilename_lower", "items_search_grams",
                                                   "item_attributes_search_grams"};

// Looks in the current schema alone, so a copy of the tables in another schema does not pass for
// this one.
std::set<std::string> PostgreSQLIndexNames(ISQLConnection& iConnection) {
  std::set<std::string> names;
  TRef<ISQLResultSet> rows =
      iConnection
          .PrepareStatement("SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() AND "
                            "tablename IN ('items', 'item_attributes')")
          ->ExecuteQueryPrepared();
  while (rows->Next()) names.insert(rows->GetString(1));
  return names;
}

// The lowered copies of the item texts that count a common term's hits
// (item_search_texts): whether the table and the triggers that keep it
// are there, and whether this login may read it.
struct TSearchTextsState {
  // The table exists and all eight triggers are enabled; with one missing the copies could fall
  // behind the items.
  bool fKept = false;
  // Implies fKept, so a reader needs to test this one alone.
  bool fReadable = false;
};

// One query that also works where nothing exists: to_regclass gives NULL for an unknown table
// instead of an error, the count is then 0, and a privilege that comes out NULL falls to ELSE 0.
// Disabled triggers, marked 'D', are not counted.
TSearchTextsState PostgreSQLSearchTexts(ISQLConnection& iConnection) {
  TRef<ISQLResultSet> rows =
      iConnection
          .PrepareStatement(
              "SELECT (SELECT COUNT(*) FROM pg_trigger t WHERE t.tgrelid IN (CAST(to_regclass('items') AS oid), "
              "CAST(to_regclass('item_attributes') AS oid)) AND t.tgenabled <> 'D' AND t.tgname IN "
              "('items_search_texts_insert', 'items_search_texts_update', 'items_search_texts_delete', "
              "'items_search_texts_truncate', 'item_attributes_search_texts_insert', "
              "'item_attributes_search_texts_update', 'item_attributes_search_texts_delete', "
              "'item_attributes_search_texts_truncate')), "
              "CASE WHEN to_regclass('item_search_texts') IS NULL THEN 0 ELSE 1 END, "
              "CASE WHEN has_table_privilege(CAST(to_regclass('item_search_texts') AS oid), 'SELECT') "
              "THEN 1 ELSE 0 END")
          ->ExecuteQueryPrepared();
  TSearchTextsState state;
  if (!rows->Next()) return state;
  // The 8 is the number of trigger names in the query, four for each table, and must change with
  // that list.
  state.fKept = rows->GetInt(1) == 8 && rows->GetInt(2) == 1;
  state.fReadable = state.fKept && rows->GetInt(3) == 1;
  return state;
}

// The name has capitals, so it must have been created in double quotes; PostgreSQL would have
// stored an unquoted one in lower case.
bool PostgreSQLHasNaturalCollation(ISQLConnection& iConnection) {
  TRef<ISQLResultSet> rows =
      iConnection.PrepareStatement("SELECT 1 FROM pg_collation WHERE collname = 'TessaronNatural'")
          ->ExecuteQueryPrepared();
  return rows->Next();
}

}  // namespace

// Returns the messages of the statements that failed, and an empty list if all went well or
// nothing was missing. One missing part makes the whole script run. Call it outside a transaction,
// or the first refusal would make PostgreSQL reject the statements after it.
std::vector<std::string> EnsurePostgreSQLSearchIndices(ISQLConnection& iConnection) {
  {
    const std::set<std::string> names = PostgreSQLIndexNames(iConnection);
    bool complete = PostgreSQLHasNaturalCollation(iConnection);
    for (const char* name : kPostgreSQLTextIndices) complete = complete && names.count(name) > 0;
    for (const char* name : kPostgreSQLOtherIndices) complete = complete && names.count(name) > 0;
    // Asks whether the copies are kept, not whether this login may read them: a missing right to
    // read is not mended by running the script.
    if (complete && PostgreSQLSearchTexts(iConnection).fKept) return {};
  }
  // Each statement on its own: one the server refuses (no pg_trgm, no ICU,
  // no right to create) leaves the others standing.
  std::vector<std::string> failures;
  for (const std::string& statement : SplitSQLScript(ReadDBSchemaScript("SQL_INDICES"))) {
    try {
      iConnection.PrepareStatement(statement)->ExecuteUpdatePrepared();
    } catch (const std::exception& e) {
      failures.push_back(e.what());
    }
  }
  return failures;
}

// Reports what the connected database really has, so that a search can pick its way. Nothing is
// created or changed here. For SQL Server the defaults of TDBSearchSupport are returned as they
// are.
TDBSearchSupport DetectDBSearchSupport(ISQLConnection& iConnection, TSQLDialect iDialect) {
  TDBSearchSupport support;
  if (iDialect == TSQLDialect::SQLite) {
    const std::set<std::string> parts = CurrentSQLiteSearchParts(iConnection);
    auto has = [&](std::initializer_list<const char*> iNames) {
      for (const char* name : iNames)
        if (!parts.count(name)) return false;
      return true;
    };
    // The table without its triggers is not enough, as its entries would fall behind the items.
    // The same holds for the attributes below.
    support.fTextIndex = has({"items_search", "items_search_insert", "items_search_delete", "items_search_update"});
    support.fAttributeIndex = has({"items_attribute_search", "items_attribute_search_insert",
                                   "items_attribute_search_delete", "items_attribute_search_update"});
    support.fNaturalOrder = true;
    // Needs the indices and the columns both: the layout check compares the text of the indices
    // and does not look at the table's columns.
    support.fSortKeys = has({"items_title_natural", "items_artist_natural"}) && SQLiteHasSortKeyColumns(iConnection);
  } else if (iDialect == TSQLDialect::PostgreSQL) {
    const std::set<std::string> names = PostgreSQLIndexNames(iConnection);
    support.fTextIndex = true;
    for (const char* name : kPostgreSQLTextIndices) support.fTextIndex = support.fTextIndex && names.count(name) > 0;
    support.fAttributeIndex = names.count("item_attributes_value_trgm") > 0;
    support.fShortTextIndex = names.count("items_search_grams") > 0;
    support.fShortAttributeIndex = names.count("item_attributes_search_grams") > 0;
    // Here the right to read counts, since the search runs under this login.
    support.fSearchTexts = PostgreSQLSearchTexts(iConnection).fReadable;
    support.fNaturalOrder = PostgreSQLHasNaturalCollation(iConnection);
  }
  return support;
}

// ---- upgrades ------------------------------------------------------------------

namespace {

// Reads the script and throws the text away. EInOutError alone means that there is none; other
// errors go on to the caller.
bool HasSchemaScript(const std::string& iName) {
  try {
    ReadDBSchemaScript(iName);
    return true;
  } catch (const EInOutError&) {
    return false;
  }
}

// A missing row is an error, while a value that is no number reads as 0 and meets the caller's
// check against the oldest version.
int32_t StoredSchemaVersion(ISQLConnection& iConnection) {
  TRef<ISQLResultSet> rows =
      iConnection.PrepareStatement("SELECT value FROM config WHERE name='schemaversion'")->ExecuteQueryPrepared();
  if (!rows->Next()) throw EMessage(Translate("Unable to retrieve schema version"));
  return StrToIntOrDefault(Trim(rows->GetString(1)), 0);
}

// One template's items as the old rows hold them, in position order.
struct TOldTemplateItem {
  // The folder and item numbers are held as text, so that empty can stand for NULL and the XML
  // attribute is then left out, while a stored 0 still appears as "0".
  std::string fClass, fFolder, fItem, fItemType;
  bool fFixed = false, fOptional = false;
  std::vector<std::pair<std::string, std::string>> fAttributes;
};

// The template XML of every template, from the template item rows that the
// step to version 17 removes.
std::map<int64_t, std::string> OldTemplateXML(ISQLConnection& iConnection) {
  // Keyed by template and then by position; the inner map keeps the items in order for the XML.
  // Two rows with the same template and position share one entry, where the later row writes over
  // the fields of the earlier.
  std::map<int64_t, std::map<int64_t, TOldTemplateItem>> items;
  TRef<ISQLResultSet> rows = iConnection
                                 .PrepareStatement(
                                     "SELECT template, pos, class, folder, item, fixed, itemtype, optional "
                                     "FROM template_items ORDER BY template, pos")
                                 ->ExecuteQueryPrepared();
  while (rows->Next()) {
    TOldTemplateItem& item = items[rows->GetInt(1)][rows->GetInt(2)];
    item.fClass = rows->GetString(3);
    if (!rows->IsNull(4)) item.fFolder = std::to_string(rows->GetInt(4));
    if (!rows->IsNull(5)) item.fItem = std::to_string(rows->GetInt(5));
    item.fFixed = rows->GetInt(6) != 0;
    item.fItemType = rows->GetString(7);
    item.fOptional = rows->GetInt(8) != 0;
  }
  TRef<ISQLResultSet> attributes =
      iConnection
          .PrepareStatement("SELECT template, pos, name, value FROM template_item_attributes ORDER BY template, pos")
          ->ExecuteQueryPrepared();
  while (attributes->Next()) {
    // Attributes whose template or position has no item row are skipped, as are those without a
    // name. find() is used so that looking does not create an empty item.
    auto t = items.find(attributes->GetInt(1));
    if (t == items.end()) continue;
    auto i = t->second.find(attributes->GetInt(2));
    if (i == t->second.end() || attributes->GetString(3).empty()) continue;
    i->second.fAttributes.emplace_back(attributes->GetString(3), attributes->GetString(4));
  }
  std::map<int64_t, std::string> result;
  TRef<ISQLResultSet> templates =
      iConnection.PrepareStatement("SELECT idx, name, description FROM templates ORDER BY idx")->ExecuteQueryPrepared();
  while (templates->Next()) {
    TRef<ISXMLDocument> document = CreateXMLDoc();
    TRef<ISXMLNode> root = document->CreateElement("DBTemplate");
    document->SetDocumentElement(root);
    if (!templates->GetString(2).empty()) root->SetAttribute("Name", templates->GetString(2));
    if (!templates->GetString(3).empty()) root->SetAttribute("Description", templates->GetString(3));
    // For a template without items the [] makes an empty entry, so the result is a bare DBTemplate
    // element. Items whose template is not in the templates table are left out.
    for (const auto& [pos, item] : items[templates->GetInt(1)]) {
      TRef<ISXMLNode> element = document->CreateElement("DBTemplateItem");
      // An empty class reads as a random item.
      if (!item.fClass.empty()) element->SetAttribute("Class", item.fClass);
      if (item.fFixed) element->SetAttribute("Fixed", "on");
      if (item.fOptional) element->SetAttribute("Optional", "on");
      if (!item.fFolder.empty()) element->SetAttribute("Folder", item.fFolder);
      if (!item.fItem.empty()) element->SetAttribute("Item", item.fItem);
      if (!item.fItemType.empty()) element->SetAttribute("ItemType", item.fItemType);
      if (!item.fAttributes.empty()) {
        TRef<ISXMLNode> list = document->CreateElement("Attributes");
        for (const auto& [name, value] : item.fAttributes) {
          TRef<ISXMLNode> entry = document->CreateElement("Item");
          entry->AddChild("Name", name);
          entry->AddChild("Value", value);
          list->AppendChild(entry);
        }
        element->AppendChild(list);
      }
      root->AppendChild(element);
    }
    result[templates->GetInt(1)] = root->GetXML(false);
  }
  return result;
}

// Relies on the caller's transaction: script, templates and version number must take effect
// together, or a second try would run the step over a half-changed layout.
void RunUpgradeStep(ISQLConnection& iConnection, TSQLDialect iDialect, int32_t iStep) {
  const std::string name = DBUpgradeScriptName(iStep, iDialect);
  if (name.empty()) throw EInOutError("Resource DB_UPGRADE_" + std::to_string(iStep) + " not found");
  std::map<int64_t, std::string> templates;
  // Read before the script runs, since the script removes these tables, and written back into
  // xmldata after it. For other steps the map stays empty and the loop below does nothing.
  if (iStep == 17) templates = OldTemplateXML(iConnection);
  RunSQLScript(iConnection, ReadDBSchemaScript(name), false);
  for (const auto& [idx, xml] : templates) {
    TRef<ISQLPreparedStatement> s = iConnection.PrepareStatement("UPDATE templates SET xmldata=:xml WHERE idx=:idx");
    s->SetMemoByName("xml", xml);
    s->SetIntByName("idx", idx);
    s->ExecuteUpdatePrepared();
  }
  // An UPDATE is enough because StoredSchemaVersion has already refused a database without this
  // row.
  TRef<ISQLPreparedStatement> version =
      iConnection.PrepareStatement("UPDATE config SET value=:value WHERE name='schemaversion'");
  version->SetStringByName("value", std::to_string(iStep));
  version->ExecuteUpdatePrepared();
}

}  // namespace

// The first name found wins and is the only one run. Step 12 on PostgreSQL tries DB_UPGRADE_12,
// DB_UPGRADE_12_PRO_PG and DB_UPGRADE_12_PRO; on SQLite DB_UPGRADE_12 and DB_UPGRADE_12_LITE. An
// empty result means no script, which RunUpgradeStep turns into an error.
std::string DBUpgradeScriptName(int32_t iStep, TSQLDialect iDialect) {
  const std::string base = "DB_UPGRADE_" + std::to_string(iStep);
  if (HasSchemaScript(base)) return base;
  const std::string own = base + "_" + DBSchemaDialectName(iDialect);
  if (HasSchemaScript(own)) return own;
  if (iDialect != TSQLDialect::SQLite && HasSchemaScript(base + "_PRO")) return base + "_PRO";
  return {};
}

namespace {

// iName must be given in lower case, as the stored name is lowered before the two are compared.
bool TableExists(ISQLConnection& iConnection, TSQLDialect iDialect, const std::string& iName) {
  const char* sql = iDialect == TSQLDialect::SQLite
                        ? "SELECT 1 FROM sqlite_master WHERE type='table' AND lower(name)=:name"
                    : iDialect == TSQLDialect::PostgreSQL
                        ? "SELECT 1 FROM information_schema.tables WHERE table_schema=current_schema() AND "
                          "lower(table_name)=:name"
                        : "SELECT 1 FROM INFORMATION_SCHEMA.TABLES WHERE LOWER(TABLE_NAME)=:name";
  TRef<ISQLPreparedStatement> query = iConnection.PrepareStatement(sql);
  query->SetStringByName("name", iName);
  return query->ExecuteQueryPrepared()->Next();
}

// Files of older releases name the template item tables without the
// underscore ("templateitems", "templateitem_attributes"); the steps up to
// 17, which read and drop them, know the names of the schema scripts.
void RenameOldTemplateTables(ISQLConnection& iConnection, TSQLDialect iDialect) {
  // Renames where the old name exists and the new one does not, so calling it before each step up
  // to 17 changes nothing after the first time. SQL Server has no RENAME TO and uses sp_rename.
  for (const auto& [old, current] : {std::pair<const char*, const char*>{"templateitems", "template_items"},
                                     {"templateitem_attributes", "template_item_attributes"}}) {
    if (!TableExists(iConnection, iDialect, old) || TableExists(iConnection, iDialect, current)) continue;
    iConnection
        .PrepareStatement(iDialect == TSQLDialect::MSSQL
                              ? std::string("EXEC sp_rename '") + old + "', '" + current + "'"
                              : std::string("ALTER TABLE ") + old + " RENAME TO " + current)
        ->ExecuteUpdatePrepared();
  }
}

}  // namespace

// Returns the versions reached in this call, in order. A step that fails throws, but the steps
// before it are committed and stay, so the next call goes on from there.
std::vector<int32_t> UpgradeDatabaseSchema(ISQLConnection& iConnection, TSQLDialect iDialect, int32_t iTargetVersion,
                                           IProgressIndicator* iProgress) {
  const int32_t found = StoredSchemaVersion(iConnection);
  if (found > DBSchemaVersion)
    throw EMessage(FormatMessageText(
        Translate("Invalid schema version (found %d, need %d). Please upgrade the %s software on this computer."),
        {std::to_string(found), std::to_string(DBSchemaVersion), "Vantor PELLADO"}));
  if (found < DBOldestUpgradableSchemaVersion)
    throw EMessage(FormatMessageText(Translate("Databases of schema version %d cannot be upgraded (the oldest is %d)."),
                                     {std::to_string(found), std::to_string(DBOldestUpgradableSchemaVersion)}));
  // A target beyond the version this program knows is cut down to it. A target at or below the
  // found version runs no step.
  const int32_t last = std::min(iTargetVersion, DBSchemaVersion);
  if (iProgress) {
    // One position per step, one for the indices.
    iProgress->SetMax(std::max(0, last - found) + 1);
    iProgress->SetPosition(0);
  }
  std::vector<int32_t> steps;
  // From version 15 to 18 the steps are 16, 17 and 18, the maximum is 4, the positions after the
  // steps are 1, 2 and 3, and the indices take the fourth. A cancel returns what was done so far
  // and leaves the indices out.
  for (int32_t step = found + 1; step <= last; ++step) {
    // Between steps the database is whole: a cancel stops there.
    if (iProgress && iProgress->WasCanceled()) return steps;
    if (iProgress)
      iProgress->AddMessage(FormatMessageText(Translate("Upgrading to schema version %d"), {std::to_string(step)}));
    iConnection.BeginTransaction();
    try {
      // Stands inside the try block, so the rollback is done before the handler below puts the
      // step's number into the message.
      TUndoOnError rollback([&iConnection] { iConnection.RollbackTransaction(); });
      if (step <= 17) RenameOldTemplateTables(iConnection, iDialect);
      RunUpgradeStep(iConnection, iDialect, step);
      iConnection.CommitTransaction();
    } catch (const std::exception& e) {
      throw EMessage(FormatMessageText(Translate("Upgrading the database to schema version %d failed: %s"),
                                       {std::to_string(step), e.what()}));
    }
    steps.push_back(step);
    if (iProgress) iProgress->SetPosition(step - found);
  }
  // The index script is the current version's: on an older layout it would
  // make the substring search's triggers over columns that are not there yet.
  if (last == DBSchemaVersion && !steps.empty()) {
    if (iProgress) iProgress->AddMessage(Translate("Creating the indices"));
    CreateDatabaseIndices(iConnection);
    // Indices of an older layout (one in the program's own collation,
    // which no other SQLite could use) are made anew.
    if (iDialect == TSQLDialect::SQLite) EnsureSQLiteSearchIndex(iConnection, 10000, nullptr);
  }
  if (iProgress) iProgress->SetPosition(last - found + 1);
  return steps;
}

// Roles belong to the whole PostgreSQL server, not to one database, so they may exist already from
// another one and are looked up first. SQLite has no users and is left alone. For SQL Server no
// roles are created here, and the grants that follow need them to exist. The loop relies on the
// levels from ulReadOnly to ulAdmin being consecutive numbers.
void GrantDatabasePermissions(ISQLConnection& iConnection, TSQLDialect iDialect) {
  if (iDialect == TSQLDialect::SQLite) return;
  if (iDialect == TSQLDialect::PostgreSQL)
    for (int level = ulReadOnly; level <= ulAdmin; ++level) {
      const std::string role = DBUserLevelRoleName(TDBUserLevel(level));
      // Role names are ours, never values of a request.
      TRef<ISQLPreparedStatement> exists = iConnection.PrepareStatement("SELECT 1 FROM pg_roles WHERE rolname=:name");
      exists->SetStringByName("name", role);
      if (!exists->ExecuteQueryPrepared()->Next())
        iConnection.PrepareStatement("CREATE ROLE " + role)->ExecuteUpdatePrepared();
    }
  GrantDatabaseRoleTables(iConnection, iDialect);
}

// The permission text is read as name and value lines: under the role's name plus "_ALL" or
// "_SELECT" stands a list of tables parted by blanks. A value of "items config" under a "_SELECT"
// name gives two GRANT SELECT statements. The roles must exist already. Granting a right again
// changes nothing, so this can be repeated after an upgrade.
void GrantDatabaseRoleTables(ISQLConnection& iConnection, TSQLDialect iDialect) {
  if (iDialect == TSQLDialect::SQLite) return;
  TRef<IStrings> lines(new TStringsAdapter());
  lines->SetText(ReadDBSchemaScript(iDialect == TSQLDialect::PostgreSQL ? "DB_PERMISSIONS_PG" : "DB_PERMISSIONS_MSSQL"));
  for (int level = ulReadOnly; level <= ulAdmin; ++level) {
    const std::string role = DBUserLevelRoleName(TDBUserLevel(level));
    for (const char* kind : {"_ALL", "_SELECT"}) {
      const std::string names = lines->GetValue(role + kind);
      size_t start = 0;
      // Two blanks in a row give an empty name, which is skipped, and the last name ends with the
      // text. An empty list grants nothing.
      while (start < names.size()) {
        size_t blank = names.find(' ', start);
        if (blank == std::string::npos) blank = names.size();
        const std::string name = names.substr(start, blank - start);
        if (!name.empty())
          iConnection
              .PrepareStatement(std::string(kind[1] == 'A' ? "GRANT ALL ON " : "GRANT SELECT ON ") + name + " TO " + role)
              ->ExecuteUpdatePrepared();
        start = blank + 1;
      }
    }
    // Every level reads the lowered copies of the item texts (where the
    // index script could make them); their triggers keep them as the
    // owner, whoever changes the items.
    if (iDialect == TSQLDialect::PostgreSQL)
      iConnection
          .PrepareStatement("DO $$ BEGIN IF to_regclass('item_search_texts') IS NOT NULL THEN GRANT SELECT ON "
                            "item_search_texts TO " + role + "; END IF; END $$")
          ->ExecuteUpdatePrepared();
  }
}

}  // namespace tessaron
