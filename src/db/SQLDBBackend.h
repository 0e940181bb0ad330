// The SQL request back end: answers every request of the database request
// interface from a database at schema version 20 (a SQLite file, PostgreSQL
// or Microsoft SQL Server) through the framework's SQL wrapper.
//
// HOW TO ADD A ROUTE
//
// The paths and their order are fixed here (SQLDBBackend.cpp, kRoutePatterns):
// per method the patterns are tried in that order, the first one found in
// the path runs its route (a pattern without "^" matches anywhere, one
// without "$" also matches a longer path).  A route file does not invent
// paths: it attaches a handler to one of those patterns.
//
// 1. Each route file defines one of the Add...Routes functions of
//    db/SQLDBRoutes.h and in it attaches its handlers:
//
//      void AddConfigRoutes(TDBRouteTable& ioTable) {
//        ioTable.Add("GET", "^/config/(.+)$", ulReadOnly, TDBUpload::None, &GetConfigValue);
//        ioTable.Add("POST", "^/config$", ulAdmin, TDBUpload::Object, &PostConfig);
//      }
//
//    The method and the pattern must be one of the table's, character for
//    character (Add raises std::logic_error otherwise, and for a pattern
//    given twice).  A pattern without handler that matches answers
//    EInvalidRequest "Invalid document: %s", as an unknown path does.
//
// 2. Before the handler runs, the back end checks the route's level
//    (E403 "You must be %s to perform this operation" when the request's
//    level is lower; ulReadOnly checks nothing) and then its upload
//    document (TDBUpload::Object or ::Array: "Missing upload document",
//    "Invalid upload document type").  A handler that must decide later
//    calls CheckUserLevel / CheckUploadDocument itself.
//
// 3. A handler has the signature
//
//      TRef<IPersistentStorage> Handler(TDBRequest& ioRequest);
//
//    and answers the result document; nil answers the null document.  Through
//    the request it reaches the station (Station()), the level, the
//    parameters (Param("term"): "" when missing), the path groups (Group(1),
//    GroupInt(1), GroupSlot(1) for year/month/day/hour), the upload document
//    (UploadObject(), UploadArray()), the connection (Prepare(sql),
//    PrepareInsert/ExecuteInsert for new keys, Dialect()), temporary ID
//    tables (TDBTempIDTable) and transactions (RunInTransaction).  The whole
//    request runs under the back end's write lock.
//
// 4. Every value goes into a statement as a parameter (":name"); no value is
//    ever pasted into SQL text.  Dialect differences inside a statement use
//    "{IF SQLite}...{FI}" and "{IIF (PG, ILIKE, LIKE)}" (resolved by the SQL
//    wrapper) or Dialect().
//
// 5. Documents: read upload fields with the helpers of db/DBDocuments.h
//    (missing or mistyped fields take their defaults); IDs travel as decimal
//    text under "_id", date-times as "yyyy-mm-ddThh:nn:ss" (empty for none).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/DBBackend.h"
#include "framework/UpdateScope.h"
#include "interfaces/PersistentStorage.h"
#include "interfaces/SQL.h"
#include "interfaces/Types.h"

namespace tessaron {

class IInstanceData;
class TSQLDBBackend;

// The kind of database behind a back end.
enum class TSQLDialect { SQLite, PostgreSQL, MSSQL };

// What a database offers the search and the item lists (DBSchema.h makes
// the indices).
struct TDBSearchSupport {
  // Substring indices of the item texts (SQLite: items_search in the
  // current layout; PostgreSQL: pg_trgm with its indices on items).
  bool fTextIndex = false;
  // The substring index of attribute values.
  bool fAttributeIndex = false;
  // The indices of the letters and letter pairs of the item texts and of
  // the attribute values (PostgreSQL: a term of one or two letters, which
  // has no trigram, see SQLDBSearch.h).
  bool fShortTextIndex = false;
  bool fShortAttributeIndex = false;
  // PostgreSQL: the lowered copies of every item's texts and attribute
  // values, kept by triggers (item_search_texts), which count a common
  // term's hits without lowering each text anew.
  bool fSearchTexts = false;
  // The collation "TessaronNatural" (always there on SQLite).
  bool fNaturalOrder = false;
  // SQLite: the natural sort keys of titles and artists with their order
  // indices (DBSchema.h).
  bool fSortKeys = false;
};

// What a route demands of the upload document.
enum class TDBUpload { None, Object, Array };

class TDBRequest;
using TDBRouteHandler = TRef<IPersistentStorage> (*)(TDBRequest& ioRequest);

struct TDBRoute {
  std::string fMethod;
  std::string fPattern;
  // Filled in by the route files; until then the route answers "Invalid document".
  TDBUserLevel fLevel = ulReadOnly;
  TDBUpload fUpload = TDBUpload::None;
  TDBRouteHandler fHandler = nullptr;
};

// The ordered route lists of the four methods.
class TDBRouteTable {
 public:
  // The table with every pattern in its place and no handlers.
  TDBRouteTable();
  // Attaches a handler; std::logic_error for a method or pattern the table
  // does not have, or one already attached.
  void Add(const std::string& iMethod, const std::string& iPattern, TDBUserLevel iLevel, TDBUpload iUpload,
           TDBRouteHandler iHandler);
  // The routes in the order they are tried: GET, PUT, POST, then DELETE.
  const std::vector<TDBRoute>& Routes() const { return fRoutes; }
  // The route for a method and pattern; nullptr when there is none.
  const TDBRoute* Find(const std::string& iMethod, const std::string& iPattern) const;

 private:
  std::vector<TDBRoute> fRoutes;
};

// One request as its route sees it.  Lives for the request only.
class TDBRequest {
 public:
  TDBRequest(TSQLDBBackend& iBackend, const std::string& iMethod, const std::string& iURL, int32_t iStation,
             TDBUserLevel iUserLevel, TRef<IDBPermissions> iPermissions, TRef<IPersistentStorage> iUploadDocument,
             TRef<IStrings> iParameters);

  const std::string& Method() const { return fMethod; }
  const std::string& URL() const { return fURL; }
  int32_t Station() const { return fStation; }
  TDBUserLevel UserLevel() const { return fUserLevel; }
  const TRef<IDBPermissions>& Permissions() const { return fPermissions; }
  const TRef<IStrings>& Parameters() const { return fParameters; }
  // A parameter by name; the empty text when it is missing.
  std::string Param(const std::string& iName) const;

  // The upload document as the request brought it (nil when none).
  const TRef<IPersistentStorage>& UploadDocument() const { return fUploadDocument; }
  // The document as an object / array: "Missing upload document" or
  // "Invalid upload document type" when it is none or another node.
  TRef<IPersistentObject> UploadObject() const;
  TRef<IPersistentArray> UploadArray() const;

  // Group iIndex of the path's match (0: the whole match); the empty text
  // when it took no part.
  const std::string& Group(size_t iIndex) const;
  // The group as an integer; EConvertError when it is no integer.
  int32_t GroupInt(size_t iIndex) const;
  // The hour slot of the four groups from iFirst on (year, month, day,
  // hour): each must fit in 16 bits, an invalid date or an hour above 23
  // fails (EConvertError).
  TDateTime GroupSlot(size_t iFirst) const;

  // E403 "You must be %s to perform this operation" when the request's level
  // is below iLevel.
  void CheckUserLevel(TDBUserLevel iLevel) const;
  // "Missing upload document" / "Invalid upload document type".
  void CheckUploadDocument(TPersistentType iType) const;

  TSQLDBBackend& Backend() const { return fBackend; }
  ISQLConnection& Connection() const;
  TSQLDialect Dialect() const;
  const TRef<IInstanceData>& Instance() const;

  TRef<ISQLPreparedStatement> Prepare(const std::string& iSQL) const;
  // An INSERT whose new key ExecuteInsert reports (PostgreSQL appends
  // " RETURNING idx").  Bind its parameters, then call ExecuteInsert instead
  // of executing it.
  TRef<ISQLPreparedStatement> PrepareInsert(const std::string& iSQL, const std::string& iKeyColumn = "idx") const;
  int64_t ExecuteInsert(const TRef<ISQLPreparedStatement>& iStatement) const;

  // Set by the back end when the route's pattern matched.
  void SetGroups(std::vector<std::string> iGroups) { fGroups = std::move(iGroups); }

 private:
  TSQLDBBackend& fBackend;
  const std::string& fMethod;
  const std::string& fURL;
  int32_t fStation;
  TDBUserLevel fUserLevel;
  TRef<IDBPermissions> fPermissions;
  TRef<IPersistentStorage> fUploadDocument;
  TRef<IStrings> fParameters;
  std::vector<std::string> fGroups;
};

class TSQLDBBackend : public TBaseDBBackend, public virtual ISQLDBBackend, public virtual IDBHeldTransaction {
 public:
  // Sets the connection's isolation level to serializable and checks the
  // schema version: EMessage "Unable to retrieve schema version" without
  // the entry, "Invalid schema version (found %d, need %d). ..." for any
  // version but 20.
  TSQLDBBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection,
                TDBBackendOptions iOptions);

  // The router: every request runs under the back end's write lock.
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const std::string& iStation, TDBUserLevel iUserLevel,
                                          const TRef<IDBPermissions>& iPermissions,
                                          const TRef<IPersistentStorage>& iUploadDocument,
                                          const TRef<IStrings>& iParameters) override;
  // Pings the server.
  bool IsConnectionAlive() override;

  TRef<ISQLConnection> GetConnection() override { return fConnection; }
  void GetFilenamesForStorage(const std::string& iStorage, TRef<IStrings>& oFilenames,
                              TRef<IStrings>& oIDs) override;

  virtual TSQLDialect GetDialect() const = 0;
  // A statement for iSQL.  The back end keeps the compiled statements of the
  // texts it saw (so a server prepares each text once per connection): a
  // text seen before gets its kept statement with every value reset to NULL,
  // unless that one is still held by someone, which gets a new one.  Texts
  // naming a temporary ID table are never kept.  Call under the back end's
  // lock (every route runs under it).
  TRef<ISQLPreparedStatement> PrepareStatement(const std::string& iSQL);
  virtual TRef<ISQLPreparedStatement> PrepareInsertStatement(const std::string& iSQL, const std::string& iKeyColumn);
  // Executes the prepared INSERT and returns the new key; "Cannot retrieve
  // insert ID" when there is none.
  virtual int64_t GetInsertID(const TRef<ISQLPreparedStatement>& iStatement) = 0;
  // Creates a temporary table "(idx INT)" and returns its name.
  virtual std::string CreateTempIDTable();

  const TRef<IInstanceData>& GetInstanceData() const { return fInstanceRef; }
  // What the database offers the search, found at the first call of the
  // connection.  Call under the back end's lock (every route runs under it).
  const TDBSearchSupport& SearchSupport();
  // The rows of the FTS5 table iTable that iQuery matches, counted at the
  // first call and kept for later ones: the search picks the rarest
  // trigrams of its term by them.  A kept count may lag behind the
  // library's changes (it only guides), and the counts are counted anew
  // after a while.  Call under the back end's lock, inside a request.
  int64_t SearchIndexRows(const std::string& iTable, const std::string& iQuery);
  // SQLite: the trigrams of the substring index iTable that begin with one
  // of iPrefixes (the spellings of a term of one or two letters), read from
  // the index's vocabulary; none when they are in more than iMostRows rows
  // in all or more than iMostTrigrams, where reading the rows in order
  // finds a page sooner (a term found common is taken as such for a while,
  // as SearchIndexRows keeps its counts).  Call under the back end's lock,
  // inside a request.
  std::optional<std::vector<std::string>> SearchIndexTrigramsFrom(const std::string& iTable,
                                                                  const std::vector<std::string>& iPrefixes,
                                                                  int64_t iMostRows, size_t iMostTrigrams);

  // Every route with its pattern, level and upload document, in the order
  // they are tried (the route files' handlers attached).
  static const TDBRouteTable& RouteTable();

  // IDBHeldTransaction (SQLite and PostgreSQL).  Call outside a request.
  bool BeginHeldTransaction() override;
  void CommitHeldTransaction() override;
  void RollbackHeldTransaction() override;
  // For RunInTransaction, under the back end's lock: whether a held
  // transaction is open, and the savepoint of one request inside it.
  bool HoldsTransaction() const { return fHeld; }
  void BeginRequestSavepoint();
  void ReleaseRequestSavepoint();
  // Takes back what the request did; when the store has dropped the whole
  // transaction, the held one is marked lost with iError.
  void RollbackRequestSavepoint(const std::string& iError);

 protected:
  // The table ProcessRequest dispatches by (RouteTable(); tests put their own).
  virtual const TDBRouteTable& GetRouteTable() const { return RouteTable(); }

  const TRef<ISQLConnection> fConnection;

 private:
  void CheckSchemaVersion();
  TRef<IInstanceData> fInstanceRef;
  // Guarded by the back end's write lock.
  std::unordered_map<std::string, TRef<ISQLPreparedStatement>> fStatements;
  std::optional<TDBSearchSupport> fSearchSupport;
  // A kept count of SearchIndexRows' (or the rows of a short term found
  // common), counting the lookup.
  std::optional<int64_t> KeptSearchIndexRows(const std::string& iKey);
  // SearchIndexRows' counts by table and query, and the lookups since they
  // were last counted anew.
  std::unordered_map<std::string, int64_t> fSearchIndexRows;
  size_t fSearchIndexLookups = 0;
  bool fHeld = false;
  // Why the held transaction is gone ("" while it stands).
  std::string fHeldLost;
};

class TSQLiteDBBackend : public TSQLDBBackend {
 public:
  // Makes the connection's triggers that keep the natural sort keys.
  TSQLiteDBBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection,
                   TDBBackendOptions iOptions);
  TSQLDialect GetDialect() const override { return TSQLDialect::SQLite; }
  int64_t GetInsertID(const TRef<ISQLPreparedStatement>& iStatement) override;
};

class TPostgreSQLDBBackend : public TSQLDBBackend {
 public:
  using TSQLDBBackend::TSQLDBBackend;
  TSQLDialect GetDialect() const override { return TSQLDialect::PostgreSQL; }
  // ulAdmin for a superuser or the database's owner; otherwise the highest
  // level whose role the login holds, ulReadOnly in none.
  TDBUserLevel GetUserLevel() override;
  TRef<ISQLPreparedStatement> PrepareInsertStatement(const std::string& iSQL, const std::string& iKeyColumn) override;
  int64_t GetInsertID(const TRef<ISQLPreparedStatement>& iStatement) override;
};

class TMSSQLDBBackend : public TSQLDBBackend {
 public:
  using TSQLDBBackend::TSQLDBBackend;
  TSQLDialect GetDialect() const override { return TSQLDialect::MSSQL; }
  TDBUserLevel GetUserLevel() override;
  int64_t GetInsertID(const TRef<ISQLPreparedStatement>& iStatement) override;
  std::string CreateTempIDTable() override;
};

// The back end for an open connection of the SQL wrapper, by its driver
// ("SQLite", "PG", "MSSQL"); EMessage for another driver.  Checks the schema.
TRef<TSQLDBBackend> CreateSQLDBBackend(const TRef<IInstanceData>& iInstance, const TRef<ISQLConnection>& iConnection,
                                       TDBBackendOptions iOptions);

// A temporary table of item IDs for one request; dropped when the scope
// ends, also after a failure.
class TDBTempIDTable {
 public:
  explicit TDBTempIDTable(const TDBRequest& iRequest);
  ~TDBTempIDTable();
  TDBTempIDTable(const TDBTempIDTable&) = delete;
  TDBTempIDTable& operator=(const TDBTempIDTable&) = delete;
  const std::string& Name() const { return fName; }

 private:
  const TDBRequest& fRequest;
  std::string fName;
};

// Runs iBody in one transaction of the request's connection: committed when
// it returns, rolled back (and the error raised again unchanged) when it
// fails.
template <class F>
decltype(auto) RunInTransaction(const TDBRequest& iRequest, F&& iBody) {
  TSQLDBBackend& backend = iRequest.Backend();
  if (backend.HoldsTransaction()) {
    // Inside a held transaction: a savepoint of the request's own.
    backend.BeginRequestSavepoint();
    try {
      if constexpr (std::is_void_v<decltype(iBody())>) {
        iBody();
        backend.ReleaseRequestSavepoint();
        return;
      } else {
        decltype(auto) result = iBody();
        backend.ReleaseRequestSavepoint();
        return result;
      }
    } catch (const std::exception& e) {
      backend.RollbackRequestSavepoint(e.what());
      throw;
    }
  }
  ISQLConnection& connection = iRequest.Connection();
  connection.BeginTransaction();
  TUndoOnError rollback([&connection] { connection.RollbackTransaction(); });
  if constexpr (std::is_void_v<decltype(iBody())>) {
    iBody();
    connection.CommitTransaction();
  } else {
    decltype(auto) result = iBody();
    connection.CommitTransaction();
    return result;
  }
}

// RunInTransaction for a request that only reads the library (its own
// temporary tables aside): one consistent snapshot (SQLite: a deferred
// transaction, which never takes the write lock; PostgreSQL: repeatable
// read), so readers never wait for each other nor lock a writer out for
// longer than a read.
template <class F>
decltype(auto) RunInReadTransaction(const TDBRequest& iRequest, F&& iBody) {
  if (iRequest.Backend().HoldsTransaction()) return RunInTransaction(iRequest, std::forward<F>(iBody));
  ISQLConnection& connection = iRequest.Connection();
  connection.SetIsolationLevel(ilRepeatableRead);
  TUndoOnError restoreOnError([&connection] { connection.SetIsolationLevel(ilSerializable); });
  if constexpr (std::is_void_v<decltype(iBody())>) {
    RunInTransaction(iRequest, std::forward<F>(iBody));
    connection.SetIsolationLevel(ilSerializable);
  } else {
    decltype(auto) result = RunInTransaction(iRequest, std::forward<F>(iBody));
    connection.SetIsolationLevel(ilSerializable);
    return result;
  }
}

}  // namespace tessaron
