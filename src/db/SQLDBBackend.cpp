/*
 * Turns a request (method, URL, station, user level, upload document) into a call of one route
 * handler working on an SQL connection. A fixed table of URL patterns gets its handlers attached
 * once per process; ProcessRequest walks it in order, checks level and upload, and hands the
 * handler a TDBRequest, through which it reads the URL's groups and prepares statements. The back
 * end shares one connection among these calls, together with kept statements, kept search index
 * counts and the state of a transaction held over several requests. Where SQLite, PostgreSQL and
 * SQL Server differ (insert IDs, temporary tables, user levels), subclasses override the step, and
 * CreateSQLDBBackend picks the subclass by the connection's dialect. A back end can only be
 * constructed on a database whose schema version fits exactly.
 */
#include "db/SQLDBBackend.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <mutex>
#include <cstdio>
#include <random>

#include "db/DBDocuments.h"
#include "db/DBSchema.h"
#include "db/DBTypes.h"
#include "db/SQLDBRoutes.h"
#include "framework/Enum.h"
#include "framework/PersistentStorage.h"
#include "framework/RequestCancel.h"
#include "framework/SQLConnection.h"
#include "framework/SQLPreparedStatement.h"
#include "framework/sql/SQLDriver.h"
#include "framework/StringsAdapter.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Strings.h"

namespace tessaron {

namespace {

// A route before it has a handler. The pattern text doubles as the key by which TDBRouteTable::Add
// finds the route, so a change here must be made in the matching Add call too. Order matters where
// patterns overlap: "/items/12/attributes" also fits "^/items/(\S+)?$", so the attributes pattern
// has to stand before it.
struct TRoutePattern {
  const char* fMethod;
  const char* fPattern;
};

// Per method in the order they are tried; the first pattern found in the
// path wins.
constexpr TRoutePattern kRoutePatterns[] = {
    {"GET", "^/ping$"},
    {"GET", "^/config/$"},
    {"GET", "^/config/(.+)$"},
    {"GET", "^/stations/$"},
    {"GET", "^/artists/$"},
    {"GET", "^/artistgroups/$"},
    {"GET", "^/folders/$"},
    {"GET", "^/folders/(\\S+)/config/$"},
    {"GET", "^/folders/(\\S+)/items/$"},
    {"GET", "^/attributes/$"},
    {"GET", "^/attributevalues/$"},
    {"GET", "^/storages/$"},
    {"GET", "^/storages/(\\d+)$"},
    {"GET", "^/hourtemplates/$"},
    {"GET", "^/hourtemplates/(\\d+)$"},
    {"GET", "^/hourtemplateassignments/(\\d+)$"},
    {"GET", "^/items/(\\S+)/attributes$"},
    {"GET", "^/items/(\\S+)/folders$"},
    {"GET", "^/items/(\\S+)/restrictions$"},
    {"GET", "^/items/(\\S+)?$"},
    {"GET", "^/batch/items/$"},
    {"GET", "^/search(/(\\d+))?"},
    {"GET", "^/reverselookup?"},
    {"GET", "^/titles/$"},
    {"GET", "^/subplaylists/$"},
    {"GET", "^/playlists/(\\d+)/(\\d+)/(\\d+)/(\\d+)/(\\d+)/count$"},
    {"GET", "^/playlists/(\\d+)/(\\d+)/(\\d+)/(\\d+)/(\\d+)/attributes$"},
    {"GET", "^/playlists/(\\d+)/(\\d+)/(\\d+)/(\\d+)(/(\\d+))?$"},
    {"GET", "^/playlists/$"},
    {"GET", "^/playlistlog/$"},
    {"PUT", "^/stations/(\\d+)"},
    {"PUT", "^/storages/(\\d+)"},
    {"PUT", "^/artistgroups/$"},
    {"PUT", "^/folders/(\\d+)/config/$"},
    {"PUT", "^/folders/(\\d+)$"},
    {"PUT", "^/hourtemplates/(\\d+)$"},
    {"PUT", "^/hourtemplateassignments/(\\d+)$"},
    {"PUT", "^/subplaylists/$"},
    {"PUT", "^/batch/items/type$"},
    {"PUT", "^/batch/items/$"},
    {"PUT", "^/items/(\\S+)/folders$"},
    {"PUT", "^/items/(\\S+)/restrictions$"},
    {"PUT", "^/items/(\\d+)$"},
    {"PUT", "^/playlists/(\\d+)/(\\d+)/(\\d+)/(\\d+)/(\\d+)/attributes$"},
    {"PUT", "^/playlists/(\\d+)/(\\d+)/(\\d+)/(\\d+)(/(\\d+))?$"},
    {"POST", "^/config$"},
    {"POST", "^/stations/$"},
    {"POST", "^/folders/$"},
    {"POST", "^/storages/$"},
    {"POST", "^/folders/(\\d+)/items/$"},
    {"POST", "^/hourtemplates/$"},
    {"POST", "^/items/$"},
    {"POST", "^/batch/items/lookup$"},
    {"POST", "/playlistlog/start"},
    {"POST", "/playlistlog/stop"},
    {"DELETE", "^/stations/(\\d+)"},
    {"DELETE", "^/folders/(\\d+)$"},
    {"DELETE", "^/folders/(\\d+)/items/all$"},
    {"DELETE", "^/folders/(\\d+)/items/$"},
    {"DELETE", "^/folders/all/items/$"},
    {"DELETE", "^/hourtemplates/(\\d+)$"},
    {"DELETE", "^/storages/(\\S+)$"},
    {"DELETE", "^/items/"},
    {"DELETE", "^/playlists/$"},
};
// Also the size of each thread's set of compiled expressions, so a route's index in the table is a
// valid index there.
constexpr size_t kRouteCount = std::size(kRoutePatterns);

// Tells a wrong method from an unknown URL, so the two get different error messages.
constexpr const char* kMethods[] = {"GET", "PUT", "POST", "DELETE"};

// Group returns a reference, so the empty answer for an absent group has to outlive the call.
const std::string kNoGroup;

// Compiled patterns, one set per thread: a regular expression object keeps
// its input and match, so threads never share one.
TTessaronRegExpr& RouteExpression(size_t iIndex, const std::string& iPattern) {
  // Starts as null pointers; a pattern is compiled when its thread first tries it. Afterwards
  // iPattern is ignored, so an index must stand for the same pattern throughout the process.
  thread_local std::vector<std::unique_ptr<TTessaronRegExpr>> expressions(kRouteCount);
  auto& expression = expressions[iIndex];
  if (!expression) expression = std::make_unique<TTessaronRegExpr>(iPattern);
  return *expression;
}

TRef<IStrings> NewStrings() { return TRef<IStrings>(new TStringsAdapter()); }

// A temporary table's name: the prefix and two random numbers below
// $7FFFFFFF as 8 hex digits each, drawn from a generator seeded afresh.
std::string TempTableName(const char* iPrefix) {
  std::mt19937 random(std::random_device{}());
  // Both bounds are inclusive, hence the E at the end.
  std::uniform_int_distribution<uint32_t> draw(0, 0x7FFFFFFE);
  // The longer prefix in use, "#TEMP", needs 5 + 16 characters and the closing zero, 22 bytes.
  char text[40];
  std::snprintf(text, sizeof text, "%s%08X%08X", iPrefix, draw(random), draw(random));
  return text;
}

}  // namespace

// ---- route table ------------------------------------------------------------

TDBRouteTable::TDBRouteTable() {
  // Routes start without a handler and in the order of kRoutePatterns; ProcessRequest relies on
  // that order both for precedence and for the index of the compiled expression.
  fRoutes.reserve(kRouteCount);
  for (const TRoutePattern& p : kRoutePatterns) fRoutes.push_back(TDBRoute{p.fMethod, p.fPattern});
}

// Attaches a handler to a route that already stands in the table, found by the exact text of
// method and pattern; it cannot create one. A mistyped pattern, a second handler or an empty one
// throws std::logic_error, so a wiring mistake shows when the table is built and not at some later
// request.
void TDBRouteTable::Add(const std::string& iMethod, const std::string& iPattern, TDBUserLevel iLevel,
                        TDBUpload iUpload, TDBRouteHandler iHandler) {
  auto it = std::find_if(fRoutes.begin(), fRoutes.end(),
                         [&](const TDBRoute& r) { return r.fMethod == iMethod && r.fPattern == iPattern; });
  if (it == fRoutes.end()) throw std::logic_error("No route " + iMethod + " " + iPattern);
  if (it->fHandler) throw std::logic_error("Route " + iMethod + " " + iPattern + " given twice");
  if (!iHandler) throw std::logic_error("Route " + iMethod + " " + iPattern + " without handler");
  it->fLevel = iLevel;
  it->fUpload = iUpload;
  it->fHandler = iHandler;
}

// Compares the pattern's text and matches no URL. The pointer leads into the table itself, and the
// route found may still have no handler.
const TDBRoute* TDBRouteTable::Find(const std::string& iMethod, const std::string& iPattern) const {
  for (const TDBRoute& r : fRoutes)
    if (r.fMethod == iMethod && r.fPattern == iPattern) return &r;
  return nullptr;
}

// Built on the first call and shared by later ones; the language makes other threads wait during
// that first initialization. If an Add throws, the table does not count as built and the next call
// tries again.
const TDBRouteTable& TSQLDBBackend::RouteTable() {
  static const TDBRouteTable table = [] {
    TDBRouteTable t;
    AddConfigRoutes(t);
    AddItemRoutes(t);
    AddItemListRoutes(t);
    AddFolderRoutes(t);
    AddPlaylistRoutes(t);
    AddTemplateRoutes(t);
    return t;
  }();
  return table;
}

// ---- request ------------------------------------------------------------------

TDBRequest::TDBRequest(TSQLDBBackend& iBackend, const std::string& iMethod, const std::string& iURL,
                       int32_t iStation, TDBUserLevel iUserLevel, TRef<IDBPermissions> iPermissions,
                       TRef<IPersistentStorage> iUploadDocument, TRef<IStrings> iParameters)
    : fBackend(iBackend),
      fMethod(iMethod),
      fURL(iURL),
      fStation(iStation),
      fUserLevel(iUserLevel),
      fPermissions(std::move(iPermissions)),
      fUploadDocument(std::move(iUploadDocument)),
      fParameters(std::move(iParameters)) {}

// A missing parameter list reads as an empty value.
std::string TDBRequest::Param(const std::string& iName) const {
  return fParameters ? fParameters->GetValue(iName) : std::string();
}

// Checks the type itself, so a handler may call it even if its route declares no upload; a missing
// or differently typed document throws.
TRef<IPersistentObject> TDBRequest::UploadObject() const {
  CheckUploadDocument(ptObject);
  return fUploadDocument->AsObject();
}

TRef<IPersistentArray> TDBRequest::UploadArray() const {
  CheckUploadDocument(ptArray);
  return fUploadDocument->AsArray();
}

// Group 0 is the whole match and the captures count from 1, as ProcessRequest fills them. An index
// past the end gives an empty string, so handlers can ask for optional groups without checking the
// count.
const std::string& TDBRequest::Group(size_t iIndex) const {
  return iIndex < fGroups.size() ? fGroups[iIndex] : kNoGroup;
}

int32_t TDBRequest::GroupInt(size_t iIndex) const { return DocStrToInt(Group(iIndex)); }

// Reads four neighbouring groups, from iFirst on, as year, month, day and hour. With 2024, 3, 15
// and 18 the result is the date of 15 March 2024 plus 18/24 = 0.75 of a day.
TDateTime TDBRequest::GroupSlot(size_t iFirst) const {
  int32_t parts[4];
  for (size_t i = 0; i < 4; ++i) {
    parts[i] = GroupInt(iFirst + i);
    // The range check covers the four parts before the date is encoded, so an hour of 70000 is a
    // range error, while an hour of 24 passes here and fails as a conversion error below.
    if (parts[i] < 0 || parts[i] > 65535) throw ERangeError("Range check error");
  }
  TDateTime date = 0;
  if (!TryEncodeDate(parts[0], parts[1], parts[2], date)) throw EConvertError("Invalid argument to date encode");
  if (parts[3] > 23) throw EConvertError("Invalid argument to time encode");
  return date + parts[3] / 24.0;
}

// Levels are compared by their enum order, a higher value meaning more rights; a level equal to
// the required one is enough.
void TDBRequest::CheckUserLevel(TDBUserLevel iLevel) const {
  if (iLevel > fUserLevel)
    throw E403(FormatMessageText(Translate("You must be %s to perform this operation"),
                                 {Translate(TEnum<TDBUserLevel>::ToCaption(iLevel))}));
}

// Missing and mistyped documents get separate messages. ProcessRequest runs this before the
// handler for routes that declare an upload, so such a request fails before the handler has
// changed anything.
void TDBRequest::CheckUploadDocument(TPersistentType iType) const {
  if (!fUploadDocument) throw Exception("Missing upload document");
  if (fUploadDocument->GetType() != iType) throw Exception("Invalid upload document type");
}

ISQLConnection& TDBRequest::Connection() const { return *fBackend.GetConnection(); }

TSQLDialect TDBRequest::Dialect() const { return fBackend.GetDialect(); }

const TRef<IInstanceData>& TDBRequest::Instance() const { return fBackend.GetInstanceData(); }

// Goes through the back end's kept statements: the one returned may have run before, but its
// parameters have been set back to null.
TRef<ISQLPreparedStatement> TDBRequest::Prepare(const std::string& iSQL) const {
  return fBackend.PrepareStatement(iSQL);
}

// The statement belongs with ExecuteInsert. Depending on the database the key column becomes part
// of the SQL, so a plain Prepare is no substitute.
TRef<ISQLPreparedStatement> TDBRequest::PrepareInsert(const std::string& iSQL, const std::string& iKeyColumn) const {
  return fBackend.PrepareInsertStatement(iSQL, iKeyColumn);
}

// Runs the statement and returns the new row's key. The caller only binds the values; executing it
// beforehand would insert the row twice.
int64_t TDBRequest::ExecuteInsert(const TRef<ISQLPreparedStatement>& iStatement) const {
  return fBackend.GetInsertID(iStatement);
}

// ---- temporary ID tables ----------------------------------------------------

TDBTempIDTable::TDBTempIDTable(const TDBRequest& iRequest)
    : fRequest(iRequest), fName(iRequest.Backend().CreateTempIDTable()) {}

// Nothing may leave a destructor as an exception, least of all while a failed request is already
// unwinding.
TDBTempIDTable::~TDBTempIDTable() {
  try {
    // Also when the request was given up (framework/RequestCancel.h).
    TRequestCancelScope toTheEnd(nullptr);
    // The table's name is in the text, so PrepareStatement does not keep this statement.
    fRequest.Prepare("DROP TABLE " + fName)->ExecuteUpdatePrepared();
  } catch (...) {
    // A failed request may have left the connection unable to drop it; the
    // table is temporary and goes with the connection.
  }
}

// ---- back end -------------------------------------------------------------------

TSQLDBBackend::TSQLDBBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection,
                             TDBBackendOptions iOptions)
    : TBaseDBBackend(iInstance, iOptions), fConnection(iConnection), fInstanceRef(iInstance) {
  // Checking the version in the constructor means that a mismatch throws before anyone holds the
  // back end.
  fConnection->SetIsolationLevel(ilSerializable);
  CheckSchemaVersion();
}

// Only the exact version is accepted. A value that is no number counts as 0 and is reported as too
// old; a missing row has its own message.
void TSQLDBBackend::CheckSchemaVersion() {
  TRef<ISQLResultSet> rows =
      fConnection->PrepareStatement("SELECT value FROM config WHERE name='schemaversion'")->ExecuteQueryPrepared();
  if (!rows->Next()) throw EMessage(Translate("Unable to retrieve schema version"));
  const int32_t version = StrToIntOrDefault(Trim(rows->GetString(1)), 0);
  if (version < DBSchemaVersion)
    throw EMessage(FormatMessageText(
        Translate("Invalid schema version (found %d, need %d). Please upgrade your database."),
        {std::to_string(version), std::to_string(DBSchemaVersion)}));
  if (version > DBSchemaVersion)
    throw EMessage(FormatMessageText(
        Translate("Invalid schema version (found %d, need %d). Please upgrade the %s software on this computer."),
        {std::to_string(version), std::to_string(DBSchemaVersion), "Vantor PELLADO"}));
}

// Tries the routes of the method in table order and lets the first whose pattern fits answer. The
// handler's exceptions pass through to the caller.
TRef<IPersistentStorage> TSQLDBBackend::ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                                       const std::string& iStation, TDBUserLevel iUserLevel,
                                                       const TRef<IDBPermissions>& iPermissions,
                                                       const TRef<IPersistentStorage>& iUploadDocument,
                                                       const TRef<IStrings>& iParameters) {
  // Stands in when a handler returns no document, so callers get a null document instead of an
  // empty reference.
  TRef<IPersistentStorage> result(new TPersistentNull());
  const int32_t station = DocStrToInt(iStation);
  // Handlers can use the permissions and parameters without testing for a missing reference,
  // because both are replaced here.
  TRef<IDBPermissions> permissions = iPermissions ? iPermissions : TRef<IDBPermissions>(new TDummyPermissions());
  TRef<IStrings> parameters = iParameters ? iParameters : NewStrings();

  TUpdateScope update(*this);
  // The comparison is case-sensitive: "get" is refused just like an unknown method.
  if (std::find(std::begin(kMethods), std::end(kMethods), iMethod) == std::end(kMethods))
    throw EInvalidRequest(FormatMessageText("Invalid method: %s", {iMethod}));
  const std::vector<TDBRoute>& routes = GetRouteTable().Routes();
  // The index is needed as well as the route, since it selects this thread's compiled expression.
  for (size_t i = 0; i < routes.size(); ++i) {
    const TDBRoute& route = routes[i];
    if (route.fMethod != iMethod) continue;
    TTessaronRegExpr& expression = RouteExpression(i, route.fPattern);
    if (!expression.Exec(iURL)) continue;
    // A fitting route without a handler ends the search; later patterns are not tried and the URL
    // is reported as invalid.
    if (!route.fHandler) break;
    // The groups are copied out because the expression is kept by the thread and its next Exec
    // replaces the match. "/folders/12/items/" gives "/folders/12/items/" as group 0 and "12" as
    // group 1.
    std::vector<std::string> groups;
    const int count = expression.SubExprCount();
    groups.reserve(count + 1);
    for (int g = 0; g <= count; ++g) groups.push_back(expression.Match(g));
    TDBRequest request(*this, iMethod, iURL, station, iUserLevel, permissions, iUploadDocument, parameters);
    request.SetGroups(std::move(groups));
    // The level comes before the upload, so a user without the rights gets the 403 even when the
    // document is missing too.
    request.CheckUserLevel(route.fLevel);
    if (route.fUpload == TDBUpload::Object) request.CheckUploadDocument(ptObject);
    if (route.fUpload == TDBUpload::Array) request.CheckUploadDocument(ptArray);
    TRef<IPersistentStorage> answer = route.fHandler(request);
    return answer ? answer : result;
  }
  throw EInvalidRequest(FormatMessageText("Invalid document: %s", {iURL}));
}

bool TSQLDBBackend::IsConnectionAlive() {
  TUpdateScope update(*this);
  return fConnection->PingServer();
}

// The two lists run in parallel: entry n of oFilenames and entry n of oIDs describe the same item.
// They are replaced only after the query has run, so a failing query leaves the caller's
// references as they were; a storage without items gives two empty lists.
void TSQLDBBackend::GetFilenamesForStorage(const std::string& iStorage, TRef<IStrings>& oFilenames,
                                           TRef<IStrings>& oIDs) {
  TUpdateScope update(*this);
  TRef<ISQLPreparedStatement> statement =
      fConnection->PrepareStatement("SELECT filename, idx FROM items WHERE storage=:storage ORDER BY filename");
  statement->SetIntByName("storage", DocStrToInt(iStorage));
  TRef<ISQLResultSet> rows = statement->ExecuteQueryPrepared();
  oFilenames = NewStrings();
  oIDs = NewStrings();
  while (rows->Next()) {
    oFilenames->Add(rows->GetString(1));
    oIDs->Add(rows->GetString(2));
  }
}

namespace {

// Kept statements beyond this many are all let go (the routes' texts are
// far fewer; only texts with values in them, which the routes never make,
// could pile up).
constexpr size_t kMaxKeptStatements = 256;

// Whether a text names a temporary ID table ("temp" or "#TEMP" and 16 hex
// digits): such a table lives for one request only.
bool NamesTempIDTable(const std::string& iSQL) {
  // Each "temp" is tested, as the word also occurs inside ordinary names: in "hourtemplates" it is
  // followed by "l", which makes 0 digits, and the search goes on. The vocabulary's "temp." prefix
  // fails the same way, so its statements can be kept.
  for (size_t at = iSQL.find("temp"); at != std::string::npos; at = iSQL.find("temp", at + 1)) {
    size_t digits = 0;
    while (at + 4 + digits < iSQL.size() && std::isxdigit(static_cast<unsigned char>(iSQL[at + 4 + digits])))
      ++digits;
    if (digits >= 16) return true;
  }
  // For this prefix the digits are not checked.
  return iSQL.find("#TEMP") != std::string::npos;
}

}  // namespace

// Hands out a kept statement for a text seen before, reset for new values, or prepares a new one.
// The exact SQL text is the key, so values belong in parameters and not in the text.
TRef<ISQLPreparedStatement> TSQLDBBackend::PrepareStatement(const std::string& iSQL) {
  // Each such text has a new random name, so keeping it would fill the map with statements that
  // never run again.
  if (NamesTempIDTable(iSQL)) return fConnection->PrepareStatement(iSQL);
  auto it = fStatements.find(iSQL);
  if (it != fStatements.end()) {
    // The map's own reference counts as one, so a count above one means that somebody else still
    // holds the statement.
    auto* kept = dynamic_cast<TSQLPreparedStatement*>(it->second.get());
    // Held elsewhere (a route between binding and running it): a new one.
    if (!kept || kept->RefCount() > 1) return fConnection->PrepareStatement(iSQL);
    // No value of the previous run may leak into the next one through a parameter the caller
    // leaves unbound. Parameters are numbered from 1.
    for (size_t i = 0; i < kept->Params().size(); ++i) kept->SetNull(int(i) + 1, ftUnknown);
    return it->second;
  }
  // Clearing drops only the map's references; a statement still in use lives on through its
  // holder's.
  if (fStatements.size() >= kMaxKeptStatements) fStatements.clear();
  TRef<ISQLPreparedStatement> statement = fConnection->PrepareStatement(iSQL);
  // Only statements of the wrapper's own class can be reset for reuse.
  if (dynamic_cast<TSQLPreparedStatement*>(statement.get())) fStatements.emplace(iSQL, statement);
  return statement;
}

// The connection is probed at the first call only, and the answer is kept for the life of the back
// end.
const TDBSearchSupport& TSQLDBBackend::SearchSupport() {
  if (!fSearchSupport) fSearchSupport = DetectDBSearchSupport(*fConnection, GetDialect());
  return *fSearchSupport;
}

// Gives the kept count for a key, or nothing if it has to be counted. A kept 0 is a real answer
// and differs from nothing.
std::optional<int64_t> TSQLDBBackend::KeptSearchIndexRows(const std::string& iKey) {
  // A few thousand counts at most, counted anew after as many lookups: a
  // long-lived connection follows the library's growth.
  constexpr size_t kMostKept = 4096;
  // Clears at 4096 kept counts or on lookup number 4096 * 16 + 1 = 65537. Clearing comes before
  // the search, so that call finds nothing and its caller counts afresh.
  if (++fSearchIndexLookups > kMostKept * 16 || fSearchIndexRows.size() >= kMostKept) {
    fSearchIndexRows.clear();
    fSearchIndexLookups = 0;
  }
  if (auto it = fSearchIndexRows.find(iKey); it != fSearchIndexRows.end()) return it->second;
  return std::nullopt;
}

// Counts the rows of a full-text table that match a query, from the kept counts if possible.
// iTable becomes part of the SQL and must be a plain table name; iQuery is bound as a value.
int64_t TSQLDBBackend::SearchIndexRows(const std::string& iTable, const std::string& iQuery) {
  const std::string key = iTable + '\n' + iQuery;
  if (const std::optional<int64_t> kept = KeptSearchIndexRows(key)) return *kept;
  TRef<ISQLPreparedStatement> s = PrepareStatement("SELECT COUNT(*) FROM " + iTable + " WHERE " + iTable + " MATCH :q");
  s->SetStringByName("q", iQuery);
  TRef<ISQLResultSet> row = s->ExecuteQueryPrepared();
  const int64_t rows = row->Next() ? row->GetInt(1) : 0;
  fSearchIndexRows.emplace(key, rows);
  return rows;
}

// Collects the index terms that begin with one of the prefixes. Nothing is returned when they are
// too many or stand in too many rows; an empty list is different and means that no term has such a
// beginning.
std::optional<std::vector<std::string>> TSQLDBBackend::SearchIndexTrigramsFrom(const std::string& iTable,
                                                                               const std::vector<std::string>& iPrefixes,
                                                                               int64_t iMostRows,
                                                                               size_t iMostTrigrams) {
  // The vocabulary is a table of this connection alone (TEMP): the file
  // stays as other programs know it.
  // A term found common once is taken as common for a while (with the
  // trigrams' counts, see SearchIndexRows): it only chooses the way, and a
  // search typed key by key asks again and again.
  std::string key = "\n" + iTable;
  // The key begins with a line feed, whereas those of SearchIndexRows begin with the table's name,
  // so both kinds share one map without clashing.
  for (const std::string& prefix : iPrefixes) key += "\n" + prefix;
  // Being kept is what marks the prefixes as common; the number itself is not looked at.
  if (KeptSearchIndexRows(key)) return std::nullopt;
  const std::string vocabulary = "temp." + iTable + "_vocabulary";
  // The "row" form of fts5vocab has one row per term, whose doc column tells how many rows of the
  // index contain it. The table outlives the call, hence IF NOT EXISTS.
  PrepareStatement("CREATE VIRTUAL TABLE IF NOT EXISTS " + vocabulary + " USING fts5vocab(main, " + iTable + ", row)")
      ->ExecuteUpdatePrepared();
  // A range of the terms' bytes: no UTF-8 byte is 0xFF.
  TRef<ISQLPreparedStatement> s =
      PrepareStatement("SELECT term, doc FROM " + vocabulary + " WHERE term >= :first AND term < :after");
  std::vector<std::string> trigrams;
  int64_t rows = 0;
  for (const std::string& prefix : iPrefixes) {
    // One statement serves the prefixes in turn. For "ab" the range runs from "ab" up to "ab" and
    // the byte 0xFF, so "abc" is inside and "ac" is not.
    s->SetStringByName("first", prefix);
    s->SetStringByName("after", prefix + "\xFF");
    // Each step reads one trigram's row list: a common term stops early.
    for (TRef<ISQLResultSet> found = s->ExecuteQueryPrepared(); found->Next();) {
      // A row that contains two of the trigrams is counted twice, so the sum is an upper bound.
      // With iMostRows at 1000, trigrams in 600 and 500 rows make 1100 and end the search.
      rows += found->GetInt(2);
      trigrams.push_back(found->GetString(1));
      if (rows > iMostRows || trigrams.size() > iMostTrigrams) {
        fSearchIndexRows.emplace(key, rows);
        return std::nullopt;
      }
    }
  }
  return trigrams;
}

// Here the key column is not needed, as GetInsertID asks for the ID after the insert; PostgreSQL
// overrides this.
TRef<ISQLPreparedStatement> TSQLDBBackend::PrepareInsertStatement(const std::string& iSQL,
                                                                 const std::string& iKeyColumn) {
  return PrepareStatement(iSQL);
}

// The caller has to drop the table; TDBTempIDTable does so in its destructor.
std::string TSQLDBBackend::CreateTempIDTable() {
  const std::string name = TempTableName("temp");
  fConnection->PrepareStatement("CREATE TEMPORARY TABLE " + name + " (idx INT)")->ExecuteUpdatePrepared();
  return name;
}

namespace {

// Begin, release and rollback must name the same savepoint.
constexpr const char* kRequestSavepoint = "tessaron_request";

}  // namespace

// Returns whether this call opened the transaction. On false (SQL Server, or one is already held)
// the caller has nothing of its own to commit or roll back.
bool TSQLDBBackend::BeginHeldTransaction() {
  TUpdateScope update(*this);
  if (GetDialect() == TSQLDialect::MSSQL || fHeld) return false;
  // The flag is set only after the begin succeeded, so a failure here leaves nothing marked as
  // held.
  fConnection->BeginTransaction();
  fHeld = true;
  fHeldLost.clear();
  return true;
}

void TSQLDBBackend::CommitHeldTransaction() {
  TUpdateScope update(*this);
  if (!fHeld) throw EMessage("No transaction is held");
  // Cleared before anything can throw: however the commit ends, no transaction counts as held
  // afterwards.
  fHeld = false;
  // A transaction already lost to an earlier error must not be reported as committed, so the
  // caller gets that error now.
  if (!fHeldLost.empty()) {
    fConnection->RollbackTransaction();
    throw EMessage(fHeldLost);
  }
  TUndoOnError rollback([this] { fConnection->RollbackTransaction(); });
  fConnection->CommitTransaction();
}

// Does nothing when none is held, so it may also follow a commit, even a failed one.
void TSQLDBBackend::RollbackHeldTransaction() {
  TUpdateScope update(*this);
  if (!fHeld) return;
  fHeld = false;
  fConnection->RollbackTransaction();
}

// Refuses to go on in a lost transaction; otherwise a later request would run without the work
// before it.
void TSQLDBBackend::BeginRequestSavepoint() {
  if (!fHeldLost.empty()) throw EMessage(fHeldLost);
  fConnection->PrepareStatement(std::string("SAVEPOINT ") + kRequestSavepoint)->ExecuteUpdatePrepared();
}

// The request's changes join the held transaction and become permanent only with its commit.
void TSQLDBBackend::ReleaseRequestSavepoint() {
  fConnection->PrepareStatement(std::string("RELEASE SAVEPOINT ") + kRequestSavepoint)->ExecuteUpdatePrepared();
}

// Undoes one request and leaves the earlier ones of the held transaction in place. iError is the
// error that caused the rollback; it is remembered only if the savepoint is gone.
void TSQLDBBackend::RollbackRequestSavepoint(const std::string& iError) {
  try {
    // A cancelled request must still be able to clean up, so cancelling is switched off for these
    // statements.
    TRequestCancelScope toTheEnd(nullptr);
    // ROLLBACK TO undoes the work but leaves the savepoint itself open, so the release after it is
    // needed as well.
    fConnection->PrepareStatement(std::string("ROLLBACK TO SAVEPOINT ") + kRequestSavepoint)->ExecuteUpdatePrepared();
    fConnection->PrepareStatement(std::string("RELEASE SAVEPOINT ") + kRequestSavepoint)->ExecuteUpdatePrepared();
  } catch (const std::exception&) {
    // SQLite rolls a whole transaction back by itself on some errors (a
    // full disk): nothing of it is left, and no later request may run as
    // if it were.
    if (fHeldLost.empty()) fHeldLost = iError;
  }
}

TSQLiteDBBackend::TSQLiteDBBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection,
                                   TDBBackendOptions iOptions)
    : TSQLDBBackend(iInstance, iConnection, iOptions) {
  KeepSQLiteSortKeys(*iConnection);
}

// SQLite keeps the last row ID per connection, so it has to be asked on the same connection,
// before another insert.
int64_t TSQLiteDBBackend::GetInsertID(const TRef<ISQLPreparedStatement>& iStatement) {
  iStatement->ExecuteUpdatePrepared();
  TRef<ISQLResultSet> rows = PrepareStatement("SELECT last_insert_rowid()")->ExecuteQueryPrepared();
  if (!rows->Next()) throw Exception("Cannot retrieve insert ID");
  return rows->GetInt(1);
}

// The clause is added at the end, so iSQL must be a plain INSERT without a closing semicolon.
TRef<ISQLPreparedStatement> TPostgreSQLDBBackend::PrepareInsertStatement(const std::string& iSQL,
                                                                        const std::string& iKeyColumn) {
  return PrepareStatement(iSQL + " RETURNING " + iKeyColumn);
}

// RETURNING makes the insert yield a row, so it runs as a query. A statement not made by
// PrepareInsertStatement yields none and ends in the exception.
int64_t TPostgreSQLDBBackend::GetInsertID(const TRef<ISQLPreparedStatement>& iStatement) {
  TRef<ISQLResultSet> rows = iStatement->ExecuteQueryPrepared();
  if (!rows->Next()) throw Exception("Cannot retrieve insert ID");
  return rows->GetInt(1);
}

namespace {

// The highest level whose role is among the login's roles; a login in no
// role may only read.
TDBUserLevel UserLevelFromRoles(ISQLConnection& iConnection, const std::string& iSQL) {
  // The names are collected first because the rows are read only once, while the search below goes
  // through them for each level.
  TRef<ISQLResultSet> rows = iConnection.PrepareStatement(iSQL)->ExecuteQueryPrepared();
  std::vector<std::string> roles;
  while (rows->Next()) roles.push_back(rows->GetString(1));
  // Going down from ulAdmin makes the first hit the highest level: a login with both the read-only
  // and the admin role gets ulAdmin. Role names are compared without regard to case.
  for (int level = ulAdmin; level >= ulReadOnly; --level) {
    const std::string name = DBUserLevelRoleName(TDBUserLevel(level));
    for (const std::string& role : roles)
      if (SameText(role, name)) return TDBUserLevel(level);
  }
  return ulReadOnly;
}

}  // namespace

TDBUserLevel TPostgreSQLDBBackend::GetUserLevel() {
  TReadScope read(*this);
  // A superuser or the database's owner may do everything whatever its
  // roles (the one who set the database up is often the one who plays).
  TRef<ISQLResultSet> rows =
      fConnection
          ->PrepareStatement("SELECT CASE WHEN r.rolsuper OR d.datdba = r.oid THEN 1 ELSE 0 END FROM pg_roles r, pg_database d "
                             "WHERE r.rolname = current_user AND d.datname = current_database()")
          ->ExecuteQueryPrepared();
  // Only without this shortcut do the roles count, and the query below sees direct memberships
  // only, not roles held through another role.
  if (rows->Next() && rows->GetInt(1) == 1) return ulAdmin;
  rows = nullptr;
  return UserLevelFromRoles(*fConnection,
                            "SELECT r1.rolname FROM pg_roles r1, pg_roles r2, pg_auth_members am "
                            "WHERE am.roleid=r1.oid AND am.member=r2.oid AND r2.rolname=USER");
}

TDBUserLevel TMSSQLDBBackend::GetUserLevel() {
  TReadScope read(*this);
  return UserLevelFromRoles(*fConnection, "SELECT USER_NAME(groupuid) FROM sys.sysmembers WHERE memberuid=USER_ID()");
}

// @@IDENTITY belongs to the session, so the insert and this query must use the same connection.
int64_t TMSSQLDBBackend::GetInsertID(const TRef<ISQLPreparedStatement>& iStatement) {
  iStatement->ExecuteUpdatePrepared();
  TRef<ISQLResultSet> rows = fConnection->PrepareStatement("SELECT @@IDENTITY")->ExecuteQueryPrepared();
  if (!rows->Next()) throw Exception("Cannot retrieve insert ID");
  return rows->GetInt(1);
}

// The "#" in the name is what makes the table temporary on SQL Server, where CREATE TABLE has no
// TEMPORARY keyword; only this session sees it.
std::string TMSSQLDBBackend::CreateTempIDTable() {
  const std::string name = TempTableName("#TEMP");
  fConnection->PrepareStatement("CREATE TABLE " + name + " (idx INT)")->ExecuteUpdatePrepared();
  return name;
}

// The dialect can be read only from a TSQLConnection; any other implementation ends in the
// exception below, like an unknown dialect. Errors of the schema check in the constructor come out
// of here too.
TRef<TSQLDBBackend> CreateSQLDBBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection,
                                       TDBBackendOptions iOptions) {
  auto* connection = dynamic_cast<TSQLConnection*>(iConnection.get());
  const std::string dialect = connection ? connection->InternalConnection().Dialect() : std::string();
  if (SameText(dialect, "SQLite")) return CreateObject<TSQLiteDBBackend>(iInstance, iConnection, iOptions);
  if (SameText(dialect, "PG")) return CreateObject<TPostgreSQLDBBackend>(iInstance, iConnection, iOptions);
  if (SameText(dialect, "MSSQL")) return CreateObject<TMSSQLDBBackend>(iInstance, iConnection, iOptions);
  throw EMessage("Unsupported database driver: " + dialect);
}

}  // namespace tessaron
