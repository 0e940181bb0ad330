// Bases for the databases tests make up: every operation a fake does not
// care about answers nothing or refuses with "not implemented", so a fake
// states only what its test needs.
#pragma once

#include <string>

#include "app/ConfigObject.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Exceptions.h"

namespace tessaron::test {

// Lets a fake database be built by overriding only the calls its test makes. Lookups answer an
// empty reference, list or string, plain saves and setters are dropped silently, and calls such as
// a search, item creation, SQL or file data throw EMessage. A test that reaches one of those by
// accident therefore fails with a message, while a dropped save leaves no trace. The connected
// state is not stored here but read from the active flag of the config object.
class TFakeDatabaseBase : public TConfigObject, public virtual IDatabase {
 public:
  using TConfigObject::TConfigObject;

  void SetActiveSync() override { SetActive(true); }
  // Derived from the active flag at each call, so there is no second state to keep in step. Only
  // connected and disconnected can come out; a fake that needs another state, or an error text to
  // go with it, overrides this.
  TDatabaseState GetState() override { return GetActive() ? dsConnected : dsDisconnected; }
  std::string GetErrorMessage() override { return {}; }
  // Taken from the class ID, while GetUniqueID stays empty: a test that must tell several
  // databases apart overrides these.
  std::string GetID() override { return GetObjectClassID(); }
  std::string GetUniqueID() override { return {}; }
  TRef<IDatabaseSearchHandler> SearchItems(const std::string&, TDatabaseSearchFields,
                                           const TRef<IPlaylist>&) override {
    throw EMessage("not implemented");
  }
  TRef<IPlaylistItem> CreatePlaylistItem(const std::string&) override { throw EMessage("not implemented"); }
  // Accepts the item and keeps nothing. Override this one to observe saves, since
  // SavePlaylistItemEx of the connection fake ends here too.
  void SavePlaylistItem(const TRef<IPlaylistItem>&) override {}
  // The empty reference means no playlist, so code under test must cope with null unless the fake
  // overrides this.
  TRef<IPlaylist> GetPlaylist(TDateTime, int32_t) override { return {}; }
  TRef<IPlaylist> GetCurrentPlaylist(int32_t) override { return {}; }
  TRef<IPlaylist> GetNextPlaylist(int32_t) override { return {}; }
  TRef<IPlaylist> GetPlaylistByID(const std::string&) override { return {}; }
  void ExecuteSQL(const std::string&) override { throw EMessage("not implemented"); }
  TDatabaseCapabilities GetCapabilities() override { return {}; }
  void FillDatabaseTree(const TRef<IDatabaseTree>&, uint32_t, const TDatabaseNodeData&) override {}
  std::string GetCustomCaption() override { return {}; }
  TRef<IPlaylistItem> ReverseLookup(const std::string&) override { return {}; }
  TRef<IStrings> GetSubPlaylists() override { return {}; }
  TRef<IStandardAttributeList> GetStandardAttributes() override { return {}; }
  void SetCustomCaption(const std::string&) override {}
  TRef<IFileData> GetFileData(const std::string&) override { throw EMessage("Operation not supported"); }
};

// Adds the connection operations to the plain database fake. The Ex variants forward to the
// simpler calls of the base, so overriding the simple one serves both.
class TFakeDBConnectionBase : public TFakeDatabaseBase, public virtual IDBConnection {
 public:
  using TFakeDatabaseBase::TFakeDatabaseBase;

  TDBCapabilities GetDBCapabilities() override { return {}; }
  std::string GetUser() override { return {}; }
  void SetUser(const std::string&) override {}
  std::string GetPassword() override { return {}; }
  void SetPassword(const std::string&) override {}
  std::string GetDatabaseID() override { return {}; }
  void SetDatabaseID(const std::string&) override {}
  // A fixed, non-empty station; SetStation does not change it.
  std::string GetStation() override { return "1"; }
  void SetStation(const std::string&) override {}
  TDBOptions GetOptions() override { return {}; }
  void SetOptions(TDBOptions) override {}
  int32_t GetPlaylistCacheHours() override { return 0; }
  void SetPlaylistCacheHours(int32_t) override {}
  int32_t GetPlaylistCacheInterval() override { return 0; }
  void SetPlaylistCacheInterval(int32_t) override {}
  // Reports the administrator level, so a test about restricted users has to override this.
  TDBUserLevel GetUserLevel() override { return ulAdmin; }
  TRef<IDBBackend> CreateBackend(const std::string&, const std::string&) override {
    throw EMessage("not implemented");
  }
  TRef<IDBBackend> GetBackend() override { throw EMessage("not implemented"); }
  TRef<IStrings> GetStations() override { return {}; }
  TRef<IStrings> GetStorages() override { return {}; }
  // Throws for every name, which agrees with GetStorages listing none.
  std::string GetStorageLocation(const std::string&) override { throw EMessage("Invalid storage"); }
  TRef<IStrings> GetFolders(bool) override { return {}; }
  TRef<IStrings> GetOverrideLocations() override { return {}; }
  void SetOverrideLocations(const TRef<IStrings>&) override {}
  TRef<IStandardAttributeList> GetPlaylistStandardAttributes() override { return {}; }
  // Does not touch the active flag, so GetState answers the same after a login as before it;
  // SetActiveSync is what activates the object.
  void ConnectWithLogin(const std::string&, const std::string&) override {}
  // The flag is ignored, and by default this throws because CreatePlaylistItem does.
  TRef<IPlaylistItem> CreatePlaylistItemEx(const std::string& iID, bool) override { return CreatePlaylistItem(iID); }
  TRef<IPlaylistItem> SavePlaylistItemEx(const TRef<IPlaylistItem>& iItem, TDBSaveOptions,
                                         const std::string&) override {
    SavePlaylistItem(iItem);
    // Hands back the very item that was passed in, not a stored copy; the options and the string
    // are ignored.
    return iItem;
  }
  void DeleteItem(const TRef<IPlaylistItem>&) override {}
  void DeleteItemByID(const std::string&) override {}
  // The second list is passed by reference but left as the caller set it, so no result is reported
  // through it.
  void DeleteItemsByID(const TRef<IStrings>&, TRef<IStrings>&) override {}
  TRef<IPlaylist> GetPlaylistEx(TDateTime iSlot, const std::string&, int32_t iSubPlaylist) override {
    // The string argument is dropped, so a fake that must distinguish by it overrides this method
    // instead of GetPlaylist.
    return GetPlaylist(iSlot, iSubPlaylist);
  }
  void SavePlaylist(TDateTime, int32_t, const TRef<IPlaylist>&) override {}
  TRef<IStrings> GetPlaylistAttributes(TDateTime) override { return {}; }
  void SavePlaylistAttributes(TDateTime, const TRef<IStrings>&) override {}
  TRef<IDBTemplate> LoadTemplate(const std::string&) override { throw EMessage("not implemented"); }
  // Echoes the caller's default, and SetConfigValue stores nothing: after setting a value to 5,
  // reading it with default 0 still gives 0.
  std::string GetConfigValue(const std::string&, const std::string& iDefault) override { return iDefault; }
  void SetConfigValue(const std::string&, const std::string&) override {}
  TRef<IPersistentStorage> ProcessRequest(const std::string&, const std::string&, const TRef<IPersistentStorage>&,
                                          const TRef<IStrings>&) override {
    throw EMessage("not implemented");
  }
  TRef<IFilePlaylistItem> UploadFile(const TRef<IFilePlaylistItem>&, const std::string&, const std::string&,
                                     const std::string&, const TRef<IProgressIndicator>&) override {
    throw EMessage("not implemented");
  }
  void DeleteFile(const std::string&) override {}
  TRef<IPlaylist> GetFolderContent(const std::string&) override { return {}; }
  void DeleteAllItemsFromFolder(const std::string&) override {}
  void AddItemToFolder(const std::string&, const std::string&) override {}
};

}  // namespace tessaron::test
