// Configured objects (one of several of their kind, created by class ID from
// numbered configuration sections) and their lists: remote controls and the
// remote controller, databases, and the instance's registry of service
// objects (clients).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/EnumTypes.h"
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

// Any browsable item source of the instance's database list, as far as the
// list and the instance use it; its other operations come with the databases.
// A database sends "DATABASE_CHANGE" when its state or contents change.
class IPlaylist;
class IPlaylistItem;
class IPersistentStorage;

// What a database can do beyond serving items.
TESSARON_ENUM(TDatabaseCapability, "dc", dcUpdateItem, dcReverseLookup);
using TDatabaseCapabilities = TSet<TDatabaseCapability>;

class IDatabase : public virtual IConfigObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{66386898-74FF-40C7-AC37-95C3034B9214}");
  virtual TDatabaseCapabilities GetCapabilities() = 0;
  // The database's item for a file name, with its stored metadata; nil when
  // it knows none.
  virtual TRef<IPlaylistItem> ReverseLookup(const std::string& iFilename) = 0;
  // The hour playlist for the hour starting at iSlot and the sub-playlist.
  virtual TRef<IPlaylist> GetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) = 0;
  // A new item for a database item ID; raises when there is none.
  virtual TRef<IPlaylistItem> CreatePlaylistItem(const std::string& iID) = 0;
  // Writes an item's data back to the database.
  virtual void SavePlaylistItem(const TRef<IPlaylistItem>& iItem) = 0;
  // Activates and waits until connected; raises an error saying why the
  // connection failed.
  virtual void SetActiveSync() = 0;
  // A text that identifies the database across runs (empty: none).
  virtual std::string GetUniqueID() = 0;
  // The database's own standard attributes (nil: none).
  virtual TRef<IStandardAttributeList> GetStandardAttributes() = 0;
};

// Options of a connection to the program's own database.
TESSARON_ENUM(TDBOption, "dbo", dboManagementLogin, dboDBServerLogin, dboDatabaseButtonInPlayoutWindow,
              dboUseExternalIDs, dboDisableInternalLogging, dboImportVoiceTracks, dboImportVoiceTracksPlayout);
TESSARON_ENUM_CAPTIONS(TDBOption, "Management software requires login", "Internet Server requires login",
                       "Show Database button in playout window", "Use external IDs for import and export",
                       "Disable internal logging", "Import new voice tracks recorded in the playlist editor",
                       "Import new voice tracks recorded in the playout window");
using TDBOptions = TSet<TDBOption>;

// The connection to the program's own music database.
class IDBConnection : public virtual IDatabase {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5B0F7F0E-3D52-4C8B-9E57-2C61B0A4D7E3}");
  virtual TDBOptions GetOptions() = 0;
  // The item of an ID, looked up as an external ID when iExternal is true.
  virtual TRef<IPlaylistItem> CreatePlaylistItemEx(const std::string& iID, bool iExternal) = 0;
  // A copy of the storage list: name=value lines, storage names as names.
  virtual TRef<IStrings> GetStorages() = 0;
  // The folder of a storage; raises "Invalid storage" when it has none.
  virtual std::string GetStorageLocation(const std::string& iStorage) = 0;
  // One request of the database's route table ("GET", "PUT", "POST" or
  // "DELETE"; a path such as "/items/"); the result document, never nil.
  // Upload document and parameters (name=value) may be nil.
  virtual TRef<IPersistentStorage> ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                                  const TRef<IPersistentStorage>& iUploadDocument,
                                                  const TRef<IStrings>& iParameters) = 0;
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
