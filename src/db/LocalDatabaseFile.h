// The own music database in one SQLite file on this computer (".qxdb").
// Connecting checks the file (it must exist and carry the extension
// ".qxdb" in any letter case), opens it, and lets the back end check its
// schema version; the connection base then checks the database ID and the
// station.  A file that is missing may still appear (a network drive), so
// that failure is retried; a file that is not a database, has the wrong
// schema version or the wrong ID is refused for good.  A file that lacks
// the substring search's index gets it before the connection is used.
#pragma once

#include <string>

#include "db/LocalDBConnection.h"
#include "interfaces/SQL.h"

namespace tessaron {

class IDBConnectionLite : public virtual ILocalDBConnection {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{C3A1E5F7-29B4-4D6A-8E0C-5F7B9D1A3C24}");
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& iValue) = 0;
  virtual std::string GetSynchronousMode() = 0;
  virtual void SetSynchronousMode(const std::string& iValue) = 0;
};

class TDBConnectionLite : public TBaseLocalDBConnection, public virtual IDBConnectionLite {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDBConnectionLite, .ID = "TessaronDBLite", .Description = "PELLADO DB (local mode)");
  using TBaseLocalDBConnection::TBaseLocalDBConnection;

  std::string GetFilename() override;
  void SetFilename(const std::string& iValue) override;
  std::string GetSynchronousMode() override;
  void SetSynchronousMode(const std::string& iValue) override;

  TDBCapabilities GetDBCapabilities() override { return {dbcStorageRedirection}; }
  TRef<IDBBackend> CreateBackend(const std::string& iUser, const std::string& iPassword) override;

  // Opens (creating when missing) a database file with a synchronous mode
  // ("", "OFF", "NORMAL" or "FULL"; any other raises).  The file name goes
  // into the definition quoted, so ";", "=" and quotes in it stay its own.
  static TRef<ISQLConnection> CreateConnection(const std::string& iFilename, const std::string& iSynchronousMode);

  // Items per batch while the search index is built at connect.
  static constexpr int64_t SearchIndexBatch = 20000;

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;

 private:
  // A file without the substring search's index (made by the schema
  // scripts alone) gets it at connect, with its progress in the system log.
  void MakeSearchIndex(ISQLConnection& iConnection);

  std::string fFilename;
  std::string fSynchronousMode;
};

}  // namespace tessaron
