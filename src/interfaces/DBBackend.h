// The request interface of the program's own music database: every reader
// and writer of the library (playout, database windows, generator, database
// server) sends a method, a path, its station, user level and permissions,
// an optional upload document and optional parameters, and receives a
// result document.  The route table behind it belongs to the SQL back end
// (db/SQLDBBackend.h).
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/EnumTypes.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Interface.h"

namespace tessaron {

class IPersistentStorage;
class IStrings;
class ISQLConnection;

// The rights of whoever sends a request, from least to most.
TESSARON_ENUM(TDBUserLevel, "ul", ulReadOnly, ulStudio, ulDJ, ulFolderManager, ulManager, ulAdmin);
TESSARON_ENUM_CAPTIONS(TDBUserLevel, "read-only", "Studio", "DJ", "Folder Manager", "Manager", "Administrator");

// What a kind of connection supports.
TESSARON_ENUM(TDBCapability, "", dbcLoginCredentials, dbcPlaylistCaching, dbcStorageRedirection);
using TDBCapabilities = TSet<TDBCapability>;

// Switches of the playlist generator, kept in the database's config table
// under their whole value names.
TESSARON_ENUM(TDBSchedulerOption, "", dbsoErrorWhenMissing, dbsoNoErrorsIfOptional);
using TDBSchedulerOptions = TSet<TDBSchedulerOption>;

// Options handed to a back end when it is made; every connection passes the
// empty set.
TESSARON_ENUM(TDBBackendOption, "dbbo", dbboDummy);
using TDBBackendOptions = TSet<TDBBackendOption>;

// Saving an item may add it to the database when it is not there yet.
TESSARON_ENUM(TDBSaveOption, "", soAddItem);
using TDBSaveOptions = TSet<TDBSaveOption>;

TESSARON_ENUM(TDBPlaylistImporterCapability, "", picMultiFile);
using TDBPlaylistImporterCapabilities = TSet<TDBPlaylistImporterCapability>;

TESSARON_ENUM(TDatabaseState, "", dsDisconnected, dsConnecting, dsConnected);

// The request needs a higher user level ("You must be %s to perform this
// operation"); a server answers it with HTTP 403.
TESSARON_DECLARE_EXCEPTION(E403, Exception);
// The addressed thing does not exist; HTTP 404.
TESSARON_DECLARE_EXCEPTION(E404, Exception);
// Method, path or parameters form no valid request.
TESSARON_DECLARE_EXCEPTION(EInvalidRequest, Exception);
// An item cannot be stored or loaded.
TESSARON_DECLARE_EXCEPTION(EInvalidItem, Exception);
// An item's file lies in none of the storages.
TESSARON_DECLARE_EXCEPTION(EStorageNotFound, Exception);
TESSARON_DECLARE_EXCEPTION(EAccessDenied, Exception);
TESSARON_DECLARE_EXCEPTION(ERequestError, Exception);

// The rights of the sender of a request; no operations of its own.
class IDBPermissions : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{0E4C5B3A-7D21-4F6E-9A58-3B1C2D4E6F70}");
};

class IDBBackend : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{6A1D2C3B-4E5F-4071-8293-A4B5C6D7E8F9}");
  // The level the back end's own login grants (ulAdmin where the store knows
  // no roles).
  virtual TDBUserLevel GetUserLevel() = 0;
  // Carries out one request.  iMethod is "GET", "PUT", "POST" or "DELETE";
  // iURL the path beginning with "/"; iStation the station number as decimal
  // text.  iUploadDocument and iParameters (name=value) may be nil.  The
  // result is never nil: a route that answers nothing gives a null node.
  virtual TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                                  const std::string& iStation, TDBUserLevel iUserLevel,
                                                  const TRef<IDBPermissions>& iPermissions,
                                                  const TRef<IPersistentStorage>& iUploadDocument,
                                                  const TRef<IStrings>& iParameters) = 0;
  // Whether the store behind the back end still answers.
  virtual bool IsConnectionAlive() = 0;
};

// A back end that holds one transaction over many requests: from
// BeginHeldTransaction on, every request runs inside it, each in a savepoint
// of its own (a failed request takes back only its own part), until
// CommitHeldTransaction stores all of them or RollbackHeldTransaction none.
// A library import stages its items that way, so that a failure anywhere,
// a full disk too, leaves the library as it was.  A request after the
// store itself dropped the transaction (SQLite on a full disk) fails.
class IDBHeldTransaction : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5E0B7C2A-93D4-4F1B-8A6E-2C7D9F0B1E34}");
  // False (nothing begun) where the store cannot hold one.
  virtual bool BeginHeldTransaction() = 0;
  virtual void CommitHeldTransaction() = 0;
  virtual void RollbackHeldTransaction() = 0;
};

class ISQLDBBackend : public virtual IDBBackend {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F1}");
  virtual TRef<ISQLConnection> GetConnection() = 0;
  // The stored file names of one storage (paths inside it, sorted) and, in
  // the same order, the IDs of their items.
  virtual void GetFilenamesForStorage(const std::string& iStorage, TRef<IStrings>& oFilenames,
                                      TRef<IStrings>& oIDs) = 0;
};

}  // namespace tessaron
