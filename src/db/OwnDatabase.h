// TBaseDBConnection: the program's own music database as every part of the
// program sees it, whatever stores it.  It owns one back end and turns every
// operation into requests of the route table (IDBBackend::ProcessRequest).
//
// Connecting (DoConnect, on the connect thread without the lock, see
// db/Database.h):
//   1. CreateBackend with the stored credentials (a subclass makes the
//      back end of its store: the local file, a server, the network).
//   2. DoAfterConnect on the NEW back end, before anyone else may use it:
//      the stored "dbid" must equal the configured database ID, the user
//      level is the back end's limited by "LimitUserLevel", the configured
//      station must exist, the storages are registered, the standard
//      attribute lists are loaded.  A subclass adds its checks after the
//      base's (AfterConnectRequest / AfterConnectConfigValue reach the new
//      back end); a check that fails raises EDBConnectRefused.
//   3. Only then, inside one update, the back end and what step 2 learnt
//      become the connection's and the state dsConnected.
// A failure of step 1 or of a request in step 2 (a server that does not
// answer) is retried with back-off; a refusal is final until re-activated.
//
// Requests while not connected fail at once with "Not connected.".  A
// request whose store fails (an SQL error) wakes the connect thread, which
// tests the connection and reconnects when it was lost.
//
// Play logging (db/PlayLog.h): "ITEM_START" and "ITEM_STOP" of the
// instance's logger become play log requests, queued while the connection is
// down and written when it is back.
//
// Playlist cache (connections with dbcPlaylistCaching, in the playout run
// mode): a thread keeps the master playlists of the coming
// "PlaylistCacheHours" hours as playlist files under the root folder
// ("PlaylistCache/<database ID>/<station>/yyyy-mm-dd-hh.qxp"), every
// "PlaylistCacheInterval" minutes, and removes those of past hours; when
// fetching an hour fails, its cache file answers.
//
// Storages: the connection registers the storages at every connect and maps
// file names between the storage form ("storage:///<id>/<path>") and local
// locations (RemapStoragePath and friends).  Uploading into a storage and
// deleting storage files belong to the store's kind: UploadFile and
// DoDeleteFile answer "Operation not supported" here and are overridden by
// the local connection base and the network client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "db/Database.h"
#include "interfaces/DBBackend.h"
#include "interfaces/DBStorage.h"
#include "interfaces/PersistentStorage.h"

namespace tessaron {

class IPersistentArray;
class TPlayLog;

// Node types of the own database's browse tree (TDatabaseNodeData).
enum TDBNodeType : uint8_t {
  dbntDatabase = 0,
  dbntItem = 1,
  dbntFolders = 5,
  dbntArtists = 6,
  dbntFolder = 7,
  dbntAttributes = 8,
  dbntAttribute = 9,
  dbntAttributeValue = 10,
  dbntDateGroup = 11,
  dbntTypes = 12,
  dbntItemType = 13,
  dbntArtist = 14,
};

class TBaseDBConnection : public TBaseDatabase,
                          public virtual IDBConnection,
                          public virtual IDBItemBatch,
                          public virtual IDBItemTransaction,
                          public virtual IDBItemReader,
                          public virtual IDBItemLookup {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseDBConnection, .ID = "TBaseDBConnection", .Description = "Database");
  explicit TBaseDBConnection(const TRef<IInstanceData>& iInstance);
  ~TBaseDBConnection() override;

  // IDatabase
  std::string GetUniqueID() override;
  TDatabaseCapabilities GetCapabilities() override;
  TRef<IStrings> GetSubPlaylists() override;

  // IDBConnection
  TDBCapabilities GetDBCapabilities() override = 0;
  std::string GetUser() override;
  void SetUser(const std::string& iValue) override;
  std::string GetPassword() override;
  void SetPassword(const std::string& iValue) override;
  std::string GetDatabaseID() override;
  void SetDatabaseID(const std::string& iValue) override;
  std::string GetStation() override;
  void SetStation(const std::string& iValue) override;
  TDBOptions GetOptions() override;
  void SetOptions(TDBOptions iValue) override;
  int32_t GetPlaylistCacheHours() override;
  void SetPlaylistCacheHours(int32_t iValue) override;
  int32_t GetPlaylistCacheInterval() override;
  void SetPlaylistCacheInterval(int32_t iValue) override;
  TDBUserLevel GetUserLevel() override;
  TRef<IDBBackend> CreateBackend(const std::string& iUser, const std::string& iPassword) override = 0;
  TRef<IDBBackend> GetBackend() override;
  TRef<IStrings> GetStations() override;
  TRef<IStrings> GetStorages() override;
  // Reads the storages and their places anew (they are read when the
  // connection connects): a storage added since is known after this.
  void ReloadStorages();
  std::string GetStorageLocation(const std::string& iStorage) override;
  TRef<IStrings> GetFolders(bool iIncludeUnsorted) override;
  TRef<IStrings> GetOverrideLocations() override;
  void SetOverrideLocations(const TRef<IStrings>& iValue) override;
  TRef<IStandardAttributeList> GetPlaylistStandardAttributes() override;
  void ConnectWithLogin(const std::string& iUser, const std::string& iPassword) override;
  TRef<IPlaylistItem> CreatePlaylistItemEx(const std::string& iID, bool iExternal) override;
  TRef<IPlaylistItem> SavePlaylistItemEx(const TRef<IPlaylistItem>& iItem, TDBSaveOptions iOptions,
                                         const std::string& iDefaultFolder) override;
  void DeleteItem(const TRef<IPlaylistItem>& iItem) override;
  void DeleteItemByID(const std::string& iID) override;
  void DeleteItemsByID(const TRef<IStrings>& iIDs, TRef<IStrings>& oFilenames) override;
  TRef<IPlaylist> GetPlaylistEx(TDateTime iSlot, const std::string& iStation, int32_t iSubPlaylist) override;
  void SavePlaylist(TDateTime iSlot, int32_t iSubPlaylist, const TRef<IPlaylist>& iPlaylist) override;
  TRef<IStrings> GetPlaylistAttributes(TDateTime iSlot) override;
  void SavePlaylistAttributes(TDateTime iSlot, const TRef<IStrings>& iAttributes) override;
  TRef<IDBTemplate> LoadTemplate(const std::string& iID) override;
  std::string GetConfigValue(const std::string& iName, const std::string& iDefault) override;
  void SetConfigValue(const std::string& iName, const std::string& iValue) override;
  TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                          const TRef<IPersistentStorage>& iUploadDocument,
                                          const TRef<IStrings>& iParameters) override;
  TRef<IFilePlaylistItem> UploadFile(const TRef<IFilePlaylistItem>& iItem, const std::string& iStorage,
                                     const std::string& iDefaultFolder, const std::string& iReplacesID,
                                     const TRef<IProgressIndicator>& iProgressIndicator) override;
  void DeleteFile(const std::string& iFilename) override;
  TRef<IPlaylist> GetFolderContent(const std::string& iID) override;
  void DeleteAllItemsFromFolder(const std::string& iID) override;
  void AddItemToFolder(const std::string& iItem, const std::string& iFolder) override;

  // IDBItemBatch: one request ("PUT /batch/items/"), one transaction.
  void SavePlaylistItems(const std::vector<TRef<IPlaylistItem>>& iItems) override;
  // IDBItemTransaction: where the back end holds a transaction over many
  // requests (IDBHeldTransaction: the SQL back ends of a file or server).
  bool RunInOneTransaction(const std::function<void()>& iWork) override;
  // IDBItemReader: one request ("GET /batch/items/") per DBBatchReadMaxItems
  // IDs.  A store that does not know that route (a database server of an
  // older version answers "Invalid document: /batch/items/", another may
  // answer 404) is read one item at a time until the next connect.
  std::vector<TRef<IPlaylistItem>> CreatePlaylistItems(const std::vector<std::string>& iIDs) override;
  // IDBItemLookup: one request ("POST /batch/items/lookup").
  void LookupPlaylistItems(const std::vector<std::string>& iIDs, const std::vector<std::string>& iFilenames,
                           const std::vector<std::string>& iExternalIDs, std::vector<TRef<IPlaylistItem>>& oByID,
                           std::vector<TRef<IPlaylistItem>>& oByFilename,
                           std::vector<TRef<IPlaylistItem>>& oByExternalID) override;

  // While not connected, a cached hour (connections with dbcPlaylistCaching)
  // answers instead of "Not connected.".
  TRef<IPlaylist> GetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) override;

  // The play log writer (queue of entries not yet written).
  TPlayLog& PlayLog() { return *fPlayLog; }
  // The cache file of an hour for the connection's station.
  std::string GetPlaylistCacheFilename(TDateTime iSlot);

  // Maps a file name by the first entry of iLookup whose name begins it
  // (exact case); unchanged when none does.
  static std::string RemapStoragePath(const std::string& iFilename, const TRef<IStrings>& iLookup);
  // The same for an item and every item inside it (containers, regions).
  static void RemapItemStoragePaths(const TRef<IPlaylistItem>& iItem, const TRef<IStrings>& iLookup);
  void RemapPlaylistStoragePaths(const TRef<IPlaylist>& iPlaylist, bool iForward);

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void CreateMessageQueue() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  std::string DoGetCaption() override;
  bool DoIsConnectionAlive() override;
  void DoConnect() override;
  void DoDisconnect() override;
  void DoConnected() override;
  TRef<IPlaylist> DoGetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) override;
  TRef<IDatabaseSearchHandler> DoSearchItems(const std::string& iSearchString, TDatabaseSearchFields iFields,
                                             const TRef<IPlaylist>& iResultPlaylist) override;
  TRef<IPlaylistItem> DoCreatePlaylistItem(const std::string& iID) override;
  void DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem) override;
  TRef<IPlaylistItem> DoReverseLookup(const std::string& iFilename) override;
  void DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                          const TDatabaseNodeData& iParentData) override;

  // The checks and lists of a new connection, on the back end being
  // connected (see above).  Subclasses call the base first.
  virtual void DoAfterConnect();
  // A request / a config value on the back end being connected (only inside
  // DoAfterConnect).
  TRef<IPersistentStorage> AfterConnectRequest(const std::string& iMethod, const std::string& iURL,
                                               const TRef<IStrings>& iParameters = {});
  std::string AfterConnectConfigValue(const std::string& iName);
  // The permissions sent with every request.  Local and network
  // connections are permission markers themselves, but their requests carry
  // a token of their own: a request running on the play log's thread must
  // not hold a reference to the connection, or the end of the request could
  // be the connection's end, on the very thread its destruction waits for.
  virtual TRef<IDBPermissions> GetPermissions();
  virtual void DoDeleteFile(const std::string& iFilename);
  // Where a storage lives here (redirection, database location or its
  // default location), from its storage document.
  virtual std::string DecideStorageLocation(const std::string& iID, const TRef<IPersistentObject>& iStorage);
  // A playlist read from an hour document: items with a database ID get this
  // connection as their database, file names become local.
  TRef<IPlaylist> FetchHour(TDateTime iSlot, int32_t iSubPlaylist);
  // The cached master playlist of an hour (logged as used); nil when the
  // connection keeps no cache, for a sub-playlist, or without a cache file.
  TRef<IPlaylist> CachedHour(TDateTime iSlot, int32_t iSubPlaylist);
  // The item of an item document, linked to this connection, local names.
  TRef<IPlaylistItem> ItemFromDocument(const TRef<IPersistentObject>& iDocument);
  // Where an upload of iSource goes inside storage iStorage: below the
  // storage's import folder (its placeholders filled from iItem) when it has one.
  std::string UploadStoragePath(const TRef<IFilePlaylistItem>& iItem, const std::string& iStorage,
                                const std::string& iSource);
  // Saves the copy of an uploaded item: in place of the item iReplacesID when
  // given, else as a new item in iDefaultFolder.
  TRef<IFilePlaylistItem> SaveUploadedItem(const TRef<IFilePlaylistItem>& iCopy, const std::string& iReplacesID,
                                           const std::string& iDefaultFolder);

  std::string fUser;
  std::string fPassword;
  std::string fDatabaseID;
  TDBOptions fOptions{dboDatabaseButtonInPlayoutWindow, dboImportVoiceTracks};
  int32_t fPlaylistCacheHours = 24;
  int32_t fPlaylistCacheInterval = 5;
  TRef<IDBBackend> fBackend;
  std::string fStation = "1";
  TRef<IStrings> fStations;
  TRef<IStrings> fStorages;
  TRef<IStrings> fStorageLocations;
  TRef<IStrings> fOverrideLocations;
  TRef<IStrings> fStorageLookupForward;
  TRef<IStrings> fStorageLookupBackward;
  bool fUseDBUrls = false;
  TDBUserLevel fUserLevel = ulAdmin;
  TDBUserLevel fLimitUserLevel = ulAdmin;
  TRef<IStandardAttributeList> fPlaylistStandardAttributes;

 private:
  // What a connect learns before it becomes the connection's.
  struct TConnectResult;
  // The storages of a "GET /storages/" answer into ioResult.
  void ReadStorages(const TRef<IPersistentStorage>& iStorages, TConnectResult& ioResult);
  void Connect(const std::string& iUser, const std::string& iPassword);

  // One pass of the cache thread; runs the cache when it is due.
  void PlaylistCachePass(TThreadControl& iControl);
  void CachePlaylists(TThreadControl& iControl);

  std::unique_ptr<TPlayLog> fPlayLog;
  std::unique_ptr<TSimpleThread> fPlaylistCacheThread;
  // The tick the last cache run ended (0: none yet); the cache thread's own.
  uint64_t fLastCacheRun = 0;
  // Only while DoAfterConnect runs, on the connecting thread.
  TConnectResult* fConnecting = nullptr;
  // The connected store refused batch reads (see CreatePlaylistItems).
  std::atomic<bool> fBatchReadsRefused{false};
};

}  // namespace tessaron
