/*
 * Serves one database connection over HTTP and runs that server as a program of its own. A request
 * first passes AdmitRequest, then HandleRequest, and both check protocol version, account and path
 * through CheckRequest. Answer then sends a stored file, takes an upload, or passes the route to a
 * backend borrowed from a pool of idle ones. Storage folders and log share one lock, the idle
 * backends have another, and neither is held while a backend works or a log sink runs. RunDBServer
 * loads the slot's configuration, activates it, waits for a stop signal or the window's end,
 * deactivates it and writes the configuration back.
 */
#include "db/DBServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <ctime>
#include <filesystem>
#include <thread>

#include "app/InstanceHelpers.h"
#include "db/DBServerProtocol.h"
#include "db/DBTypes.h"
#include "db/LocalDBConnection.h"
#include "db/Storages.h"
#include "framework/Enum.h"
#include "framework/FileHelpers.h"
#include "framework/HTTPServer.h"
#include "framework/ParallelRuns.h"
#include "framework/PersistentStorage.h"
#include "framework/SafeFile.h"
#include "framework/StringsAdapter.h"
#include "framework/SystemHelpers.h"
#include "framework/TextFormat.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"

namespace tessaron {

// ---- accounts ------------------------------------------------------------

std::string TDBServerUser::GetLogin() { return GetLocked(fLogin); }

// Like the other setters here, it returns before ConfigValuesChanged when the value is the same,
// so setting a value again reports no change.
void TDBServerUser::SetLogin(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fLogin == iValue) return;
  fLogin = iValue;
  ConfigValuesChanged();
}

std::string TDBServerUser::GetPassword() { return GetLocked(fPassword); }

void TDBServerUser::SetPassword(const std::string& iValue) {
  // Only the digest is kept and compared; the plain text is gone after this call, so GetPassword
  // answers the digest. It is computed before the update scope begins, which keeps the hashing out
  // of it.
  const std::string digest = MD5OfText(iValue);
  TUpdateScope update(*this);
  if (fPassword == digest) return;
  fPassword = digest;
  ConfigValuesChanged();
}

std::string TDBServerUser::GetDescription() { return GetLocked(fDescription); }

void TDBServerUser::SetDescription(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fDescription == iValue) return;
  fDescription = iValue;
  ConfigValuesChanged();
}

TDBUserLevel TDBServerUser::GetUserLevel() { return GetLocked(fUserLevel); }

void TDBServerUser::SetUserLevel(TDBUserLevel iValue) {
  TUpdateScope update(*this);
  if (fUserLevel == iValue) return;
  fUserLevel = iValue;
  ConfigValuesChanged();
}

bool TDBServerUser::Authenticate(const std::string& iUser, const std::string& iPassword) {
  // Hashed as SetPassword does it, since the stored value is a digest and the two can only be
  // compared in that form.
  const std::string digest = MD5OfText(iPassword);
  TReadScope read(*this);
  // Both comparisons always run, in time independent of where texts differ.
  const bool login = TextsEqualInConstantTime(iUser, fLogin);
  // An account without a stored digest accepts no password at all. The stored digest is lowered
  // first, so one written in upper-case hex digits in the configuration still matches.
  const bool password = !fPassword.empty() && TextsEqualInConstantTime(digest, LowerCase(fPassword));
  // A disabled account accepts nothing, whatever it is given.
  return login && password && fEnabled;
}

TRef<IConfigValues> TDBServerUser::SaveToConfigValues() {
  TRef<IConfigValues> values = TConfigObject::SaveToConfigValues();
  values->WriteString("Login", fLogin);
  // This is the digest, and LoadFromConfigValues takes it back as it stands. Passing it through
  // SetPassword instead would hash it a second time and lock the account out.
  values->WriteString("Password", fPassword);
  values->WriteString("Description", fDescription);
  values->WriteString("UserLevel", TEnum<TDBUserLevel>::ToKey(fUserLevel));
  return values;
}

void TDBServerUser::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TConfigObject::LoadFromConfigValues(iValues);
  fLogin = iValues->ReadString("Login", fLogin);
  fPassword = iValues->ReadString("Password", fPassword);
  fDescription = iValues->ReadString("Description", fDescription);
  // A missing entry reads as "", and a key that names no level falls back to the level the account
  // already has, as the other fields keep their values when their entry is missing.
  fUserLevel = TEnum<TDBUserLevel>::FromKey(iValues->ReadString("UserLevel", ""), fUserLevel);
}

std::string TDBServerUser::DoGetCaption() {
  return fDescription.empty() ? fLogin : FormatMessageText("%s (%s)", {fLogin, fDescription});
}

TRef<IDBServerUser> TDBServerUserList::GetItem(int32_t iIndex) {
  return Reading([&] {
    // The index check and the access lie in the same Reading call, so the list cannot shrink
    // between them.
    CheckIndex(iIndex, false);
    return Supports<IDBServerUser>(ItemAt(iIndex));
  });
}

TRef<IDBServerUser> TDBServerUserList::Authenticate(const std::string& iUser, const std::string& iPassword) {
  // An empty name ends here, so an account whose login was never filled in cannot be used.
  if (iUser.empty()) return nullptr;
  return Reading([&]() -> TRef<IDBServerUser> {
    // Name and password are tested together for each entry, in list order. Two accounts with the
    // same login therefore both work, each with its own password, and the first that accepts is
    // the answer.
    for (const TRef<IInterface>& entry : ItemList())
      if (TRef<IDBServerUser> user = Supports<IDBServerUser>(entry))
        if (user->Authenticate(iUser, iPassword)) return user;
    return nullptr;
  });
}

// ---- the slot --------------------------------------------------------------

unsigned DBServerDefaultWorkers() { return std::max(4u, UsableProcessors()); }

namespace {

// Fixed English names, because the access log's form must not change with the language of the
// system or the program.
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Pads to two digits, 7 to "07"; a longer number is left whole.
std::string TwoDigits(int iValue) {
  std::string text = std::to_string(iValue);
  return text.size() < 2 ? "0" + text : text;
}

// The relative path of a storage file on this computer's disk: "\" as the
// separator of names written on other systems.
std::string DiskRelativePath(std::string iPath) {
  for (char& c : iPath)
    if (c == '\\') c = '/';
  return iPath;
}

// The storage ID and the rest of "/files/<digits>/<rest>" found in iRoute.
bool MatchDownload(const std::string& iRoute, std::string& oStorage, std::string& oPath) {
  // The route comes without its "/db". In "/files/12/a/b.mp3" the digits run from position 7 to 9,
  // giving storage "12" and path "a/b.mp3".
  for (size_t at = iRoute.find("/files/"); at != std::string::npos; at = iRoute.find("/files/", at + 1)) {
    size_t p = at + 7, digits = p;
    while (digits < iRoute.size() && iRoute[digits] >= '0' && iRoute[digits] <= '9') ++digits;
    // Without digits, or without a "/" right after them, the search goes on at the next "/files/".
    // That is why the plain upload route "/files/" is no download. The rest may be empty here;
    // ResolveServedFile refuses that.
    if (digits == p || digits >= iRoute.size() || iRoute[digits] != '/') continue;
    oStorage = iRoute.substr(p, digits - p);
    oPath = iRoute.substr(digits + 1);
    return true;
  }
  return false;
}

// "storage:///<digits>/<rest>".
bool MatchStorageName(const std::string& iName, std::string& oStorage, std::string& oPath) {
  static const std::string prefix = "storage:///";
  if (iName.compare(0, prefix.size(), prefix) != 0) return false;
  size_t digits = prefix.size();
  while (digits < iName.size() && iName[digits] >= '0' && iName[digits] <= '9') ++digits;
  if (digits == prefix.size() || digits >= iName.size() || iName[digits] != '/') return false;
  oStorage = iName.substr(prefix.size(), digits - prefix.size());
  oPath = iName.substr(digits + 1);
  return true;
}

// The file name an item document names (its "Filename", also one level down).
std::string ItemDocumentFilename(const std::string& iJSON) {
  TRef<IPersistentStorage> document = PersistentStorageFromJSON(iJSON);
  // Text that yields no document, or one that is not an object, counts as naming no file, so
  // Upload goes on to its other fields.
  if (!document || document->GetType() != ptObject) return {};
  TRef<IPersistentObject> object = document->AsObject();
  const std::string direct = object->FindString("Filename", "");
  if (!direct.empty()) return direct;
  TRef<IStrings> names = object->GetNames();
  for (int32_t i = 0; i < names->GetCount(); ++i) {
    TRef<IPersistentStorage> value = object->GetValue(names->GetItem(i));
    if (value && value->GetType() == ptObject) {
      const std::string inner = value->AsObject()->FindString("Filename", "");
      if (!inner.empty()) return inner;
    }
  }
  return {};
}

// The full path of a storage file, inside the storage's folder.
std::string ResolveServedFile(const std::string& iLocation, const std::string& iRelativePath) {
  // The empty test must come first, since front() on an empty string is undefined. Only a dot at
  // the start is refused here; the rest of the path is left to ResolveDBStoragePath.
  if (iRelativePath.empty() || iRelativePath.front() == '.') throw Exception(Translate("Invalid filename"));
  try {
    return ResolveDBStoragePath(iLocation, iRelativePath);
  } catch (const std::exception&) {
    // The reason is replaced by one fixed text, because HandleRequest sends an exception's message
    // to the client as the response body.
    throw Exception(Translate("Invalid filename"));
  }
}

}  // namespace

std::string FormatDBServerAccessLogLine(const std::string& iClient, const std::string& iUser, int iDay, int iMonth,
                                        int iYear, int iHour, int iMinute, int iSecond, int iOffsetMinutes,
                                        const std::string& iRequestLine, int iStatus, const std::string& iUserAgent) {
  // The sign is taken off first, as "/" and "%" on a negative number give negative parts. An
  // offset of -210 minutes becomes 210, then 3 and 30, and is written "-0330".
  const int offset = iOffsetMinutes < 0 ? -iOffsetMinutes : iOffsetMinutes;
  // A month outside 1 to 12 gives an empty name instead of reading past the table.
  const char* month = iMonth >= 1 && iMonth <= 12 ? kMonths[iMonth - 1] : "";
  return iClient + " - \"" + iUser + "\" [" + TwoDigits(iDay) + "/" + month + "/" + std::to_string(iYear) + ":" +
         TwoDigits(iHour) + ":" + TwoDigits(iMinute) + ":" + TwoDigits(iSecond) + " " +
         (iOffsetMinutes < 0 ? "-" : "+") + TwoDigits(offset / 60) + TwoDigits(offset % 60) + "] \"" +
         iRequestLine + "\" " + std::to_string(iStatus) + " - \"-\" \"" + iUserAgent + "\"";
}

TDBServerSlot::TDBServerSlot(const TRef<IInstanceData>& iInstance, const TRef<IDBConnection>& iDatabase)
    : TConfigObject(iInstance), fDatabase(iDatabase) {
  // A new slot is off until its configuration or a caller enables it, so creating one opens no
  // port.
  fEnabled = false;
  fUsers = CreateObject<TDBServerUserList>(iInstance);
  // The three callbacks hold a plain pointer to this slot, so the server must have stopped before
  // the slot's members go; BeforeDestruction sees to that.
  fServer = std::make_unique<THTTPServer>(
      [this](const THTTPRequest& iRequest, THTTPResponse& oResponse) { HandleRequest(iRequest, oResponse); },
      [this](const THTTPRequest& iRequest, THTTPResponse& oRefusal, uint64_t& ioMaxBodySize) {
        return AdmitRequest(iRequest, oRefusal, ioMaxBodySize);
      },
      [this](const THTTPRequest& iRequest, int iStatus) { LogAccess(iRequest, iStatus); });
}

TDBServerSlot::~TDBServerSlot() = default;

// Stopping here rather than in the destructor keeps the slot whole for requests that are still
// using its accounts, backends and log.
void TDBServerSlot::BeforeDestruction() {
  TConfigObject::BeforeDestruction();
  // Not serving any more; handlers still running end before this returns.
  fServer->Stop();
}

uint16_t TDBServerSlot::GetPort() {
  TReadScope read(*this);
  return fPort;
}

void TDBServerSlot::SetPort(uint16_t iValue) {
  TUpdateScope update(*this);
  if (fPort == iValue) return;
  fPort = iValue;
  ConfigValuesChanged();
}

TRef<IStrings> TDBServerSlot::GetLog() {
  TRef<IStrings> lines(new TStringsAdapter());
  // The lines are copied under the lock and the list is built after it, so request threads that
  // want to log wait only for the copy.
  std::deque<std::string> copy;
  {
    std::lock_guard guard(fLocationsLock);
    copy = fLog;
  }
  for (const std::string& line : copy) lines->Add(line);
  return lines;
}

// The options are only stored. DoActivate copies them to the server when it starts one, so a
// running server keeps those it was started with.
void TDBServerSlot::SetServerOptions(const TDBServerSlotOptions& iOptions) {
  TUpdateScope update(*this);
  fServerOptions = iOptions;
}

// The port the server itself reports, as opposed to GetPort, which answers the configured one.
uint16_t TDBServerSlot::GetListeningPort() { return fServer->GetPort(); }

TRef<IConfigValues> TDBServerSlot::SaveToConfigValues() {
  TRef<IConfigValues> values = TConfigObject::SaveToConfigValues();
  values->WriteInteger("Port", fPort);
  values->WriteSubSection("User", fUsers->GetConfig());
  return values;
}

void TDBServerSlot::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TConfigObject::LoadFromConfigValues(iValues);
  const int32_t port = iValues->ReadInteger("Port", fPort);
  // The range is checked on the wider type, because the cast alone would turn 70000 into 4464. A
  // value out of range leaves the port as it was.
  if (port >= 0 && port <= 65535) fPort = uint16_t(port);
  // The accounts are replaced only when the configuration says something about them; one without a
  // "User" section leaves the present list alone.
  if (iValues->IndexOfName("User") >= 0 || iValues->ReadSubSection("User")->GetCount() > 0)
    fUsers->SetConfig(iValues->ReadSubSection("User"));
}

std::string TDBServerSlot::DoGetCaption() {
  return FormatMessageText(Translate("Database server on port %d"), {std::to_string(fPort)});
}

void TDBServerSlot::SetLogSink(std::function<void(const std::string&)> iSink) {
  // AddLogLine calls a copy it took under this lock, so a line being logged right now may still
  // reach the previous sink shortly after this returns.
  std::lock_guard guard(fLocationsLock);
  fLogSink = std::move(iSink);
}

void TDBServerSlot::AddLogLine(const std::string& iLine) {
  std::function<void(const std::string&)> sink;
  {
    // The log has a lock of its own: request threads write it while the
    // slot's lock may be held by one that waits for them (stopping).
    std::lock_guard guard(fLocationsLock);
    // A full log drops its oldest line without moving the others.
    while (int32_t(fLog.size()) >= DBServerLogLines) fLog.pop_front();
    fLog.push_back(iLine);
    sink = fLogSink;
  }
  // Sink and observers are called after the lock is free. A sink that asks for GetLog would
  // otherwise wait for a lock its own thread holds, and a slow one would hold up every request.
  if (sink) sink(iLine);
  NotifyObserversWithData("DBSERVERSLOT_LOG", {TVariant(iLine)});
}

// The server is started last, because requests may arrive at once and need the storage folders and
// the idle limit. No failure is raised to the caller: it becomes a log line, and the server stays
// off.
void TDBServerSlot::DoActivate() {
  const uint16_t port = fPort;
  try {
    TRef<IDBBackend> backend = fDatabase->CreateBackend(fDatabase->GetUser(), fDatabase->GetPassword());
    // The list is asked for at administrator level on behalf of the server itself, with a backend
    // used for this one request and not put among the idle ones.
    TRef<IPersistentStorage> storages =
        backend->ProcessRequest("GET", "/storages/", fDatabase->GetStation(), ulAdmin, nullptr, nullptr, nullptr);
    TRef<IStrings> overrides = fDatabase->GetOverrideLocations();
    std::vector<std::pair<std::string, std::string>> locations;
    if (storages && storages->GetType() == ptArray) {
      TRef<IPersistentArray> entries = storages->AsArray();
      for (int32_t i = 0; i < entries->GetCount(); ++i) {
        TRef<IPersistentStorage> entry = entries->GetItem(i);
        if (!entry || entry->GetType() != ptObject) continue;
        TRef<IPersistentObject> storage = entry->AsObject();
        TRef<IPersistentStorage> idValue = storage->FindValue("_id");
        // The ID may be stored as text or as a number. It is kept as text, since StorageLocation
        // compares it with the digits taken from a route or a storage name.
        std::string id = idValue && idValue->GetType() == ptString ? idValue->AsString()->GetValue()
                                                                    : std::to_string(storage->FindInteger("_id", 0));
        std::string location = storage->FindString("DefaultLocation", "");
        // A location set for this storage on the connection takes the place of the database's
        // default one, which may name a folder of another computer.
        if (overrides && overrides->IndexOfName(id) >= 0) location = overrides->GetValue(id);
        locations.emplace_back(id, IncludeTrailingPathDelimiter(location));
      }
    }
    {
      // The finished list is swapped in as a whole, so StorageLocation sees either the old folders
      // or the new ones, never a half-filled list.
      std::lock_guard guard(fLocationsLock);
      fLocations = std::move(locations);
    }
    THTTPServerOptions options;
    options.BindAddress = fServerOptions.BindAddress;
    options.Port = port;
    options.ConnectionLimit = fServerOptions.ConnectionLimit;
    options.PerAddressLimit = fServerOptions.PerAddressLimit;
    options.ConnectionTimeout = fServerOptions.ConnectionTimeout;
    options.HeadTimeout = fServerOptions.HeadTimeout;
    options.RequestTimeout = fServerOptions.RequestTimeout;
    options.MaxWorkers = fServerOptions.MaxWorkers;
    options.MaxBodySize = fServerOptions.MaxBodySize;
    {
      std::lock_guard guard(fIdleLock);
      // A worker uses one backend at a time, so more idle ones than workers would never be needed.
      // The minimum of 1 keeps reuse working when MaxWorkers is 0.
      fMostIdle = std::max(1u, options.MaxWorkers);
    }
    fServer->Start(options);
    AddLogLine(FormatMessageText(Translate("Server started on port %d"), {std::to_string(fServer->GetPort())}));
  } catch (const std::exception& e) {
    AddLogLine(
        FormatMessageText(Translate("Error starting server on port %d: %s"), {std::to_string(port), e.what()}));
  }
}

void TDBServerSlot::DoDeactivate() {
  // Both are read before Stop, since the log line below is about the server as it was while
  // running.
  const bool running = fServer->IsRunning();
  const uint16_t port = fServer->GetPort();
  // Stop comes before the idle backends are dropped: requests still being answered give theirs
  // back first. The other way round, those would stay in the pool until the next start.
  fServer->Stop();
  // A store that moves or changes while the server is off is opened anew.
  DropIdleBackends();
  if (running) AddLogLine(FormatMessageText(Translate("Server on port %d stopped"), {std::to_string(port)}));
}

TRef<IDBBackend> TDBServerSlot::TakeBackend() {
  {
    std::lock_guard guard(fIdleLock);
    if (!fIdleBackends.empty()) {
      // The backend given back last is taken first. Moving it out and popping it under the lock
      // makes sure that no two requests share one.
      TRef<IDBBackend> backend = std::move(fIdleBackends.back());
      fIdleBackends.pop_back();
      return backend;
    }
  }
  // Created outside the lock, so opening a database does not hold up requests that find an idle
  // backend. Every backend uses the connection's own login; the client's account matters only for
  // the level passed with each request.
  return fDatabase->CreateBackend(fDatabase->GetUser(), fDatabase->GetPassword());
}

void TDBServerSlot::GiveBackBackend(TRef<IDBBackend> iBackend) {
  {
    std::lock_guard guard(fIdleLock);
    // The limit bounds only what is kept, not how many backends may be in use at once.
    if (fIdleBackends.size() < fMostIdle) {
      fIdleBackends.push_back(std::move(iBackend));
      return;
    }
  }
  // One too many goes here, outside the lock.
}

void TDBServerSlot::DropIdleBackends() {
  // Declared outside the inner block, so the backends are released when the function ends, after
  // the lock is free.
  std::vector<TRef<IDBBackend>> idle;
  {
    std::lock_guard guard(fIdleLock);
    idle.swap(fIdleBackends);
  }
}

std::string TDBServerSlot::StorageLocation(const std::string& iStorage) {
  std::lock_guard guard(fLocationsLock);
  // Answers a copy, as DoActivate may replace the list as soon as the lock is free. IDs are
  // compared as text, so "07" does not find storage "7".
  for (const auto& [id, location] : fLocations)
    if (id == iStorage) return location;
  throw Exception(Translate("Invalid storage"));
}

// Fills the refusal and answers false, or answers true with the account set. It asks only for a
// valid account; what that account may do is decided by the callers.
bool TDBServerSlot::CheckRequest(const THTTPRequest& iRequest, THTTPResponse& oResponse,
                                 TRef<IDBServerUser>& oAccount) {
  const std::string version = iRequest.Header(DBProtocolVersionHeader);
  // A client that sends no version header is let through; one that sends another version learns
  // both numbers before its login is looked at.
  if (iRequest.HasHeader(DBProtocolVersionHeader) && version != std::to_string(DBProtocolVersion)) {
    oResponse.Status = 400;
    oResponse.Body = FormatMessageText("Invalid protocol version: Server (Tessaron %s) has %d, client wants %s",
                                       {GetVersionString(true, true), std::to_string(DBProtocolVersion), version});
    return false;
  }
  oResponse.SetHeader(DBProtocolVersionHeader, std::to_string(DBProtocolVersion));
  oAccount = iRequest.HasBasicAuth
                 ? fUsers->Authenticate(DBTextFromWire(iRequest.User), DBTextFromWire(iRequest.Password))
                 : nullptr;
  const std::string& path = iRequest.Path;
  // The account is tested before the path, so a client without a login gets 401 for every path and
  // only an account that logged in can get 404.
  if (!oAccount) {
    oResponse.Status = 401;
    oResponse.AuthRealm = FormatMessageText(
        "%s at port %d", {fInstance ? fInstance->GetProductName() : std::string("Tessaron"),
                          std::to_string(fServer->GetPort())});
    return false;
  }
  // HandleRequest relies on this prefix when it cuts off the first three characters of the path.
  if (path.size() < 4 || path.compare(0, 4, "/db/") != 0) {
    oResponse.Status = 404;
    oResponse.Body = "404 - not found";
    return false;
  }
  return true;
}

bool TDBServerSlot::AdmitRequest(const THTTPRequest& iRequest, THTTPResponse& oRefusal, uint64_t& ioMaxBodySize) {
  TRef<IDBServerUser> account;
  if (!CheckRequest(iRequest, oRefusal, account)) {
    // A refused request is logged here, while HandleRequest writes the line for those it answers.
    LogAccess(iRequest, oRefusal.Status);
    return false;
  }
  if (iRequest.Method == "POST" && iRequest.Path == "/db/files/") {
    // Only an upload brings a file, and only from one who may upload.
    if (MinUserLevel(account->GetUserLevel(), fDatabase->GetUserLevel()) < ulManager) {
      oRefusal.Status = 403;
      oRefusal.Body = FormatMessageText(Translate("You must be %s to perform this operation"),
                                        {TEnum<TDBUserLevel>::ToCaption(ulManager)});
      LogAccess(iRequest, oRefusal.Status);
      return false;
    }
  } else {
    // Everything but an upload carries documents or parameters at most, so its body limit is
    // lowered to the one for documents. A server limit that is already smaller stays.
    ioMaxBodySize = std::min(ioMaxBodySize, DBServerDocumentBodyLimit);
  }
  return true;
}

void TDBServerSlot::HandleRequest(const THTTPRequest& iRequest, THTTPResponse& oResponse) {
  TRef<IDBServerUser> account;
  if (CheckRequest(iRequest, oResponse, account)) {
    try {
      // Only "/db" is cut off, so the route keeps its leading slash: "/db/storages/" becomes
      // "/storages/".
      Answer(iRequest, oResponse, account, iRequest.Path.substr(3));
    } catch (const E403& e) {
      // Answer may have set headers or a file to send before it failed. Starting from an empty
      // response drops them, and the protocol header set by CheckRequest has to be put back.
      oResponse = THTTPResponse();
      oResponse.SetHeader(DBProtocolVersionHeader, std::to_string(DBProtocolVersion));
      oResponse.Status = 403;
      oResponse.Body = e.what();
    } catch (const E404& e) {
      oResponse = THTTPResponse();
      oResponse.SetHeader(DBProtocolVersionHeader, std::to_string(DBProtocolVersion));
      oResponse.Status = 404;
      oResponse.Body = e.what();
    } catch (const std::exception& e) {
      oResponse = THTTPResponse();
      oResponse.SetHeader(DBProtocolVersionHeader, std::to_string(DBProtocolVersion));
      oResponse.Status = 500;
      oResponse.Body = e.what();
      // Only unexpected failures add their message to the log; for 403 and 404 the access line is
      // enough.
      AddLogLine(e.what());
    }
  }
  LogAccess(iRequest, oResponse.Status);
}

void TDBServerSlot::LogAccess(const THTTPRequest& iRequest, int iStatus) {
  // The access log, with the local time and its offset from UTC.
  const std::string user = iRequest.HasBasicAuth ? DBTextFromWire(iRequest.User) : std::string();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm counts months from 0 and years from 1900, and its offset is in seconds: 3600 becomes 60
  // minutes and is written "+0100". The user is the name the client sent, even when its login was
  // refused.
  AddLogLine(FormatDBServerAccessLogLine(iRequest.ClientAddress, user, local.tm_mday, local.tm_mon + 1,
                                         local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                                         int(local.tm_gmtoff / 60), iRequest.RequestLine(), iStatus,
                                         iRequest.Header("User-Agent")));
}

void TDBServerSlot::Answer(const THTTPRequest& iRequest, THTTPResponse& oResponse, const TRef<IDBServerUser>& iUser,
                           const std::string& iRoute) {
  if (iRoute == "/permissions/") {
    if (iRequest.Method != "GET") throw Exception(Translate("Invalid method"));
    oResponse.SetHeader("Content-Type", "application/json");
    oResponse.Body = "{\"UserLevel\":\"" + TEnum<TDBUserLevel>::ToKey(iUser->GetUserLevel()) + "\"}";
    return;
  }
  std::string storage, relative;
  if (iRequest.Method == "GET" && MatchDownload(iRoute, storage, relative)) {
    const std::string location = StorageLocation(storage);
    // Only storages in local folders can be sent, because the response names a file on disk.
    if (GetURLKind(location) != ukLocalFile) throw Exception(Translate("Invalid storage type"));
    const std::string file = ResolveServedFile(location, DiskRelativePath(relative));
    // A file that cannot be sent is a failure here, where the log sees it;
    // its name is given as the client asked for it, never the server's path.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    const bool readable = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // Taken before close, which may change errno. Something that opened but is no regular file,
    // such as a folder, has no errno of its own and is reported as EISDIR. The descriptor serves
    // only this test; the response carries the path.
    const int error = fd < 0 ? errno : EISDIR;
    if (fd >= 0) ::close(fd);
    if (!readable)
      throw Exception(FormatMessageText(Translate("Cannot open file %s: %s"), {relative, std::strerror(error)}));
    oResponse.SetHeader("Content-Type", MimeTypeOfFilename(file));
    oResponse.SetHeader("Content-Disposition", "attachment; filename=\"" + ExtractFileName(file) + "\"");
    oResponse.FilePath = file;
    return;
  }
  if (iRequest.Method == "POST" && iRoute == "/files/") {
    Upload(iRequest, oResponse, iUser);
    return;
  }
  // A multipart body is form parts rather than encoded parameters, so only the query is decoded
  // then.
  std::vector<std::pair<std::string, std::string>> entries =
      DecodeDBParameters(iRequest.Query(), iRequest.IsMultipart ? std::string_view() : iRequest.Body);
  std::string station, doc;
  TRef<IStrings> parameters(new TStringsAdapter());
  bool stationSeen = false, docSeen = false;
  for (const auto& [name, value] : entries) {
    // The first "station" and the first "doc" are taken out for the backend call; a repeated one
    // stays an ordinary parameter, and the others keep their order.
    if (name == "station" && !stationSeen) {
      station = value;
      stationSeen = true;
    } else if (name == "doc" && !docSeen) {
      doc = value;
      docSeen = true;
    } else {
      parameters->Add(name + "=" + value);
    }
  }
  if (station.empty()) station = fDatabase->GetStation();
  TRef<IPersistentStorage> upload = doc.empty() ? nullptr : PersistentStorageFromJSON(doc);
  // The lower of the two levels counts: an administrator's account on a connection that grants
  // only manager rights works as a manager.
  const TDBUserLevel level = MinUserLevel(fDatabase->GetUserLevel(), iUser->GetUserLevel());
  // Borrowed only after the document has been read, so a failure there never involves a backend.
  TRef<IDBBackend> backend = TakeBackend();
  TRef<IPersistentStorage> result;
  // These three exceptions refuse the request and leave the backend fit for the next one. After
  // any other failure, such as a lost database connection, it is not given back but released, and
  // a later request opens a new one.
  try {
    result = backend->ProcessRequest(iRequest.Method, iRoute, station, level, Supports<IDBPermissions>(iUser), upload,
                                     parameters->GetCount() > 0 ? parameters : nullptr);
  } catch (const E403&) {
    GiveBackBackend(std::move(backend));
    throw;
  } catch (const E404&) {
    GiveBackBackend(std::move(backend));
    throw;
  } catch (const EInvalidRequest&) {
    GiveBackBackend(std::move(backend));
    throw;
  }
  GiveBackBackend(std::move(backend));
  oResponse.SetHeader("Content-Type", "application/json");
  // A route without a result still answers valid JSON, the word null.
  oResponse.Body = result ? result->AsJSon(true, true) : std::string("null");
}

void TDBServerSlot::Upload(const THTTPRequest& iRequest, THTTPResponse& oResponse, const TRef<IDBServerUser>& iUser) {
  // The account's level, and never more than the served connection grants.
  if (MinUserLevel(iUser->GetUserLevel(), fDatabase->GetUserLevel()) < ulManager)
    throw E403(FormatMessageText(Translate("You must be %s to perform this operation"),
                                 {TEnum<TDBUserLevel>::ToCaption(ulManager)}));
  // Points into the request's own parts, so a large file is not copied; the request outlives this
  // call.
  const THTTPFormPart* file = nullptr;
  std::string storageField, destination, item;
  for (const THTTPFormPart& part : iRequest.Parts) {
    // The first "file" part is the one stored, while for the other fields the last one given
    // counts.
    if (part.Name == "file" && !file) file = &part;
    else if (part.Name == "storage") storageField = part.Data;
    else if (part.Name == "destination") destination = part.Data;
    else if (part.Name == "item") item = part.Data;
  }
  if (!file) throw Exception(Translate("No file data found"));
  const std::string clientName = DBTextFromWire(file->Filename);
  std::string storage, relative;
  const std::string itemFilename = item.empty() ? std::string() : ItemDocumentFilename(item);
  if (!MatchStorageName(itemFilename, storage, relative) && !MatchStorageName(destination, storage, relative)) {
    storage = storageField;
    if (storage.empty()) throw Exception(Translate("No destination storage given"));
    relative = ExtractFileName(clientName);
  }
  if (relative.empty()) throw Exception(Translate("Cannot determine destination filename"));
  if (relative.front() == '.') throw Exception(Translate("Invalid filename"));
  // The reply names the file as it was requested, before "\" is turned into "/" for the disk.
  const std::string stored = "storage:///" + storage + "/" + relative;
  const std::string location = StorageLocation(storage);
  if (GetURLKind(location) != ukLocalFile) throw Exception(Translate("Cannot write to other than local directories"));
  const std::string target = ResolveServedFile(location, DiskRelativePath(relative));
  std::error_code error;
  // symlink_status does not follow a link, so a link whose target is missing also counts as an
  // existing file and is not written through.
  if (std::filesystem::exists(std::filesystem::symlink_status(target, error)))
    throw Exception(Translate("Destination file already exists"));
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
  // A folder that exists already is no error, so this reports only real failures to make one.
  if (error) throw EInOutError("Cannot create folder for \"" + target + "\": " + error.message());
  // Another upload may make the file while this one writes: it is kept.
  if (!WriteNewFileSafely(target, [&](TSafeFileSink& oSink) { oSink.Write(file->Data); }))
    throw Exception(Translate("Destination file already exists"));
  // Written through a string value, so quotes and other special characters in the name are escaped
  // as JSON needs.
  TRef<IPersistentStorage> reply(new TPersistentString(stored));
  oResponse.SetHeader("Content-Type", "application/json");
  oResponse.Body = reply->AsJSon(false, true);
}

// ---- the module and the run mode -------------------------------------------

namespace {

// Makes the server a run mode that is chosen by its class ID in place of a main window. Run
// returns only when the server has ended.
class TDBServerMainWindowClass : public TBaseMainWindowClass {
 public:
  std::string GetClassID() override { return "dbserver"; }
  void Run(const TRef<IInstanceData>& iInstance, const TRef<IStrings>&) override { RunDBServer(iInstance); }
};

}  // namespace

std::string TDBServerModule::GetDescription() {
  return FormatMessageText(Translate("%s Internet Server"), {"PELLADO DB"});
}

namespace {

// Guards the two hooks below. Their users copy a hook under this lock and call it afterwards, so a
// hook may itself call the setters.
std::mutex gServerGUILock;
TDBServerModule::TFormRegistration gServerForms;
TDBServerModule::TWindow gServerWindow;

}  // namespace

void TDBServerModule::Initialize() {
  TBaseModule::Initialize();
  TRef<IFactory> factory = Service<IFactory>();
  if (!factory) return;
  factory->RegisterClass(IDBServerUser::IID, ClassOf<TDBServerUser>().CreateAdapter(), 0);
  TFormRegistration forms;
  {
    std::lock_guard guard(gServerGUILock);
    forms = gServerForms;
  }
  // The forms are registered here only, so SetFormRegistration must be called before the module is
  // initialized to have an effect.
  if (forms) forms(factory);
  factory->RegisterClass(IMainWindowClass::IID, TRef<IFactoryClass>(new TDBServerMainWindowClass()), 0);
}

void TDBServerModule::SetFormRegistration(TFormRegistration iRegistration) {
  std::lock_guard guard(gServerGUILock);
  gServerForms = std::move(iRegistration);
}

void TDBServerModule::SetWindow(TWindow iWindow) {
  std::lock_guard guard(gServerGUILock);
  gServerWindow = std::move(iWindow);
}

TDBServerModule::TWindow TDBServerModule::GetWindow() {
  std::lock_guard guard(gServerGUILock);
  return gServerWindow;
}

namespace {

// The read end of a pipe the stop signals write to.
int gStopPipe[2] = {-1, -1};
void OnStopSignal(int) {
  // A signal handler may call only async-signal-safe functions, and write is one. The byte itself
  // means nothing; it makes the pipe readable, which wakes the waiting loop.
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(gStopPipe[1], &byte, 1);
}

}  // namespace

// Answers 1 when there is nothing to serve, the database cannot be reached or the pipe cannot be
// made, and 0 after an orderly stop.
int RunDBServer(const TRef<IInstanceData>& iInstance) {
  TRef<IDatabaseList> databases = iInstance->GetDatabases();
  TRef<ILocalDBConnection> database;
  if (databases)
    for (int32_t i = 0; i < databases->GetCount() && !database; ++i)
      if (TRef<ILocalDBConnection> candidate = Supports<ILocalDBConnection>(databases->GetItem(i)))
        if (candidate->GetEnabled()) database = candidate;
  // The loop above takes the first enabled local connection of the list; further ones are not
  // served.
  if (!database) {
    const std::string text = Translate("No database to serve: configure a library file or a database server.");
    LogTo(iInstance, lcError, text);
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
  }
  // The served connection's own login decides its user level.
  database->ConnectWithLogin(database->GetUser(), database->GetPassword());
  if (database->GetState() != dsConnected) {
    const std::string text = FormatMessageText(Translate("Cannot connect to %s: %s"),
                                               {database->GetCaption(), database->GetErrorMessage()});
    LogTo(iInstance, lcError, text);
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
  }
  TRef<TDBServerSlot> slot = CreateObject<TDBServerSlot>(iInstance, TRef<IDBConnection>(database));
  // The section carries the database's unique ID, so each database keeps its own port and
  // accounts.
  const std::string section = "Database " + database->GetUniqueID();
  TRef<IConfiguration> config = iInstance->GetConfig();
  // The configuration must be loaded before SetActive, which needs the enabled state, the port and
  // the accounts.
  if (config) slot->SetConfig(config->ReadSectionValues("dbserver", section));
  // The pipe has to exist before the handlers are installed, as a signal arriving earlier would
  // write to descriptor -1.
  if (::pipe2(gStopPipe, O_CLOEXEC) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = &OnStopSignal;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  slot->SetActive(true);
  // A disabled server does not end the program: it prints what to change and goes on to the window
  // or the wait below.
  if (!slot->GetEnabled())
    std::fprintf(stderr, "%s\n",
                 FormatMessageText(Translate("The server is disabled: set \"Enabled=on\" in the section \"%s\" of "
                                             "the configuration file \"dbserver\"."),
                                   {section})
                     .c_str());
  // No sink is set yet, so the lines of the start, among them a failure that DoActivate only
  // logged, are printed from the stored log.
  TRef<IStrings> log = slot->GetLog();
  for (int32_t i = 0; i < log->GetCount(); ++i) {
    LogTo(iInstance, lcInfo, log->GetItem(i));
    std::fprintf(stderr, "%s\n", log->GetItem(i).c_str());
  }
  const auto set = [](const char* iName) {
    const char* value = std::getenv(iName);
    // A variable that is set but empty counts as not set.
    return value && *value;
  };
  TDBServerModule::TWindow window = TDBServerModule::GetWindow();
  // The window is used only when one was registered and the environment names a display. It is
  // handed the pipe's read end, so the stop signals can reach it too.
  if (window && (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM"))) {
    window(iInstance, slot, gStopPipe[0]);
  } else {
    // Without a display the server runs without its window; its log (every
    // request's access line, every failure) goes to the standard error and
    // the system log.
    slot->SetLogSink([iInstance](const std::string& iLine) {
      std::fprintf(stderr, "%s\n", iLine.c_str());
      LogTo(iInstance, lcInfo, iLine);
    });
    for (;;) {
      pollfd wait{gStopPipe[0], POLLIN, 0};
      if (::poll(&wait, 1, -1) > 0) break;
      // The signal itself interrupts poll with EINTR. The loop then polls again and finds the byte
      // that the handler wrote; any other error ends the wait and shuts the server down.
      if (errno != EINTR) break;
    }
  }
  // Stopped while the sink is still set, so the line about the stop is printed as well; only then
  // is the sink taken away.
  slot->SetActive(false);
  slot->SetLogSink({});
  if (config) {
    // Written after the stop, so port and account changes made while the server ran are kept for
    // the next start.
    config->WriteSectionValues("dbserver", section, slot->GetConfig());
    config->Flush();
  }
  return 0;
}

}  // namespace tessaron
