// Outside SQL databases as read-only item sources: TBaseSQLItemDatabase
// holds one connection of the SQL wrapper, TConfigurableSQLItemDatabase
// opens it from configured settings (driver, host, database, login), and
// TSAM4Database ("SAM4") browses and searches the "songlist" table of a
// SAM Broadcaster 4 database and hands its songs out as file items.
//
// The settings reach the SQL layer as separate values of one connection
// definition (BuildSQLConnectionDefinition quotes each), so no host,
// database, login or password text can add or change a setting.
#pragma once

#include <string>
#include <vector>

#include "db/Database.h"
#include "interfaces/SQL.h"

namespace tessaron {

class ISQLDatabase : public virtual IDatabase {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{9A3E61C2-5B7D-4F0E-8C21-6D4B3A9E7F15}");
  // The open connection (inside an update of the source); "Not connected."
  // while the source is not.
  virtual TRef<ISQLConnection> GetConnection() = 0;
};

class IConfigurableSQLDatabase : public virtual IDatabase {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{4E8B2F17-A3C6-4D59-9F02-B71C5E6A8D34}");
};

class TBaseSQLItemDatabase : public TBaseDatabase, public virtual ISQLDatabase {
 public:
  using TBaseDatabase::TBaseDatabase;
  TRef<ISQLConnection> GetConnection() override;

 protected:
  bool DoIsConnectionAlive() override;
  void DoDisconnect() override;
  void DoExecuteSQL(const std::string& iSQL) override;
  // Adds one node per row of the query (parameters bound from 1): caption
  // and data from the columns named (from 0) joined by iCaptionFormat's
  // "%s" places, duration from the column iDurationColumn (from 1; below 1
  // none) divided by iDurationDivisor.
  void AddTreeNodesFromQuery(const TRef<IDatabaseTree>& iTree, uint32_t iParent, const std::string& iSQL,
                             const std::vector<std::string>& iParameters, uint8_t iNodeType,
                             const std::vector<int>& iCaptionColumns, const std::vector<int>& iDataColumns,
                             int iDurationColumn, double iDurationDivisor, bool iExpectChildren);

  bool fPingServer = false;
  TRef<ISQLConnection> fConnection;
};

class TConfigurableSQLItemDatabase : public TBaseSQLItemDatabase, public virtual IConfigurableSQLDatabase {
 public:
  using TBaseSQLItemDatabase::TBaseSQLItemDatabase;
  std::string GetUniqueID() override;

  // The connection definition of the settings: "DriverID" from the
  // protocol; a host "name:port" gives "Server" and "Port".
  std::string ConnectionDefinition();

  std::string fProtocol;
  std::string fHost;
  std::string fDatabase;
  std::string fUser;
  std::string fPassword;

 protected:
  void DoConnect() override;
  std::string DoGetCaption() override;
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
};

// Tree node types of the SAM4 source.
constexpr uint8_t ntSAM4Artists = 129;
constexpr uint8_t ntSAM4Artist = 130;

class TSAM4Database : public TConfigurableSQLItemDatabase {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSAM4Database, .ID = "SAM4", .Description = "SAM Broadcaster v4");
  using TConfigurableSQLItemDatabase::TConfigurableSQLItemDatabase;
  TDatabaseCapabilities GetCapabilities() override { return {dcReverseLookup}; }

 protected:
  TRef<IPlaylistItem> DoCreatePlaylistItem(const std::string& iID) override;
  TRef<IDatabaseSearchHandler> DoSearchItems(const std::string& iSearchString, TDatabaseSearchFields iFields,
                                             const TRef<IPlaylist>& iResultPlaylist) override;
  void DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                          const TDatabaseNodeData& iParentData) override;
  TRef<IPlaylistItem> DoReverseLookup(const std::string& iFilename) override;
};

}  // namespace tessaron
