/*
 * Turns database operations into calls of script routines, found by name and run through
 * CallScript. DoConnect puts a new script object into fScript, then loads, compiles and executes
 * the file and calls Connect; DoDisconnect calls Disconnect, takes the script out again and closes
 * it. Queries pass their arguments plus an empty playlist for the script to fill, and the items
 * found are stamped with this database's ID. SetActiveSync waits on another thread for the attempt
 * counter, which a failed DoConnect or DoConnected raises under fScriptLock. The two functions at
 * the end convert tree node data between script records and TDatabaseNodeData.
 */
#include "scripting/ScriptDatabase.h"

#include <utility>

#include "framework/TextFormat.h"
#include "interfaces/Clock.h"
#include "interfaces/Configuration.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "model/Playlist.h"
#include "scripting/BindingSupport.h"
#include "scripting/TessaronScript.h"

namespace tessaron {

std::string TScriptDatabase::GetFilename() { return GetLocked(fFilename); }

// Setting the name it already has returns before ConfigValuesChanged, so no change is reported.
void TScriptDatabase::SetFilename(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fFilename == iValue) return;
  fFilename = iValue;
  ConfigValuesChanged();
}

// Follows the current file name: with "a.pas" the ID is "script:a.pas". Items stamped before a
// rename are not stamped again here.
std::string TScriptDatabase::GetUniqueID() { return "script:" + GetFilename(); }

std::string TScriptDatabase::DoGetCaption() { return "Script (" + GetFilename() + ")"; }

// Hands out a reference taken under the lock, so the caller can run the script without holding
// fScriptLock. The mutex is not recursive: a script calling back into this database would block on
// it otherwise.
TRef<TTessaronScript> TScriptDatabase::Script() {
  std::lock_guard lock(fScriptLock);
  return fScript;
}

bool TScriptDatabase::CallScript(const std::string& iName, const TVariantArray& iArguments, bool iRequired,
                                 TVariant* oResult) {
  TRef<TTessaronScript> script = Script();
  if (!script) {
    if (iRequired) throw Exception("Script not loaded.");
    return false;
  }
  if (!script->HasRoutine(iName)) {
    if (iRequired) throw Exception(FormatMessageText(Translate("Missing function or procedure: %s"), {iName}));
    return false;
  }
  // One thread at a time runs the script (the script's own lock): the
  // connect thread's tick and the callers' requests take turns.
  const uint64_t overdue = script->GetOverdueRuns();
  // The count of overdue runs tells the two kinds of runtime error apart. If it is unchanged after
  // the call, the script's own error passes on as it is; if it went up, say from 2 to 3, the error
  // is replaced by one naming the routine, the file and the limit.
  TVariant result;
  try {
    result = script->CallFunction(iName, iArguments);
  } catch (const EScriptRuntimeError&) {
    if (script->GetOverdueRuns() == overdue) throw;
    throw Exception(FormatMessageText(Translate("%s of the database script %s did not end within %d ms"),
                                      {iName, GetFilename(), std::to_string(fCallLimit.load())}));
  }
  if (oResult) *oResult = std::move(result);
  return true;
}

TRef<IPlaylistItem> TScriptDatabase::Stamped(const TRef<IPlaylistItem>& iItem) {
  if (iItem) iItem->SetDatabase(GetUniqueID());
  return iItem;
}

// The playlist goes in as the last argument, so SearchItems for "abc" is called with "abc" and the
// playlist. The routine's return value is not used. Without a script or such a routine the result
// is an empty playlist, not null.
TRef<IPlaylist> TScriptDatabase::StampedPlaylist(const std::string& iProcedure, const TVariantArray& iArguments) {
  TRef<IPlaylist> playlist = CreatePlaylist(fInstance);
  TVariantArray arguments = iArguments;
  arguments.push_back(TVariant(TRef<IInterface>(playlist.get())));
  CallScript(iProcedure, arguments, false);
  for (int32_t i = 0; i < playlist->GetCount(); ++i) Stamped(playlist->GetItem(i));
  return playlist;
}

void TScriptDatabase::SetActiveSync() {
  if (!GetEnabled()) throw EMessage(Translate("Cannot connect to database because connection is disabled."));
  if (GetState() == dsConnected) return;
  // Must be read before SetActive: an attempt that ends before the wait begins then still counts
  // as new. With 4 attempts before, the wait ends as soon as the counter shows 5.
  uint64_t before;
  {
    std::lock_guard lock(fScriptLock);
    before = fConnectAttempts;
  }
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  // A negative setting counts as 0.
  const uint32_t wait = uint32_t(std::max(
      0, config ? config->ReadInteger("scripting", "ScriptDatabase", "ConnectWait", int32_t(ScriptDatabaseConnectWait))
                : int32_t(ScriptDatabaseConnectWait)));
  SetActive(true);
  WakeConnectThread();
  std::string error;
  {
    std::unique_lock lock(fScriptLock);
    const bool ended =
        Clock().WaitUntil(lock, fConnectOutcome, DeadlineAfter(wait), [&] { return fConnectAttempts > before; });
    if (!ended)
      error = FormatMessageText(Translate("Not connected within %d ms; connecting goes on in the background"),
                                {std::to_string(wait)});
    else
      error = fConnectError;
  }
  // DoConnected clears fConnectError and a failed attempt always leaves a text in it, so an empty
  // error here means connected.
  if (!error.empty()) throw EMessage(error);
}

void TScriptDatabase::DoConnect() {
  // Read once, so that loading and the messages of this attempt name the same file even if the
  // setting changes meanwhile.
  const std::string filename = GetFilename();
  TRef<TTessaronScript> script = TTessaronScript::New(fInstance);
  TRef<TTessaronScript> previous;
  {
    std::lock_guard lock(fScriptLock);
    // The script is published before it is loaded because CallScript finds it only through
    // fScript, as the Connect call below needs.
    previous = std::exchange(fScript, script);
  }
  // The script of an attempt that failed is closed after the lock: its
  // plug-ins finalize and the objects it kept go, any of which may ask
  // this database for its script.
  if (previous) previous->Close();
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  const int32_t limit =
      config ? config->ReadInteger("scripting", "ScriptDatabase", "MaxCallDuration", DefaultScriptDatabaseCallDuration)
             : DefaultScriptDatabaseCallDuration;
  TRef<IInstanceData> instance = fInstance;
  fCallLimit = limit;
  // The callback captures copies and not this, so it does not depend on the database object still
  // existing when it runs.
  script->SetTimeLimit(uint32_t(std::max(limit, 0)), [instance, filename, limit] {
    LogTo(instance.get(), lcError,
          FormatMessageText(Translate("Database script %s stopped: a call ran longer than %d ms"),
                            {filename, std::to_string(limit)}));
  });
  // The outcome of this attempt, for a caller of SetActiveSync.
  std::string error;
  // Records a failed attempt when the catch block holding it is left, after the rest of that block
  // has run. A waiter in SetActiveSync therefore wakes only once the cleanup is done. An empty
  // exception text is replaced, since empty stands for success. Successful attempts are counted in
  // DoConnected instead.
  struct TOutcome {
    TScriptDatabase& D;
    std::string& Error;
    ~TOutcome() {
      {
        std::lock_guard lock(D.fScriptLock);
        ++D.fConnectAttempts;
        D.fConnectError = Error.empty() ? std::string("connection failed") : Error;
      }
      NotifyAllWaiters(D.fConnectOutcome);
    }
  };
  try {
    // The script's own folder serves its includes.
    script->SetScriptFilename(filename);
    script->LoadFromFile(filename);
    script->Compile();
    script->Execute();
  } catch (const std::exception& e) {
    error = e.what();
    TOutcome outcome{*this, error};
    Log(lcError, FormatMessageText(Translate("Error compiling database script %s: %s"), {filename, e.what()}));
    {
      std::lock_guard lock(fScriptLock);
      // Cleared only if it is still this attempt's script; a disconnect may have taken it out
      // already.
      if (fScript == script) fScript = nullptr;
    }
    script->Close();
    throw;
  }
  try {
    // Connect is optional: a file without it connects once it has run. If Connect raises, the
    // script stays in fScript until the next DoConnect or DoDisconnect closes it.
    CallScript("Connect", {}, false);
  } catch (const std::exception& e) {
    error = e.what();
    TOutcome outcome{*this, error};
    throw;
  }
}

void TScriptDatabase::DoConnected() {
  // The attempt succeeded: the state is dsConnected now.
  {
    std::lock_guard lock(fScriptLock);
    // Counter and error change under one lock, so a waiter cannot see the new count with the old
    // error.
    ++fConnectAttempts;
    fConnectError.clear();
  }
  NotifyAllWaiters(fConnectOutcome);
}

// An error raised by Disconnect is logged and not passed on, so the script is still taken out and
// closed.
void TScriptDatabase::DoDisconnect() {
  try {
    CallScript("Disconnect", {}, false);
  } catch (const std::exception& e) {
    Log(lcError, e.what());
  }
  TRef<TTessaronScript> script;
  {
    std::lock_guard lock(fScriptLock);
    script.swap(fScript);
  }
  if (script) script->Close();
}

bool TScriptDatabase::DoIsConnectionAlive() {
  TVariant alive;
  // A script without ConnectionAlive counts as alive.
  if (!CallScript("ConnectionAlive", {}, false, &alive)) return true;
  return alive.AsBoolean();
}

// The script's IsConnected serves as a periodic call here; its result is dropped.
void TScriptDatabase::DoConnectedTick() { CallScript("IsConnected", {}, false); }

TDatabaseCapabilities TScriptDatabase::GetCapabilities() {
  TVariant bits;
  if (!CallScript("GetCapabilities", {}, false, &bits)) return {};
  return TDatabaseCapabilities::FromBits(static_cast<uint32_t>(bits.AsInt64()));
}

TRef<IPlaylistItem> TScriptDatabase::DoCreatePlaylistItem(const std::string& iID) {
  TVariant item;
  CallScript("CreatePlaylistItem", {TVariant(iID)}, true, &item);
  return Stamped(Supports<IPlaylistItem>(item.AsInterface()));
}

// The routine is required, so a save that no script can take raises instead of being lost
// silently.
void TScriptDatabase::DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem) {
  CallScript("SavePlaylistItem", {TVariant(TRef<IInterface>(iItem.get()))}, true);
}

void TScriptDatabase::DoExecuteSQL(const std::string& iSQL) { CallScript("ExecuteSQL", {TVariant(iSQL)}, false); }

// The sub-playlist number is not passed on; the script gets the slot as a floating-point number.
TRef<IPlaylist> TScriptDatabase::DoGetPlaylist(TDateTime iSlot, int32_t) {
  return StampedPlaylist("GetPlaylist", {TVariant(double(iSlot))});
}

TRef<IPlaylist> TScriptDatabase::DoGetPlaylistByID(const std::string& iID) {
  return StampedPlaylist("GetPlaylistByID", {TVariant(iID)});
}

TRef<IDatabaseSearchHandler> TScriptDatabase::DoSearchItems(const std::string& iSearchString, TDatabaseSearchFields,
                                                            const TRef<IPlaylist>& iResultPlaylist) {
  // The search has finished before the handler is returned; its results are collected in a
  // playlist of their own and then appended to the caller's.
  TRef<IPlaylist> found = StampedPlaylist("SearchItems", {TVariant(iSearchString)});
  if (iResultPlaylist) iResultPlaylist->Append(TRef<IBaseList>(found.get()), true);
  return TRef<IDatabaseSearchHandler>(CreateObject<TSyncDatabaseSearchHandler>(fInstance).get());
}

void TScriptDatabase::DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                         const TDatabaseNodeData& iParentData) {
  CallScript("FillDatabaseTree",
             {TVariant(TRef<IInterface>(iTree.get())), TVariant(int64_t(iParent)),
              TVariant(TRef<IInterface>(static_cast<IDatabase*>(this))), TVariant(int32_t(iParentData.NodeType)),
              TVariant(iParentData.Caption), TVariant(iParentData.Duration), TVariant(iParentData.ExpectChildren),
              TVariant(iParentData.Data)},
             false);
}

TRef<IPlaylistItem> TScriptDatabase::DoReverseLookup(const std::string& iFilename) {
  TVariant item;
  if (!CallScript("ReverseLookup", {TVariant(iFilename)}, false, &item)) return {};
  return Stamped(Supports<IPlaylistItem>(item.AsInterface()));
}

namespace bindings {

// The node data record as scripts hold it: its fields in declaration order.
void DatabaseTreeAddNode(IInterface* iObject, HostCall& c) {
  TDatabaseNodeData data;
  const Value& record = c.Arg(1);
  auto* fields = dynamic_cast<scriptengine::AggObj*>(record.o.get());
  // The fields are read by position, 0 to 7, so a shorter record is refused. The order must match
  // the one DatabaseTreeGetDataOfNode writes.
  if (!fields || fields->v.size() < 8) RaiseTypeMismatch(1, "a TDatabaseNodeData record");
  const auto& v = fields->v;
  if (auto* object = dynamic_cast<TScriptInterface*>(v[0].o.get())) data.Database = Supports<IDatabase>(object->Object());
  data.NodeType = static_cast<uint8_t>(v[1].i);
  data.Caption = v[2].s;
  // A script may have stored a whole number here: an integer 5 is read as 5.0.
  data.Duration = v[3].k == VK::Float ? v[3].d : double(v[3].i);
  data.ExpectChildren = v[4].i != 0;
  data.Data = v[5].s;
  data.Data2 = v[6].s;
  data.SubType = static_cast<int32_t>(v[7].i);
  c.Result = Value::Int(int64_t(Self<IDatabaseTree>(iObject)->AddNode(static_cast<uint32_t>(c.Int(0)), data)));
}

void DatabaseTreeGetDataOfNode(IInterface* iObject, HostCall& c) {
  const TDatabaseNodeData data = Self<IDatabaseTree>(iObject)->GetDataOfNode(static_cast<uint32_t>(c.Int(0)));
  auto fields = std::make_shared<scriptengine::AggObj>();
  fields->v = {WrapInterface(data.Database), Value::Int(data.NodeType), Value::Str(data.Caption),
               Value::Float(data.Duration), Value::Bool(data.ExpectChildren), Value::Str(data.Data),
               Value::Str(data.Data2), Value::Int(data.SubType)};
  Value result;
  result.k = VK::Obj;
  result.o = std::move(fields);
  c.Result = std::move(result);
}

}  // namespace bindings

}  // namespace tessaron
