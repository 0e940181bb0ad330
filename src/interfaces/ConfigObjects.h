// Configured objects (one of several of their kind, created by class ID from
// numbered configuration sections) and their lists: remote controls and the
// remote controller, databases, and the instance's registry of service
// objects (clients).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/DBBackend.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/GUITypes.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/Lists.h"
#include "interfaces/Objects.h"
#include "interfaces/Strings.h"
#include "interfaces/Types.h"

namespace tessaron {

// An object the user configures: enabled by the user, activated by the
// program; it works (opens its device, connection or thread) only while both.
class IConfigObject : public virtual IPersistentListItem {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{67A9B82C-D94C-4297-9241-DD2B47918FE3}");
  virtual bool GetEnabled() = 0;
  virtual void SetEnabled(bool iValue) = 0;
  virtual bool GetActive() = 0;
  virtual void SetActive(bool iValue) = 0;
  // The persistent fields as configuration values (a new list).
  virtual TRef<IConfigValues> GetConfig() = 0;
  virtual void SetConfig(const TRef<IConfigValues>& iConfig) = 0;
  virtual std::string GetCaption() = 0;
};

// What a configured object tells of its last start (asked with Supports).
class IConfigObjectFailure : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{3E0C5F5A-7B61-4D8E-9C2B-51A8D2E47F16}");
  // Why the last step into working failed (the error's text); empty when it
  // did not, or a later step succeeded.
  virtual std::string GetFailure() = 0;
};

// A persistent list of configured objects.  GetCount and Clear are the
// list's; an active list activates the entries inserted into it.
class IConfigObjectList : public virtual IPersistentList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{B71F684D-CBF9-42D5-8344-712D979973A6}");
  virtual bool GetActive() = 0;
  virtual void SetActive(bool iValue) = 0;
  // One value list per entry: "Type=" + class ID first, then its own values.
  virtual TRef<IConfigValuesList> GetConfig() = 0;
  // Replaces the entries by objects created from the sections' "Type" keys.
  virtual void SetConfig(const TRef<IConfigValuesList>& iConfig) = 0;
};

// One configured remote control.  While active it turns input into text
// commands: calls of the remote controller's ExecuteCommand, or
// "REMOTE_COMMAND" messages to its observers (first data value: the command).
class IRemote : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{DB9EEC57-0991-49FF-9D7B-2B2E49379E60}");
};

class IRemoteList : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{091DD940-4363-4910-BDD4-E259A3E8F1EA}");
  // Entry iIndex, under the list's read lock.
  virtual TRef<IRemote> GetItem(int32_t iIndex) = 0;
};

// The configured remote controls and the distribution of text commands: each
// command part reaches the controller's observers as an "EXECUTE" message.
class IRemoteController : public virtual IRemoteList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{33CE884A-B839-49D9-8535-2F687FA4F819}");
  // One more / one fewer pre-listen source is open; the step from 0 to 1
  // announces "PFL_ON", the step from 1 to 0 "PFL_OFF".
  virtual void BeginPFL() = 0;
  virtual void EndPFL() = 0;
  virtual int32_t GetPFLCount() = 0;
  // Splits the command at ";" and sends each trimmed, non-empty part.
  virtual void ExecuteCommand(const std::string& iCommand) = 0;
};

// Any browsable item source of the instance's database list.  A database
// sends "DATABASE_CHANGE" (data: change bits) when its state or contents
// change, "DATABASE_CONNECTED" and "DATABASE_DISCONNECTED" when its
// connection comes and goes.
class IPlaylist;
class IPlaylistItem;
class IPersistentStorage;
class IFileData;
class IDatabase;

// What a database can do beyond serving items.
TESSARON_ENUM(TDatabaseCapability, "dc", dcUpdateItem, dcReverseLookup);
using TDatabaseCapabilities = TSet<TDatabaseCapability>;

// A running search: its items arrive in the caller's result playlist while
// it is active; "SEARCH_DONE" tells the handler's observers when it ended
// (no data when it succeeded, the error's text when it failed).
class IDatabaseSearchHandler : public virtual IObservable {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8E2A4C61-3B7D-4F09-A1C5-6D2E8F0B3A47}");
  virtual bool IsActive() = 0;
};

// One node of a database browser tree.  Node type 0 is a database itself,
// 1 an item whose Data is its ID in that database; other types belong to
// the database that made the node.
struct TDatabaseNodeData {
  TRef<IDatabase> Database;
  uint8_t NodeType = 0;
  std::string Caption;
  double Duration = 0;
  bool ExpectChildren = false;
  std::string Data;
  std::string Data2;
  int32_t SubType = 0;
};

// What a browser tree offers a database that fills one of its nodes.
class IDatabaseTree : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{2D7F1B93-6C48-4E0A-9B35-E17A4C2F8D06}");
  // Adds a child under iParent and answers the new node's handle.
  virtual uint32_t AddNode(uint32_t iParent, const TDatabaseNodeData& iData) = 0;
  virtual TDatabaseNodeData GetDataOfNode(uint32_t iNode) = 0;
  virtual std::string GetCaptionOfNode(uint32_t iNode) = 0;
};

class IDatabase : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{66386898-74FF-40C7-AC37-95C3034B9214}");
  // Activates and connects on the caller's thread; raises an error saying
  // why the connection failed (kept as the error message).
  virtual void SetActiveSync() = 0;
  virtual TDatabaseState GetState() = 0;
  // The message of the last failed synchronous connect.
  virtual std::string GetErrorMessage() = 0;
  // The class ID of the database's class.
  virtual std::string GetID() = 0;
  // A text that identifies the database across runs (empty: none).
  virtual std::string GetUniqueID() = 0;
  // Starts a search whose items are appended to iResultPlaylist.
  virtual TRef<IDatabaseSearchHandler> SearchItems(const std::string& iSearchString, TDatabaseSearchFields iFields,
                                                   const TRef<IPlaylist>& iResultPlaylist) = 0;
  // A new item for a database item ID; raises when there is none.
  virtual TRef<IPlaylistItem> CreatePlaylistItem(const std::string& iID) = 0;
  // Writes an item's data back to the database.
  virtual void SavePlaylistItem(const TRef<IPlaylistItem>& iItem) = 0;
  // The hour playlist for the hour starting at iSlot and the sub-playlist
  // (0: the master playlist).
  virtual TRef<IPlaylist> GetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) = 0;
  // GetPlaylist for the current hour / the hour after it.
  virtual TRef<IPlaylist> GetCurrentPlaylist(int32_t iSubPlaylist) = 0;
  virtual TRef<IPlaylist> GetNextPlaylist(int32_t iSubPlaylist) = 0;
  virtual TRef<IPlaylist> GetPlaylistByID(const std::string& iID) = 0;
  virtual void ExecuteSQL(const std::string& iSQL) = 0;
  virtual TDatabaseCapabilities GetCapabilities() = 0;
  // Adds the children of a node of a browser tree.
  virtual void FillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                const TDatabaseNodeData& iParentData) = 0;
  virtual std::string GetCustomCaption() = 0;
  // The database's item for a file name, with its stored metadata; nil when
  // it knows none.
  virtual TRef<IPlaylistItem> ReverseLookup(const std::string& iFilename) = 0;
  // The sub-playlist names; each entry's object value is its target
  // duration in seconds.
  virtual TRef<IStrings> GetSubPlaylists() = 0;
  // The database's own standard attributes (nil: none).
  virtual TRef<IStandardAttributeList> GetStandardAttributes() = 0;
  virtual void SetCustomCaption(const std::string& iValue) = 0;
  // The content of a file addressed by one of the database's own locations.
  virtual TRef<IFileData> GetFileData(const std::string& iDBUrl) = 0;
};

// Options of a connection to the program's own database.
TESSARON_ENUM(TDBOption, "dbo", dboManagementLogin, dboDBServerLogin, dboDatabaseButtonInPlayoutWindow,
              dboUseExternalIDs, dboDisableInternalLogging, dboImportVoiceTracks, dboImportVoiceTracksPlayout);
TESSARON_ENUM_CAPTIONS(TDBOption, "Management software requires login", "Internet Server requires login",
                       "Show Database button in playout window", "Use external IDs for import and export",
                       "Disable internal logging", "Import new voice tracks recorded in the playlist editor",
                       "Import new voice tracks recorded in the playout window");
using TDBOptions = TSet<TDBOption>;

// The connection to the program's own music database, whatever stores it
// (a local file, a database server, another studio's server).  Every
// operation is one or more requests of the database's route table.
class IDBTemplate;
class IFilePlaylistItem;
class IProgressIndicator;

class IDBConnection : public virtual IDatabase {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5B0F7F0E-3D52-4C8B-9E57-2C61B0A4D7E3}");
  virtual TDBCapabilities GetDBCapabilities() = 0;
  virtual std::string GetUser() = 0;
  virtual void SetUser(const std::string& iValue) = 0;
  virtual std::string GetPassword() = 0;
  virtual void SetPassword(const std::string& iValue) = 0;
  // The ID of the database the connection must reach.
  virtual std::string GetDatabaseID() = 0;
  virtual void SetDatabaseID(const std::string& iValue) = 0;
  virtual std::string GetStation() = 0;
  virtual void SetStation(const std::string& iValue) = 0;
  virtual TDBOptions GetOptions() = 0;
  virtual void SetOptions(TDBOptions iValue) = 0;
  virtual int32_t GetPlaylistCacheHours() = 0;
  virtual void SetPlaylistCacheHours(int32_t iValue) = 0;
  virtual int32_t GetPlaylistCacheInterval() = 0;
  virtual void SetPlaylistCacheInterval(int32_t iValue) = 0;
  // The level every request of the connection runs with.
  virtual TDBUserLevel GetUserLevel() = 0;
  // A new back end logged in with these credentials.
  virtual TRef<IDBBackend> CreateBackend(const std::string& iUser, const std::string& iPassword) = 0;
  // A new back end with the stored credentials (not the connection's own).
  virtual TRef<IDBBackend> GetBackend() = 0;
  // Copies: station ID = name; storage ID = name.
  virtual TRef<IStrings> GetStations() = 0;
  virtual TRef<IStrings> GetStorages() = 0;
  // The folder of a storage; raises "Invalid storage" when it has none.
  virtual std::string GetStorageLocation(const std::string& iStorage) = 0;
  // The folder tree flat, depth first: "ID=Name" lines with the depth as
  // object value; "unsorted" last when asked for.
  virtual TRef<IStrings> GetFolders(bool iIncludeUnsorted) = 0;
  // Configured storage redirections: storage ID = folder.
  virtual TRef<IStrings> GetOverrideLocations() = 0;
  virtual void SetOverrideLocations(const TRef<IStrings>& iValue) = 0;
  virtual TRef<IStandardAttributeList> GetPlaylistStandardAttributes() = 0;
  // Connects with other credentials, which are not stored.
  virtual void ConnectWithLogin(const std::string& iUser, const std::string& iPassword) = 0;
  // The item of an ID, looked up as an external ID when iExternal is true.
  virtual TRef<IPlaylistItem> CreatePlaylistItemEx(const std::string& iID, bool iExternal) = 0;
  // Stores an item (adds it with soAddItem when it is not one of this
  // database) and answers the stored copy; the caller's item is unchanged.
  virtual TRef<IPlaylistItem> SavePlaylistItemEx(const TRef<IPlaylistItem>& iItem, TDBSaveOptions iOptions,
                                                 const std::string& iDefaultFolder) = 0;
  virtual void DeleteItem(const TRef<IPlaylistItem>& iItem) = 0;
  virtual void DeleteItemByID(const std::string& iID) = 0;
  // Deletes items and answers their files as local paths (left in place).
  virtual void DeleteItemsByID(const TRef<IStrings>& iIDs, TRef<IStrings>& oFilenames) = 0;
  virtual TRef<IPlaylist> GetPlaylistEx(TDateTime iSlot, const std::string& iStation, int32_t iSubPlaylist) = 0;
  virtual void SavePlaylist(TDateTime iSlot, int32_t iSubPlaylist, const TRef<IPlaylist>& iPlaylist) = 0;
  virtual TRef<IStrings> GetPlaylistAttributes(TDateTime iSlot) = 0;
  virtual void SavePlaylistAttributes(TDateTime iSlot, const TRef<IStrings>& iAttributes) = 0;
  virtual TRef<IDBTemplate> LoadTemplate(const std::string& iID) = 0;
  // A value of the database's configuration table.
  virtual std::string GetConfigValue(const std::string& iName, const std::string& iDefault) = 0;
  virtual void SetConfigValue(const std::string& iName, const std::string& iValue) = 0;
  // One request of the database's route table ("GET", "PUT", "POST" or
  // "DELETE"; a path such as "/items/"); the result document, never nil.
  // Upload document and parameters (name=value) may be nil.
  virtual TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                                  const TRef<IPersistentStorage>& iUploadDocument,
                                                  const TRef<IStrings>& iParameters) = 0;
  // Registers a local file and copies it into a storage.
  virtual TRef<IFilePlaylistItem> UploadFile(const TRef<IFilePlaylistItem>& iItem, const std::string& iStorage,
                                             const std::string& iDefaultFolder, const std::string& iReplacesID,
                                             const TRef<IProgressIndicator>& iProgressIndicator) = 0;
  virtual void DeleteFile(const std::string& iFilename) = 0;
  virtual TRef<IPlaylist> GetFolderContent(const std::string& iID) = 0;
  virtual void DeleteAllItemsFromFolder(const std::string& iID) = 0;
  virtual void AddItemToFolder(const std::string& iItem, const std::string& iFolder) = 0;
};

// The configured databases.
class IDatabaseList : public virtual IConfigObjectList {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{3CB43F40-31DC-4DE8-8FD3-150C428AD0E0}");
  virtual TRef<IDatabase> GetItem(int32_t iIndex) = 0;
  // Connects every enabled database in turn and waits for each; one that
  // fails is logged and left connecting in the background.
  virtual void ConnectAllSync() = 0;
  // The first database with that unique ID (exact); nil when none.
  virtual TRef<IDatabase> FindByUniqueID(const std::string& iUniqueID) = 0;
};

// The instance's registry of service objects (the engine, the audio module).
// Weak entries are held without a reference (their owners add and remove
// themselves), strong ones with a reference; GetItem numbers the weak
// entries first.
class IClientList : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{0A3567CE-07A9-4DF1-A01D-D53BD9F34763}");
  virtual int32_t GetCount() = 0;
  virtual TRef<IInterface> GetItem(int32_t iIndex) = 0;
  // Appends / inserts a weak entry.
  virtual void Add(const TRef<IInterface>& iItem) = 0;
  virtual void Insert(int32_t iIndex, const TRef<IInterface>& iItem) = 0;
  // Appends a strong entry.
  virtual void AddStrong(const TRef<IInterface>& iItem) = 0;
  // Removes the first weak and the first strong occurrence.
  virtual void Remove(const TRef<IInterface>& iItem) = 0;
  // A new list with the same weak and strong entries.
  virtual TRef<IClientList> Clone() = 0;
  // Every entry with a reference, weak ones first.
  virtual std::vector<TRef<IInterface>> CloneStrong() = 0;
};

}  // namespace tessaron
