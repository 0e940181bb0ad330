/*
 * Holds the connection to a music database and turns calls for playlists, folders, settings and
 * searches into requests with a method and a URL path to a back end. ConnectWithLogin runs one
 * attempt, whose answers gather in a TConnectResult and reach the fields together once every check
 * has passed. ProcessRequest then runs requests one at a time on a snapshot of that state.
 * Playlists are translated between storage names and real locations on their way in and out. A
 * thread saves coming hours as files for an outage, and player messages feed the play log.
 */
#include "db/OwnDatabase.h"

#include <cstdio>
#include <filesystem>
#include <regex>

#include "app/InstanceHelpers.h"
#include "app/Placeholders.h"
#include "app/StandardAttributes.h"
#include "db/DBBackend.h"
#include "db/DBTemplate.h"
#include "db/DBTypes.h"
#include "db/DBUploads.h"
#include "db/PlayLog.h"
#include "db/SQLDBRouteHelpers.h"
#include "db/Storages.h"
#include "framework/Enum.h"
#include "framework/MessageQueue.h"
#include "framework/PersistentStorage.h"
#include "framework/SQLConnection.h"
#include "framework/SXMLDocument.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Logger.h"
#include "interfaces/MultiPlaylist.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/Clock.h"
#include "interfaces/SQL.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {

namespace {

TRef<IStrings> NewConnectionStrings() { return TRef<IStrings>(new TStringsAdapter()); }

std::string WithDelimiter(const std::string& iPath) {
  if (iPath.empty() || iPath.back() == '/' || iPath.back() == '\\') return iPath;
  return iPath + "/";
}

// Minutes are dropped, so each time within an hour names the same document: 5 March 2024, 07:40
// gives "2024/03/05/07".
std::string SlotPath(TDateTime iSlot) {
  const TDateTimeParts p = DecodeDateTime(iSlot);
  char text[64];
  std::snprintf(text, sizeof text, "%.4d/%.2d/%.2d/%.2d", p.Year, p.Month, p.Day, p.Hour);
  return text;
}

}  // namespace

// Collects what one connection attempt learns. It lives on the stack of Connect, so an attempt
// that fails halfway is discarded without touching the fields in use. The level starts at
// read-only until DoAfterConnect has asked the back end. ReloadStorages borrows the type for its
// storage lists alone.
struct TBaseDBConnection::TConnectResult {
  TRef<IDBBackend> Backend;
  TDBUserLevel UserLevel = ulReadOnly;
  TRef<IStrings> Stations = NewConnectionStrings();
  TRef<IStrings> Storages = NewConnectionStrings();
  TRef<IStrings> Locations = NewConnectionStrings();
  TRef<IStrings> Forward = NewConnectionStrings();
  TRef<IStrings> Backward = NewConnectionStrings();
  std::string StandardAttributes;
  std::string PlaylistAttributes;
};

TBaseDBConnection::TBaseDBConnection(const TRef<IInstanceData>& iInstance)
    : TBaseDatabase(iInstance),
      fBackend(CreateObject<TDisconnectedDBBackend>(iInstance, TDBBackendOptions{}).get()),
      fStations(NewConnectionStrings()),
      fStorages(NewConnectionStrings()),
      fStorageLocations(NewConnectionStrings()),
      fOverrideLocations(NewConnectionStrings()),
      fStorageLookupForward(NewConnectionStrings()),
      fStorageLookupBackward(NewConnectionStrings()),
      fPlaylistStandardAttributes(CreateObject<TStandardAttributeList>(iInstance).get()),
      fPlayLog(std::make_unique<TPlayLog>(*this)) {
  // A database server may hang: see TOperationScope.
  fOperationsApartFromLock = true;
}

// Defined here, where db/PlayLog.h is included: a unique_ptr can only destroy a TPlayLog whose
// full type is known.
TBaseDBConnection::~TBaseDBConnection() = default;

void TBaseDBConnection::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

// The capabilities come from a virtual method. Asked in the constructor, it would not reach the
// derived class's override, so the cache thread is set up here. The thread starts after the base
// class has finished, and the logger is observed last, when the play log that takes its messages
// is running.
void TBaseDBConnection::AfterConstruction() {
  TBaseDatabase::AfterConstruction();
  fPlayLog->Start();
  if (GetDBCapabilities().Contains(dbcPlaylistCaching)) {
    fPlaylistCacheThread = std::make_unique<TSimpleThread>(
        true, [this](TThreadControl& iControl) { PlaylistCachePass(iControl); },
        "PlaylistCacheThread " + GetUniqueID(), tpLower);
    fPlaylistCacheThread->Start();
  }
  if (fInstance)
    if (TRef<ILogger> logger = fInstance->GetLogger()) logger->AddObserver(GetMessageHandle());
}

// Undoes AfterConstruction. The cache thread goes first, and is waited for, because its pass uses
// this object's settings, requests and virtual methods. The logger is left before the play log
// stops, so that no further messages are sent for a log that has ended.
void TBaseDBConnection::BeforeDestruction() {
  if (fPlaylistCacheThread) {
    fPlaylistCacheThread->Terminate();
    fPlaylistCacheThread->WaitFor();
  }
  if (fInstance)
    if (TRef<ILogger> logger = fInstance->GetLogger()) logger->RemoveObserver(GetMessageHandle());
  fPlayLog->Stop();
  TBaseDatabase::BeforeDestruction();
}

// ---- Settings -----------------------------------------------------------------------------

TRef<IConfigValues> TBaseDBConnection::SaveToConfigValues() {
  TRef<IConfigValues> values = TBaseDatabase::SaveToConfigValues();
  const TDBCapabilities capabilities = GetDBCapabilities();
  values->WriteString("DatabaseID", fDatabaseID);
  values->WriteString("Station", fStation);
  // The key is the option's name without its three-letter prefix: dboDisableInternalLogging is
  // stored as "DisableInternalLogging". Renaming an option therefore changes the key that saved
  // settings are found under.
  for (size_t i = 0; i < TEnumTraits<TDBOption>::Count; ++i)
    values->WriteOnOff(std::string(TEnumTraits<TDBOption>::Names[i].substr(3)),
                       fOptions.Contains(TDBOption(i)));
  // The level ulAdmin is left out, and loading takes a missing key as ulAdmin, so both places must
  // agree on that default.
  if (fLimitUserLevel != ulAdmin) values->WriteString("LimitUserLevel", TEnum<TDBUserLevel>::ToKey(fLimitUserLevel));
  if (capabilities.Contains(dbcLoginCredentials)) {
    values->WriteString("User", fUser);
    values->WritePassword("Password", fPassword);
  }
  if (capabilities.Contains(dbcPlaylistCaching)) {
    values->WriteInteger("PlaylistCacheInterval", fPlaylistCacheInterval);
    values->WriteInteger("PlaylistCacheHours", fPlaylistCacheHours);
  }
  // Each redirected storage gets a key of its own that ends in its ID: storage 3 is written as
  // "StorageLocation3".
  if (capabilities.Contains(dbcStorageRedirection))
    for (int32_t i = 0; i < fOverrideLocations->GetCount(); ++i)
      values->WriteString("StorageLocation" + fOverrideLocations->GetName(i),
                          fOverrideLocations->GetValueFromIndex(i));
  return values;
}

// A missing key leaves its field as it is, because the current value is passed as the default. Two
// settings differ: the level limit returns to ulAdmin, and the storage redirections are cleared
// and read anew, so a redirection that is gone from the settings is gone here too.
void TBaseDBConnection::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TBaseDatabase::LoadFromConfigValues(iValues);
  const TDBCapabilities capabilities = GetDBCapabilities();
  fDatabaseID = iValues->ReadString("DatabaseID", fDatabaseID);
  fStation = iValues->ReadString("Station", fStation);
  for (size_t i = 0; i < TEnumTraits<TDBOption>::Count; ++i) {
    const std::string key(TEnumTraits<TDBOption>::Names[i].substr(3));
    if (iValues->ReadOnOff(key, fOptions.Contains(TDBOption(i))))
      fOptions.Include(TDBOption(i));
    else
      fOptions.Exclude(TDBOption(i));
  }
  fLimitUserLevel = TEnum<TDBUserLevel>::FromKey(iValues->ReadString("LimitUserLevel", ""), ulAdmin);
  if (capabilities.Contains(dbcLoginCredentials)) {
    fUser = iValues->ReadString("User", fUser);
    fPassword = iValues->ReadPassword("Password", fPassword);
  }
  if (capabilities.Contains(dbcPlaylistCaching)) {
    fPlaylistCacheInterval = iValues->ReadInteger("PlaylistCacheInterval", fPlaylistCacheInterval);
    fPlaylistCacheHours = iValues->ReadInteger("PlaylistCacheHours", fPlaylistCacheHours);
  }
  if (capabilities.Contains(dbcStorageRedirection)) {
    fOverrideLocations->Clear();
    static const std::regex key("^StorageLocation(\\d+)$");
    // The keys carry the storage IDs, so they cannot be asked for by name; the whole list is
    // scanned instead. "StorageLocation12" adds an entry for storage 12, while a key whose ending
    // is not all digits is passed over.
    for (int32_t i = 0; i < iValues->GetCount(); ++i) {
      std::smatch m;
      const std::string name = iValues->GetName(i);
      if (std::regex_match(name, m, key)) fOverrideLocations->AddValue(m[1].str(), iValues->GetValueFromIndex(i));
    }
  }
}

// This string marks an item as belonging to this database. FetchHour puts it on loaded items,
// SavePlaylist compares it, and HandleMessage builds the same text itself, so a change of the
// format has to be made in both places.
std::string TBaseDBConnection::GetUniqueID() {
  TReadScope read(*this);
  return "TessaronDB:" + fDatabaseID;
}

std::string TBaseDBConnection::DoGetCaption() { return Translate("Database"); }

TDatabaseCapabilities TBaseDBConnection::GetCapabilities() {
  TDatabaseCapabilities result{dcReverseLookup};
  const TDBUserLevel level = GetUserLevel();
  // Updating items is offered to managers and administrators. The level is the one found while
  // connecting, already lowered to the configured limit.
  if (level == ulManager || level == ulAdmin) result.Include(dcUpdateItem);
  return result;
}

namespace {

// The caller must hold a TUpdateScope, as both the field and the change bits are written here. An
// equal value sets no bits.
template <class V>
void SetChanged(TUpdateObject&, V& ioField, const V& iValue, uint32_t iBits, uint32_t& ioChanged) {
  if (ioField == iValue) return;
  ioField = iValue;
  ioChanged |= iBits;
}

}  // namespace

std::string TBaseDBConnection::GetUser() { return GetLocked(fUser); }
void TBaseDBConnection::SetUser(const std::string& iValue) {
  TUpdateScope update(*this);
  SetChanged(*this, fUser, iValue, cdDBConnectionDetails, fChanged);
}
std::string TBaseDBConnection::GetPassword() { return GetLocked(fPassword); }
void TBaseDBConnection::SetPassword(const std::string& iValue) {
  TUpdateScope update(*this);
  SetChanged(*this, fPassword, iValue, cdDBConnectionDetails, fChanged);
}
std::string TBaseDBConnection::GetDatabaseID() { return GetLocked(fDatabaseID); }
void TBaseDBConnection::SetDatabaseID(const std::string& iValue) {
  TUpdateScope update(*this);
  // All bits are set because the ID reaches far: it is part of the unique ID, of the cache folder
  // and of "dbserver:" locations. Storage locations already worked out keep the old ID until the
  // storages are read again.
  SetChanged(*this, fDatabaseID, iValue, 0xFFFFFFFFu, fChanged);
}
std::string TBaseDBConnection::GetStation() { return GetLocked(fStation); }
void TBaseDBConnection::SetStation(const std::string& iValue) {
  TUpdateScope update(*this);
  SetChanged(*this, fStation, iValue, 1u, fChanged);
}
TDBOptions TBaseDBConnection::GetOptions() { return GetLocked(fOptions); }
void TBaseDBConnection::SetOptions(TDBOptions iValue) {
  TUpdateScope update(*this);
  SetChanged(*this, fOptions, iValue, cdDBOther, fChanged);
}
int32_t TBaseDBConnection::GetPlaylistCacheHours() { return GetLocked(fPlaylistCacheHours); }
void TBaseDBConnection::SetPlaylistCacheHours(int32_t iValue) {
  TUpdateScope update(*this);
  SetChanged(*this, fPlaylistCacheHours, iValue, 1u, fChanged);
}
int32_t TBaseDBConnection::GetPlaylistCacheInterval() { return GetLocked(fPlaylistCacheInterval); }
void TBaseDBConnection::SetPlaylistCacheInterval(int32_t iValue) {
  TUpdateScope update(*this);
  SetChanged(*this, fPlaylistCacheInterval, iValue, 1u, fChanged);
}
TDBUserLevel TBaseDBConnection::GetUserLevel() { return GetLocked(fUserLevel); }

// Each call creates a new back end with the stored login, apart from the one in fBackend that
// serves the requests.
TRef<IDBBackend> TBaseDBConnection::GetBackend() { return CreateBackend(GetUser(), GetPassword()); }

// The caller gets a clone, which it can read after the lock is gone and change without touching
// the connection's own list. The other list getters do the same.
TRef<IStrings> TBaseDBConnection::GetStations() {
  TReadScope read(*this);
  return fStations->Clone();
}

TRef<IStrings> TBaseDBConnection::GetStorages() {
  TReadScope read(*this);
  return fStorages->Clone();
}

std::string TBaseDBConnection::GetStorageLocation(const std::string& iStorage) {
  TReadScope read(*this);
  const int32_t index = fStorageLocations->IndexOfName(iStorage);
  // An unknown ID raises instead of giving an empty text, which a caller would take for a relative
  // path.
  if (index < 0) throw EMessage("Invalid storage");
  return fStorageLocations->GetValueFromIndex(index);
}

TRef<IStrings> TBaseDBConnection::GetOverrideLocations() {
  TReadScope read(*this);
  return fOverrideLocations->Clone();
}

// Without the redirection capability the call does nothing. A null list clears the redirections.
// New ones take effect when the storages are next read, by Connect or ReloadStorages, since the
// lookup lists hold finished locations.
void TBaseDBConnection::SetOverrideLocations(const TRef<IStrings>& iValue) {
  if (!GetDBCapabilities().Contains(dbcStorageRedirection)) return;
  TUpdateScope update(*this);
  fOverrideLocations->Clear();
  if (iValue) fOverrideLocations->AddStrings(iValue);
  fChanged |= 1;
}

TRef<IStandardAttributeList> TBaseDBConnection::GetPlaylistStandardAttributes() {
  return fPlaylistStandardAttributes;
}

// ---- Requests ------------------------------------------------------------------------------

TRef<IPersistentStorage> TBaseDBConnection::ProcessRequest(const std::string& iMethod, const std::string& iURL,
                                                           const TRef<IPersistentStorage>& iUploadDocument,
                                                           const TRef<IStrings>& iParameters) {
  // Requests run one at a time, but apart from the object's lock: a store
  // that hangs holds up the next request, never a reader of the state.
  TOperationScope operation(*this);
  TRef<IDBBackend> backend;
  std::string station;
  TDBUserLevel level;
  {
    // State, back end, station and level are read under one lock, so a request never mixes two
    // connections. The reference keeps the back end alive for the whole request, even if
    // DoDisconnect replaces fBackend meanwhile. While connecting, the state is not yet
    // dsConnected, which is why the checks of an attempt go through AfterConnectRequest.
    TReadScope read(*this);
    if (fState != dsConnected) throw EMessage(Translate("Not connected."));
    backend = fBackend;
    station = fStation;
    level = fUserLevel;
  }
  try {
    return backend->ProcessRequest(iMethod, iURL, station, level, GetPermissions(), iUploadDocument, iParameters);
  } catch (const ESQLError&) {
    // The store itself failed (a server gone, a query that timed out): the
    // connect thread tests the connection now instead of at its next pass.
    WakeConnectThread();
    throw;
  }
}

TRef<IDBPermissions> TBaseDBConnection::GetPermissions() { return TRef<IDBPermissions>(new TDummyPermissions()); }

// The default covers an answer that is missing or no string. A failed request, or one made without
// a connection, still raises.
std::string TBaseDBConnection::GetConfigValue(const std::string& iName, const std::string& iDefault) {
  TRef<IPersistentStorage> result = ProcessRequest("GET", "/config/" + iName, nullptr, nullptr);
  if (result && result->GetType() == ptString) return result->AsString()->GetValue();
  return iDefault;
}

void TBaseDBConnection::SetConfigValue(const std::string& iName, const std::string& iValue) {
  TRef<IPersistentObject> document = DBNewObject();
  document->SetString(iName, iValue);
  ProcessRequest("POST", "/config", document, nullptr);
}

TRef<IStrings> TBaseDBConnection::GetFolders(bool iIncludeUnsorted) {
  // Flattens the folder tree depth first, so a folder stands directly before its subfolders. Each
  // entry is "ID=Name" with the depth as its object: a folder 1 "Music" that holds 2 "Jazz" gives
  // "1=Music" at 0, then "2=Jazz" at 1. The lambda calls itself, so it needs a named
  // std::function.
  TRef<IStrings> result = NewConnectionStrings();
  TRef<IPersistentStorage> tree = ProcessRequest("GET", "/folders/", nullptr, nullptr);
  std::function<void(const TRef<IPersistentArray>&, uint32_t)> walk = [&](const TRef<IPersistentArray>& iFolders,
                                                                          uint32_t iDepth) {
    for (int32_t i = 0; i < iFolders->GetCount(); ++i) {
      TRef<IPersistentObject> folder = iFolders->GetItem(i)->AsObject();
      if (!folder) continue;
      result->AddObject(folder->FindString("_id", "") + "=" + folder->FindString("Name", ""), iDepth);
      TRef<IPersistentArray> subfolders;
      if (folder->FindArray("Subfolders", subfolders)) walk(subfolders, iDepth + 1);
    }
  };
  if (tree && tree->GetType() == ptArray) walk(tree->AsArray(), 0);
  // The unsorted entry has no number but the fixed ID "unsorted", and stands last at the top
  // level.
  if (iIncludeUnsorted) result->AddObject("unsorted=" + Translate("Unsorted"), 0);
  return result;
}

TRef<IStrings> TBaseDBConnection::GetSubPlaylists() {
  // Without a connection the names cannot be asked for, so numbered categories from 1 to
  // DB_MAX_SUBPLAYLIST stand in, each with 3600 as its object, the place where the connected list
  // has the target duration.
  if (GetState() != dsConnected) {
    TRef<IStrings> list = TBaseDatabase::GetSubPlaylists();
    for (int i = 1; i <= DB_MAX_SUBPLAYLIST; ++i)
      list->AddObject(FormatMessageText(Translate("Category %d"), {std::to_string(i)}), 3600);
    return list;
  }
  TRef<IStrings> list = NewConnectionStrings();
  TRef<IPersistentStorage> result = ProcessRequest("GET", "/subplaylists/", nullptr, nullptr);
  if (result && result->GetType() == ptArray) {
    TRef<IPersistentArray> array = result->AsArray();
    for (int32_t i = 0; i < array->GetCount(); ++i) {
      TRef<IPersistentObject> o = array->GetItem(i)->AsObject();
      if (!o) continue;
      // Converting a negative double to an unsigned integer is undefined in C++, so the value is
      // raised to 0 first: -5 gives 0, and 1800.7 gives 1800.
      list->AddObject(o->FindString("Name", ""), uint32_t(std::max(0.0, o->FindNumber("TargetDuration", 0))));
    }
  }
  return list;
}

TRef<IDBTemplate> TBaseDBConnection::LoadTemplate(const std::string& iID) {
  TRef<IDBTemplate> result = TRef<IDBTemplate>(CreateObject<TDBTemplate>(fInstance).get());
  result->Load(ProcessRequest("GET", "/hourtemplates/" + iID, nullptr, nullptr));
  return result;
}

// ---- Connecting ------------------------------------------------------------------------------

bool TBaseDBConnection::DoIsConnectionAlive() {
  // Takes a reference first and then asks without the lock, as the test may wait for a server.
  TRef<IDBBackend> backend = GetLocked(fBackend);
  return backend->IsConnectionAlive();
}

// Uses the stored login. The one passed to ConnectWithLogin is not stored, so an attempt that
// starts here does not know it.
void TBaseDBConnection::DoConnect() { Connect(GetUser(), GetPassword()); }

void TBaseDBConnection::ConnectWithLogin(const std::string& iUser, const std::string& iPassword) {
  // The connect thread may be attempting the same connection (the database
  // was activated at start): two attempts at once would share the one
  // attempt's state.  The thread's attempt that waits finds it connected.
  const auto serial = SerialiseConnect();
  try {
    {
      // The scope ends before Connect begins, so the state dsConnecting can be seen during the
      // attempt and readers are not held up by it.
      TUpdateScope update(*this);
      SetState(dsConnecting);
    }
    Connect(iUser, iPassword);
    {
      // Comes after Connect has filled the fields, so whoever sees dsConnected also finds the new
      // back end and lists.
      TUpdateScope update(*this);
      SetState(dsConnected);
      NotifyObservers("DATABASE_CONNECTED");
    }
    // Called with the update scope closed, so the play log does not wake while this thread holds
    // the lock.
    DoConnected();
  } catch (const std::exception& e) {
    TUpdateScope update(*this);
    fErrorMessage = e.what();
    DoDisconnect();
    SetState(dsDisconnected);
    throw;
  }
}

// Makes one attempt in two halves: first everything is fetched into the local result without the
// object's lock, then the fields are swapped under one update scope. An exception in the first
// half leaves the fields as they were. Setting the state is left to the caller.
void TBaseDBConnection::Connect(const std::string& iUser, const std::string& iPassword) {
  TConnectResult result;
  result.Backend = CreateBackend(iUser, iPassword);
  fConnecting = &result;
  // fConnecting points to a local variable, so it must be cleared on every way out, exceptions
  // included. Otherwise a later AfterConnectRequest would follow a pointer to a dead stack frame
  // instead of raising "Not connected.".
  struct TClear {
    TConnectResult*& Field;
    ~TClear() { Field = nullptr; }
  } clear{fConnecting};
  DoAfterConnect();
  TUpdateScope update(*this);
  fBackend = result.Backend;
  // The store may have been updated since it refused batch reads.
  fBatchReadsRefused.store(false, std::memory_order_relaxed);
  fUserLevel = result.UserLevel;
  fStations = result.Stations;
  fStorages = result.Storages;
  fStorageLocations = result.Locations;
  fStorageLookupForward = result.Forward;
  fStorageLookupBackward = result.Backward;
  // Attribute lists that do not read leave the lists as they were.
  auto load = [](const std::string& iXML, const TRef<IStandardAttributeList>& iList) {
    // Empty stands for a setting the database does not have, see AfterConnectConfigValue. It
    // leaves the list alone just as unreadable XML does, and the connection still succeeds.
    if (iXML.empty()) return;
    try {
      TRef<ISXMLDocument> document = CreateXMLDocFromXML(iXML);
      iList->LoadFromXML(document->GetDocumentElement());
    } catch (const std::exception&) {
    }
  };
  load(result.StandardAttributes, fStandardAttributes);
  load(result.PlaylistAttributes, fPlaylistStandardAttributes);
  fChanged |= cdDBStation | cdDBStorages;
}

TRef<IPersistentStorage> TBaseDBConnection::AfterConnectRequest(const std::string& iMethod, const std::string& iURL,
                                                                const TRef<IStrings>& iParameters) {
  // Works only during an attempt. It asks the attempt's own back end, because fBackend is still
  // the previous one and ProcessRequest refuses until the state is dsConnected.
  if (!fConnecting) throw EMessage(Translate("Not connected."));
  return fConnecting->Backend->ProcessRequest(iMethod, iURL, GetStation(), fConnecting->UserLevel, GetPermissions(),
                                              nullptr, iParameters);
}

std::string TBaseDBConnection::AfterConnectConfigValue(const std::string& iName) {
  TRef<IPersistentStorage> result = AfterConnectRequest("GET", "/config/" + iName);
  return result && result->GetType() == ptString ? result->AsString()->GetValue() : std::string();
}

// The order matters: the user level comes first, since each following request carries it, then the
// database ID and the station are checked before the storages are read. Wrong IDs raise
// EDBConnectRefused, as repeating the attempt would not change them.
void TBaseDBConnection::DoAfterConnect() {
  TConnectResult& r = *fConnecting;
  // The checks run with the back end's own level (limited), as every
  // request after them.
  std::string databaseID, station;
  TDBUserLevel limit;
  {
    TReadScope read(*this);
    databaseID = fDatabaseID;
    station = fStation;
    limit = fLimitUserLevel;
  }
  // The configured limit can lower the level but not raise it: an administrator limited to
  // ulManager works as a manager, and a read-only user stays read-only under the limit ulAdmin.
  r.UserLevel = MinUserLevel(r.Backend->GetUserLevel(), limit);
  // A database without this entry answers with an empty text, which does not match a configured ID
  // and is refused with an empty "Found".
  const std::string found = AfterConnectConfigValue("dbid");
  if (found != databaseID)
    throw EDBConnectRefused(FormatMessageText(Translate("Database ID does not match. Expected: %s. Found: %s"),
                                              {databaseID, found}));
  TRef<IPersistentStorage> stations = AfterConnectRequest("GET", "/stations/");
  if (stations && stations->GetType() == ptArray) {
    TRef<IPersistentArray> array = stations->AsArray();
    for (int32_t i = 0; i < array->GetCount(); ++i)
      if (TRef<IPersistentObject> o = array->GetItem(i)->AsObject())
        r.Stations->AddValue(o->FindString("_id", ""), o->FindString("Name", ""));
  }
  // The list is keyed by station ID, so the configured value must be an ID and not a name. An
  // answer that is no array leaves the list empty, and then each station is refused.
  if (r.Stations->IndexOfName(station) < 0)
    throw EDBConnectRefused(
        FormatMessageText(Translate("Invalid station ID: %s. Please check configuration."), {station}));
  ReadStorages(AfterConnectRequest("GET", "/storages/"), r);
  r.StandardAttributes = AfterConnectConfigValue("StandardAttributes");
  r.PlaylistAttributes = AfterConnectConfigValue("PlaylistAttributes");
}

void TBaseDBConnection::ReadStorages(const TRef<IPersistentStorage>& iStorages, TConnectResult& ioResult) {
  if (!iStorages || iStorages->GetType() != ptArray) return;
  TRef<IPersistentArray> array = iStorages->AsArray();
  for (int32_t i = 0; i < array->GetCount(); ++i) {
    TRef<IPersistentObject> o = array->GetItem(i)->AsObject();
    if (!o) continue;
    const std::string id = o->FindString("_id", "");
    const std::string location = DecideStorageLocation(id, o);
    const std::string prefix = "storage:///" + id + "/";
    ioResult.Storages->AddValue(id, o->FindString("Name", ""));
    ioResult.Locations->AddValue(id, location);
    ioResult.Forward->AddValue(prefix, location);
    ioResult.Backward->AddValue(location, prefix);
  }
}

void TBaseDBConnection::ReloadStorages() {
  TConnectResult result;
  // The request runs before the update scope is opened: a slow store blocks no reader, and a
  // failed one raises while the old lists are still in place.
  ReadStorages(ProcessRequest("GET", "/storages/", nullptr, nullptr), result);
  TUpdateScope update(*this);
  fStorages = result.Storages;
  fStorageLocations = result.Locations;
  fStorageLookupForward = result.Forward;
  fStorageLookupBackward = result.Backward;
  fChanged |= cdDBStorages;
}

std::string TBaseDBConnection::DecideStorageLocation(const std::string& iID,
                                                     const TRef<IPersistentObject>& iStorage) {
  TReadScope read(*this);
  if (GetDBCapabilities().Contains(dbcStorageRedirection)) {
    const int32_t index = fOverrideLocations->IndexOfName(iID);
    if (index >= 0) return WithDelimiter(fOverrideLocations->GetValueFromIndex(index));
  }
  if (fUseDBUrls) return "dbserver:" + fDatabaseID + ":" + iID + ":";
  return WithDelimiter(iStorage->FindString("DefaultLocation", ""));
}

// Plays queued while the connection was down go out now.
void TBaseDBConnection::DoConnected() { fPlayLog->Wake(); }

void TBaseDBConnection::DoDisconnect() {
  fBackend = TRef<IDBBackend>(CreateObject<TDisconnectedDBBackend>(fInstance, TDBBackendOptions{}).get());
}

// ---- Storage names ---------------------------------------------------------------------------

std::string TBaseDBConnection::RemapStoragePath(const std::string& iFilename, const TRef<IStrings>& iLookup) {
  // The first prefix that fits wins, in list order and not by length, so where one location lies
  // inside another the order of the storages decides. The comparison is exact, including letter
  // case. A name that fits no prefix comes back unchanged.
  if (!iLookup) return iFilename;
  for (int32_t i = 0; i < iLookup->GetCount(); ++i) {
    const std::string name = iLookup->GetName(i);
    // An empty prefix would fit each file name, so it is passed over. The backward list has one
    // when a storage has no default location.
    if (!name.empty() && iFilename.compare(0, name.size(), name) == 0)
      return iLookup->GetValueFromIndex(i) + iFilename.substr(name.size());
  }
  return iFilename;
}

// Changes the items in place, so a caller that must keep the original passes a copy. An item can
// be a file and a container at once, which is why the tests follow each other without else.
// Containers are entered recursively, to whatever depth they are nested.
void TBaseDBConnection::RemapItemStoragePaths(const TRef<IPlaylistItem>& iItem, const TRef<IStrings>& iLookup) {
  if (!iItem) return;
  if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iItem))
    file->SetFilename(RemapStoragePath(file->GetFilename(), iLookup));
  if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem)) {
    TRef<IPlaylist> inner = container->GetPlaylist();
    if (inner) {
      TReadScope read(*inner);
      for (int32_t i = 0; i < inner->GetCount(); ++i) RemapItemStoragePaths(inner->GetItem(i), iLookup);
    }
  }
  if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(iItem)) {
    RemapItemStoragePaths(regions->GetFiller(), iLookup);
    // The counter is an int on purpose: a uint8_t would wrap from 255 to 0 and the loop would
    // never end.
    for (int region = 1; region <= 255; ++region) {
      if (!regions->HasContent(uint8_t(region))) continue;
      TRef<IPlaylist> content = regions->GetContent(uint8_t(region));
      TReadScope read(*content);
      for (int32_t i = 0; i < content->GetCount(); ++i) RemapItemStoragePaths(content->GetItem(i), iLookup);
    }
  }
}

void TBaseDBConnection::RemapPlaylistStoragePaths(const TRef<IPlaylist>& iPlaylist, bool iForward) {
  TRef<IStrings> lookup;
  {
    // Just the reference is fetched under the lock. The lookup lists are replaced as a whole and
    // not edited once in place, so the walk below can read this one without the lock, even if the
    // storages are reloaded meanwhile.
    TReadScope read(*this);
    lookup = iForward ? fStorageLookupForward : fStorageLookupBackward;
  }
  ForEachPlaylistItem(
      iPlaylist,
      [](const TRef<IPlaylistItem>& iItem, const TRef<IStrings>& iList) {
        if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iItem))
          file->SetFilename(RemapStoragePath(file->GetFilename(), iList));
      },
      lookup);
}

TRef<IFilePlaylistItem> TBaseDBConnection::UploadFile(const TRef<IFilePlaylistItem>&, const std::string&,
                                                      const std::string&, const std::string&,
                                                      const TRef<IProgressIndicator>&) {
  // The base refuses uploads; a connection that can reach its storages overrides this, as
  // TBaseLocalDBConnection does.
  throw EMessage("Operation not supported");
}

std::string DBUploadStoragePath(TBaseDBConnection& iConnection, const TRef<IFilePlaylistItem>& iItem,
                                const std::string& iStorage, const std::string& iSource) {
  TRef<IPersistentStorage> storage = iConnection.ProcessRequest("GET", "/storages/" + iStorage, nullptr, nullptr);
  // A storage without an import folder, or an answer that is no object, gives an empty folder. The
  // placeholders are filled from the item and the current time, so one pattern can lead to
  // different folders.
  const std::string importFolder =
      storage && storage->GetType() == ptObject ? storage->AsObject()->FindString("ImportFolder", "") : std::string();
  const std::string expanded = importFolder.empty() ? std::string()
                                                    : ExpandPlaceholders(importFolder, iConnection.GetInstance(), iItem,
                                                                         "", Now(), 0);
  return DBStorageUploadPath(expanded, iSource);
}

TRef<IFilePlaylistItem> DBSaveUploadedItem(TBaseDBConnection& iConnection, const TRef<IFilePlaylistItem>& iCopy,
                                           const std::string& iReplacesID, const std::string& iDefaultFolder) {
  TRef<IPlaylistItem> saved;
  // The ID on the copy decides between replacing and adding. To replace, it gets this database's
  // mark and the ID of the old item, and the default folder is not used. To add, both are cleared,
  // so that a mark left from another database cannot be taken for an existing item.
  if (!iReplacesID.empty()) {
    iCopy->SetDatabase(iConnection.GetUniqueID());
    iCopy->SetDatabaseID(iReplacesID);
    saved = iConnection.SavePlaylistItemEx(iCopy, {}, "");
  } else {
    iCopy->SetDatabase("");
    iCopy->SetDatabaseID("");
    saved = iConnection.SavePlaylistItemEx(iCopy, {soAddItem}, iDefaultFolder);
  }
  return Supports<IFilePlaylistItem>(saved);
}

// Holds the operation scope over the check and the deletion, and leaves the deletion itself to the
// derived class. The cleanup in CachePlaylists uses it too.
void TBaseDBConnection::DeleteFile(const std::string& iFilename) {
  TOperationScope operation(*this);
  CheckConnected();
  DoDeleteFile(iFilename);
}

void TBaseDBConnection::DoDeleteFile(const std::string&) { throw EMessage("Operation not supported"); }

// ---- Hour playlists ---------------------------------------------------------------------------

TRef<IPlaylist> TBaseDBConnection::FetchHour(TDateTime iSlot, int32_t iSubPlaylist) {
  // Loads one hour by its path, such as "/playlists/2024/03/05/07/0" for the master playlist, and
  // makes it fit for use here. Errors are passed on; falling back to the cache is left to
  // DoGetPlaylist.
  TRef<IPlaylist> playlist = CreatePlaylist(fInstance);
  TRef<IPersistentStorage> document = ProcessRequest(
      "GET", "/playlists/" + SlotPath(iSlot) + "/" + std::to_string(iSubPlaylist), nullptr, nullptr);
  playlist->Load(document);
  const std::string uniqueID = GetUniqueID();
  TRef<IStrings> forward = GetLocked(fStorageLookupForward);
  ForEachPlaylistItem(
      playlist,
      [&uniqueID](const TRef<IPlaylistItem>& iItem, const TRef<IStrings>& iList) {
        // An item with an ID gets this database's mark. Without it HandleMessage would not log its
        // plays, and SavePlaylist would take it for a foreign item and clear its ID.
        if (!iItem->GetDatabaseID().empty()) iItem->SetDatabase(uniqueID);
        if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iItem))
          file->SetFilename(RemapStoragePath(file->GetFilename(), iList));
      },
      forward);
  return playlist;
}

TRef<IPlaylist> TBaseDBConnection::GetPlaylistEx(TDateTime iSlot, const std::string&, int32_t iSubPlaylist) {
  // Asks the database and never the cache, so CachePlaylists cannot write an old cache file back
  // as a new one. The station parameter is ignored: ProcessRequest sends the configured station.
  // The scope is opened again inside ProcessRequest on the same thread, so it has to allow
  // nesting.
  TOperationScope operation(*this);
  TRef<IPlaylist> playlist = FetchHour(iSlot, iSubPlaylist);
  // A master playlist starts at the full hour, whatever time the slot carries: 07:40 gives a base
  // time of 07:00. Other subplaylists keep the base time they were loaded with.
  if (iSubPlaylist == 0) {
    const TDateTimeParts p = DecodeDateTime(iSlot);
    playlist->SetBaseTime(EncodeDateTime(p.Year, p.Month, p.Day, p.Hour, 0, 0, 0));
  }
  return playlist;
}

TRef<IPlaylist> TBaseDBConnection::CachedHour(TDateTime iSlot, int32_t iSubPlaylist) {
  // The cache keeps master playlists only.
  if (iSubPlaylist != 0 || !GetDBCapabilities().Contains(dbcPlaylistCaching)) return {};
  const std::string cached = GetPlaylistCacheFilename(iSlot);
  std::error_code error;
  // A null answer means that there is no cached hour. The error_code form keeps an unreadable
  // folder from raising, so the caller goes on with its own error handling.
  if (!std::filesystem::is_regular_file(cached, error)) return {};
  Log(lcWarning, FormatMessageText(Translate("Using playlist cache file %s"), {cached}));
  return CreatePlaylistFromFile(fInstance, cached);
}

TRef<IPlaylist> TBaseDBConnection::GetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) {
  // An outage is what the cache is for: while the database is not connected
  // a cached hour answers instead of "Not connected.".
  if (GetState() != dsConnected)
    if (TRef<IPlaylist> cached = CachedHour(iSlot, iSubPlaylist)) return cached;
  return TBaseDatabase::GetPlaylist(iSlot, iSubPlaylist);
}

// Covers a request that fails although the connection counted as up. Without a cached hour the
// original exception goes on to the caller.
TRef<IPlaylist> TBaseDBConnection::DoGetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) {
  try {
    return FetchHour(iSlot, iSubPlaylist);
  } catch (const std::exception&) {
    if (TRef<IPlaylist> cached = CachedHour(iSlot, iSubPlaylist)) return cached;
    throw;
  }
}

// ---- Playlist cache -----------------------------------------------------------------------

std::string TBaseDBConnection::GetPlaylistCacheFilename(TDateTime iSlot) {
  std::string databaseID, station;
  {
    // Database and station each get a folder level, so hours of different stations cannot
    // overwrite one another: "PlaylistCache/ab/1/2024-03-05-07.qxp". The cleanup in CachePlaylists
    // recognises files by this name, so its pattern must change along with the format.
    TReadScope read(*this);
    databaseID = fDatabaseID;
    station = fStation;
  }
  const TDateTimeParts p = DecodeDateTime(iSlot);
  char name[32];
  std::snprintf(name, sizeof name, "%.4d-%.2d-%.2d-%.2d.qxp", p.Year, p.Month, p.Day, p.Hour);
  const std::string root = fInstance ? fInstance->GetRootFolder() : std::string();
  return (std::filesystem::path(root) / "PlaylistCache" / databaseID / station / name).string();
}

void TBaseDBConnection::PlaylistCachePass(TThreadControl& iControl) {
  // The conditions are tested afresh in each round, so a changed setting or a new connection
  // counts without restarting the thread. Exceptions are logged here, as one that left the loop
  // would end the caching.
  while (!iControl.Terminated()) {
    try {
      // Zero in fLastCacheRun means that no run has finished yet, so the first is due at once. The
      // interval is in minutes: 30 gives 1,800,000 milliseconds. It is widened before the
      // multiplication, since 40000 minutes would already overflow 32 bits.
      const bool due = fInstance && fInstance->GetRunMode() == rmPlayout && GetState() == dsConnected &&
                       GetPlaylistCacheHours() > 0 &&
                       (fLastCacheRun == 0 ||
                        GetTickCount64() - fLastCacheRun > uint64_t(GetPlaylistCacheInterval()) * 60000);
      if (due) CachePlaylists(iControl);
    } catch (const std::exception& e) {
      Log(lcError, e.what());
    }
    iControl.WaitForEvent(10000);
  }
}

void TBaseDBConnection::CachePlaylists(TThreadControl& iControl) {
  Log(lcDebug, FormatMessageText(Translate("Caching playlists for %s"), {GetCaption()}));
  const TDateTimeParts now = DecodeDateTime(Now());
  const TDateTime hour = EncodeDateTime(now.Year, now.Month, now.Day, now.Hour, 0, 0, 0);
  const int32_t hours = GetPlaylistCacheHours();
  for (int32_t i = 0; i < hours && !iControl.Terminated(); ++i) {
    // A TDateTime counts days, so an hour is 1/24, and the divisor must be a double or the
    // fraction would be lost. The current hour is included: 3 hours at 22:15 cover 22:00, 23:00
    // and 00:00 of the next day.
    const TDateTime slot = hour + i / 24.0;
    std::string filename;
    // Each hour has its own try, so one that fails is logged and the others are still saved. The
    // name is declared outside for the message.
    try {
      filename = GetPlaylistCacheFilename(slot);
      std::filesystem::create_directories(std::filesystem::path(filename).parent_path());
      GetPlaylistEx(slot, GetStation(), 0)->SaveToFile(filename);
    } catch (const std::exception& e) {
      Log(lcError, FormatMessageText(Translate("Error creating playlist cache file %s: %s"),
                                     {filename, std::string(e.what())}));
    }
  }
  if (!iControl.Terminated()) {
    const std::filesystem::path folder = std::filesystem::path(GetPlaylistCacheFilename(hour)).parent_path();
    static const std::regex pattern(R"(^(\d\d\d\d)-(\d\d)-(\d\d)-(\d\d)\.qxp$)");
    std::error_code error;
    // A folder that cannot be opened sets the error and gives an end iterator, so the loop simply
    // does not run.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      std::smatch m;
      // Leaves alone whatever does not have the form of a cache file's name.
      if (!std::regex_match(name, m, pattern)) continue;
      TDateTime fileHour = 0;
      try {
        // The pattern checks digits, not dates: a name such as "2024-13-40-99.qxp" gets this far,
        // and a failed conversion skips the file.
        fileHour = EncodeDateTime(std::stoi(m[1].str()), std::stoi(m[2].str()), std::stoi(m[3].str()),
                                  std::stoi(m[4].str()), 0, 0, 0);
      } catch (const std::exception&) {
        continue;
      }
      // The margin is a tenth of a second. Times are fractions of a day, and without it a rounding
      // difference could make the current hour's file look old and delete it.
      if (fileHour >= hour - 1.0 / (24 * 3600 * 10)) continue;
      const std::string full = entry.path().string();
      Log(lcDebug, FormatMessageText(Translate("Deleting playlist cache file %s"), {full}));
      try {
        DeleteFile(full);
      } catch (const std::exception& e) {
        Log(lcError, FormatMessageText(Translate("Error deleting playlist cache file %s: %s"),
                                       {full, std::string(e.what())}));
      }
    }
  }
  // Set at the end, so the interval counts from the end of a run. Hours that failed were logged
  // above and wait for the next run; an exception that leaves this method skips the line, and the
  // next pass tries again.
  fLastCacheRun = GetTickCount64();
}

void TBaseDBConnection::SavePlaylist(TDateTime iSlot, int32_t iSubPlaylist, const TRef<IPlaylist>& iPlaylist) {
  TOperationScope operation(*this);
  // Marks and file names are changed below, so this happens on a clone and the caller's playlist
  // keeps its playable paths.
  TRef<IPlaylist> copy = Supports<IPlaylist>(iPlaylist->Clone());
  const std::string uniqueID = GetUniqueID();
  ForEachPlaylistItem(
      copy,
      [&uniqueID](const TRef<IPlaylistItem>& iItem, const TRef<IStrings>& iList) {
        // An ID from another database could name a quite different item here, so it is removed
        // along with its mark. The item itself stays in the playlist.
        if (iItem->GetDatabase() != uniqueID) {
          iItem->SetDatabase("");
          iItem->SetDatabaseID("");
        }
        if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iItem))
          file->SetFilename(RemapStoragePath(file->GetFilename(), iList));
      },
      GetLocked(fStorageLookupBackward));
  ProcessRequest("PUT", "/playlists/" + SlotPath(iSlot) + "/" + std::to_string(iSubPlaylist), copy->Save(0),
                 nullptr);
}

TRef<IStrings> TBaseDBConnection::GetPlaylistAttributes(TDateTime iSlot) {
  TRef<IStrings> result = NewConnectionStrings();
  // Attributes are kept with subplaylist 0, the master playlist, so the hour alone identifies them
  // here and when saving.
  result->LoadMap(ProcessRequest("GET", "/playlists/" + SlotPath(iSlot) + "/0/attributes", nullptr, nullptr));
  return result;
}

void TBaseDBConnection::SavePlaylistAttributes(TDateTime iSlot, const TRef<IStrings>& iAttributes) {
  ProcessRequest("PUT", "/playlists/" + SlotPath(iSlot) + "/0/attributes",
                 TRef<IPersistentStorage>(iAttributes->SaveMap()), nullptr);
}

// ---- Search -------------------------------------------------------------------------------------

TRef<IDatabaseSearchHandler> TBaseDBConnection::DoSearchItems(const std::string& iSearchString,
                                                              TDatabaseSearchFields iFields,
                                                              const TRef<IPlaylist>& iResultPlaylist) {
  TRef<IStrings> parameters = NewConnectionStrings();
  parameters->AddValue("term", iSearchString);
  parameters->AddValue("fields", DatabaseSearchFieldsToString(iFields));
  // The search itself runs on the handler's thread: a search that finds
  // tens of thousands of items takes seconds to answer.
  TRef<TBaseDBConnection> self(this);
  // Answers item IDs and leaves the items themselves to the handler. The request goes through
  // ProcessRequest like the others, so a long search makes them wait.
  auto finder = [self, parameters] {
    TRef<IPersistentStorage> result = self->ProcessRequest("GET", "/search", nullptr, parameters);
    TRef<IStrings> ids = NewConnectionStrings();
    if (result && result->GetType() == ptArray) {
      TRef<IPersistentArray> array = result->AsArray();
      for (int32_t i = 0; i < array->GetCount(); ++i)
        if (TRef<IPersistentObject> o = array->GetItem(i)->AsObject()) ids->Add(o->FindString("_id", ""));
    }
    return ids;
  };
  return TRef<IDatabaseSearchHandler>(
      CreateObject<TDatabaseSearchHandler>(fInstance, TDatabaseSearchHandler::TFinder(finder), TRef<IDatabase>(this),
                                           iResultPlaylist)
          .get());
}

// ---- Play logging ---------------------------------------------------------------------------------

void TBaseDBConnection::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  // Passes starts and stops of this database's items to the play log. The tests run from the
  // message type to the item, so unrelated messages drop out early.
  TBaseDatabase::HandleMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  const bool start = type == "ITEM_START";
  if (!start && type != "ITEM_STOP") return;
  // Plays are kept while the connection is down (they are written when it
  // is back), but not while it is switched off.
  if (!(fActive && fEnabled) || fState == dsDisconnected) return;
  if (fOptions.Contains(dboDisableInternalLogging)) return;
  TRef<IPlaylistItem> item = Supports<IPlaylistItem>(iMessage->GetData(0).AsInterface());
  // The log stores bare item IDs, so a play from another database would be booked on whichever
  // item has the same ID here.
  if (!item || item->GetDatabase() != "TessaronDB:" + fDatabaseID) return;
  if (item->GetOptions().Contains(pioNoLogging)) return;
  // The playback ID joins a stop to its start, which the item ID alone cannot do when an item is
  // played twice.
  const std::string playbackID = iMessage->GetData(2).AsString();
  if (start) {
    if (fInstance && !fInstance->GetOnAir() && fInstance->GetOptions().Contains(goNoLoggingOffAir)) return;
    // The logger stamps the start with the station time it happened at.
    TDateTime time = iMessage->GetDataCount() > 3 ? iMessage->GetData(3).AsDateTime() : 0;
    if (time == 0) time = fInstance ? fInstance->FakeNow() : Now();
    fPlayLog->AddStart(item->GetDatabaseID(), time, fInstance ? fInstance->GetName() : std::string(), fStation,
                       playbackID);
  } else {
    // The same position that holds a time in a start holds a plain number in a stop, so the two
    // must not be read alike.
    fPlayLog->AddStop(item->GetDatabaseID(), playbackID, iMessage->GetData(3).AsDouble());
  }
}

}  // namespace tessaron
