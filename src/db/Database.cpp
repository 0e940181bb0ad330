/*
 * Runs the connection state machine of a database and the frame its operations pass through, and
 * loads search results on a thread. Activation sets dsConnecting and wakes the connect thread,
 * whose passes connect, test the live store and retry with back-off. A generation counter, raised
 * by each activation, deactivation and synchronous connect, lets a slow attempt find out that its
 * result is no longer wanted. Public operations take the operation scope, check the state and then
 * call a Do hook of the subclass. Search handlers fetch items through the database and append them
 * to the result playlist in batches, ending with SEARCH_DONE.
 */
#include "db/Database.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/StandardAttributes.h"
#include "db/DBTypes.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Clock.h"
#include "interfaces/DBStorage.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "model/Playlist.h"

namespace tessaron {

TBaseDatabase::TBaseDatabase(const TRef<IInstanceData>& iInstance) : TConfigObject(iInstance) {
  fChangeMessage = "DATABASE_CHANGE";
  fStandardAttributes = TRef<IStandardAttributeList>(CreateObject<TStandardAttributeList>(iInstance).get());
}

// Reset by hand because members are destroyed in reverse order of declaration: left to that, the
// thread object would outlive the locks and back-off fields it uses.
TBaseDatabase::~TBaseDatabase() { fConnectThread.reset(); }

std::string TBaseDatabase::GetClassTypeDescription(const TInstanceObjectClass&) { return Translate("Database"); }

void TBaseDatabase::AfterConstruction() {
  TConfigObject::AfterConstruction();
  // Made here, not in the constructor: the thread calls the subclass's hooks.
  fConnectThread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& iControl) { ConnectThreadRun(iControl); }, "ConnectThread " + GetUniqueID());
  fConnectThread->Start();
}

void TBaseDatabase::BeforeDestruction() {
  // The thread calls virtual hooks: it ends while the object is whole.
  if (fConnectThread) {
    fConnectThread->Terminate();
    fConnectThread->WaitFor();
  }
  TConfigObject::BeforeDestruction();
}

// Ends the wait in ConnectThreadRun early. While connected the pass then tests the store; while
// connecting it still respects fNextAttempt. Before AfterConstruction there is no thread and the
// call does nothing.
void TBaseDatabase::WakeConnectThread() {
  if (fConnectThread) fConnectThread->SignalEvent();
}

TRef<IConfigValues> TBaseDatabase::SaveToConfigValues() {
  TRef<IConfigValues> values = TConfigObject::SaveToConfigValues();
  values->WriteString("CustomCaption", fCustomCaption);
  return values;
}

void TBaseDatabase::LoadFromConfigValues(const TRef<IConfigValues>& iValues) {
  TConfigObject::LoadFromConfigValues(iValues);
  // The present caption is the default, so values without the entry leave it as it is.
  fCustomCaption = iValues->ReadString("CustomCaption", fCustomCaption);
}

void TBaseDatabase::SetState(TDatabaseState iState) {
  // Callers often hold an update already; this one nests inside it, so the state and the caller's
  // other changes belong to the same outer update.
  TUpdateScope update(*this);
  fState = iState;
  fChanged = cdDBState;
}

void TBaseDatabase::CheckConnected() {
  TReadScope read(*this);
  if (fState != dsConnected) throw EMessage(Translate("Not connected."));
}

TDatabaseState TBaseDatabase::GetState() { return GetLocked(fState); }

std::string TBaseDatabase::GetErrorMessage() { return GetLocked(fErrorMessage); }

std::string TBaseDatabase::GetID() { return GetObjectClassID(); }

std::string TBaseDatabase::GetCaption() {
  TReadScope read(*this);
  // DoGetCaption runs under the read lock here, so an override must not start an update or wait
  // for the store.
  return fCustomCaption.empty() ? DoGetCaption() : fCustomCaption;
}

std::string TBaseDatabase::DoGetCaption() { return GetObjectClassDescription(); }

std::string TBaseDatabase::GetCustomCaption() { return GetLocked(fCustomCaption); }

void TBaseDatabase::SetCustomCaption(const std::string& iValue) {
  TUpdateScope update(*this);
  if (fCustomCaption == iValue) return;
  fCustomCaption = iValue;
  fChanged |= 1;
}

TRef<IStandardAttributeList> TBaseDatabase::GetStandardAttributes() { return fStandardAttributes; }

TRef<IStrings> TBaseDatabase::GetSubPlaylists() {
  TRef<IStrings> list(new TStringsAdapter());
  list->AddObject(Translate("Master Playlist"), 3600);
  return list;
}

TRef<IFileData> TBaseDatabase::GetFileData(const std::string&) { throw EMessage("Operation not supported"); }

// ---- The frame of the store's operations ------------------------------------------

TBaseDatabase::TOperationScope::TOperationScope(TBaseDatabase& iDatabase) : fDatabase(iDatabase) {
  // The destructor reads this flag again to choose what to release, so it must not change while a
  // scope exists.
  if (fDatabase.fOperationsApartFromLock)
    fDatabase.fOperationLock.lock();
  else
    fDatabase.BeginUpdate();
}

TBaseDatabase::TOperationScope::~TOperationScope() {
  if (fDatabase.fOperationsApartFromLock)
    fDatabase.fOperationLock.unlock();
  else
    fDatabase.EndUpdate();
}

TRef<IDatabaseSearchHandler> TBaseDatabase::SearchItems(const std::string& iSearchString,
                                                        TDatabaseSearchFields iFields,
                                                        const TRef<IPlaylist>& iResultPlaylist) {
  TOperationScope operation(*this);
  // Checked inside the scope. Under the write lock the state then holds until the hook returns;
  // with the separate operation lock the connection can still be lost or closed while the hook
  // runs, and the hook must cope with that.
  CheckConnected();
  return DoSearchItems(iSearchString, iFields, iResultPlaylist);
}

TRef<IPlaylistItem> TBaseDatabase::CreatePlaylistItem(const std::string& iID) {
  TOperationScope operation(*this);
  CheckConnected();
  return DoCreatePlaylistItem(iID);
}

void TBaseDatabase::SavePlaylistItem(const TRef<IPlaylistItem>& iItem) {
  TOperationScope operation(*this);
  CheckConnected();
  DoSavePlaylistItem(iItem);
}

TRef<IPlaylist> TBaseDatabase::GetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) {
  TOperationScope operation(*this);
  CheckConnected();
  return DoGetPlaylist(iSlot, iSubPlaylist);
}

TRef<IPlaylist> TBaseDatabase::GetCurrentPlaylist(int32_t iSubPlaylist) { return GetPlaylist(Now(), iSubPlaylist); }

TRef<IPlaylist> TBaseDatabase::GetNextPlaylist(int32_t iSubPlaylist) {
  // A TDateTime counts days, so 1.0 / 24 is one hour: at 14:20 the slot asked for is 15:20. The
  // 1.0 matters, as the integer division 1 / 24 gives 0.
  return GetPlaylist(Now() + 1.0 / 24, iSubPlaylist);
}

TRef<IPlaylist> TBaseDatabase::GetPlaylistByID(const std::string& iID) {
  TOperationScope operation(*this);
  CheckConnected();
  return DoGetPlaylistByID(iID);
}

void TBaseDatabase::ExecuteSQL(const std::string& iSQL) {
  TOperationScope operation(*this);
  CheckConnected();
  DoExecuteSQL(iSQL);
}

void TBaseDatabase::FillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                     const TDatabaseNodeData& iParentData) {
  TOperationScope operation(*this);
  CheckConnected();
  DoFillDatabaseTree(iTree, iParent, iParentData);
}

TRef<IPlaylistItem> TBaseDatabase::ReverseLookup(const std::string& iFilename) {
  TOperationScope operation(*this);
  // Unlike the other operations, a lookup answers null instead of raising, both when not connected
  // and when the hook fails. Callers can't tell either case from a file that was not found.
  if (GetState() != dsConnected) return {};
  try {
    return DoReverseLookup(iFilename);
  } catch (const std::exception&) {
    return {};
  }
}

TRef<IPlaylistItem> TBaseDatabase::DoCreatePlaylistItem(const std::string&) { throw EMessage("not implemented"); }

void TBaseDatabase::DoSavePlaylistItem(const TRef<IPlaylistItem>&) { throw EMessage("not implemented"); }

void TBaseDatabase::DoExecuteSQL(const std::string&) { throw EMessage("not implemented"); }

// A subclass without playlists of its own still answers with a newly created one, not null.
TRef<IPlaylist> TBaseDatabase::DoGetPlaylist(TDateTime, int32_t) { return CreatePlaylist(fInstance); }

TRef<IPlaylist> TBaseDatabase::DoGetPlaylistByID(const std::string&) { return CreatePlaylist(fInstance); }

TRef<IDatabaseSearchHandler> TBaseDatabase::DoSearchItems(const std::string&, TDatabaseSearchFields,
                                                          const TRef<IPlaylist>&) {
  // For a subclass that does not search: the result playlist stays untouched and the handler
  // reports that it is not active.
  return TRef<IDatabaseSearchHandler>(CreateObject<TSyncDatabaseSearchHandler>(fInstance).get());
}

// ---- Connecting -----------------------------------------------------------------------

void TBaseDatabase::DoActivate() {
  TConfigObject::DoActivate();
  if (fState != dsDisconnected) return;
  // Makes an attempt still running for an earlier activation stale, so that it can't set the state
  // of this one.
  ++fGeneration;
  fBackoff = DBConnectInterval;
  // Zero means due at once; a time left over from earlier failures would delay the first attempt.
  fNextAttempt = 0;
  fAnnounceConnecting = true;
  SetState(dsConnecting);
  // The log line and the attempt come from the connect thread, which is
  // woken now rather than at its next pass.
  WakeConnectThread();
}

void TBaseDatabase::DoDeactivate() {
  TConfigObject::DoDeactivate();
  if (fState == dsDisconnected) return;
  // Raised before the store is closed: an attempt still inside DoConnect finds the change when it
  // returns and closes what it opened. DoDisconnect can therefore run twice, or with nothing open,
  // and must tolerate both.
  ++fGeneration;
  DoDisconnect();
  SetState(dsDisconnected);
  NotifyObservers("DATABASE_DISCONNECTED");
}

void TBaseDatabase::ConnectAttempt(uint64_t iGeneration, bool iFromThread) {
  // Taken before any scope of the object, since it is held through the whole of DoConnect. Waiting
  // for it under the object's lock could deadlock with an attempt that needs that lock to finish.
  std::lock_guard connectGuard(fConnectLock);
  {
    TReadScope read(*this);
    // The wait for fConnectLock may have been long, so the activation is compared again. The
    // thread also gives up when another attempt, such as SetActiveSync's, has meanwhile connected
    // or ended the connecting state.
    if (fGeneration != iGeneration) return;
    if (iFromThread && fState != dsConnecting) return;
  }
  try {
    DoConnect();
  } catch (const EDBConnectRefused&) {
    // A refusal ends in dsDisconnected, which the connect thread does not retry. Other failures
    // pass through with the state unchanged, and the caller decides: the thread schedules a retry,
    // SetActiveSync disconnects.
    TUpdateScope update(*this);
    if (fGeneration == iGeneration) {
      DoDisconnect();
      SetState(dsDisconnected);
    }
    throw;
  }
  {
    TUpdateScope update(*this);
    // Compared in the same update that sets dsConnected, so no deactivation can slip in between.
    if (fGeneration != iGeneration) {
      // Deactivated while connecting: what DoConnect opened goes again.
      DoDisconnect();
      return;
    }
    fBackoff = DBConnectInterval;
    SetState(dsConnected);
    NotifyObservers("DATABASE_CONNECTED");
  }
  // Called after the update has ended, so the hook may take its time or use the store without
  // holding up readers of the state.
  DoConnected();
}

// Connects on the caller's thread and raises the failure to it instead of retrying. The database
// becomes active when the attempt succeeded and no deactivation came in between.
void TBaseDatabase::SetActiveSync() {
  uint64_t generation = 0;
  {
    TUpdateScope update(*this);
    // An active database is already looked after by the connect thread. The return does not prove
    // a connection: the state may still be dsConnecting.
    if (fActive && fEnabled) return;
    if (!fEnabled) throw EMessage(Translate("Cannot connect to database because connection is disabled."));
    generation = ++fGeneration;
    // Refuses the other operations while the attempt runs.
    SetState(dsConnecting);
  }
  try {
    ConnectAttempt(generation, false);
  } catch (const std::exception& e) {
    TUpdateScope update(*this);
    fErrorMessage = e.what();
    // With a newer generation the state belongs to someone else and is left alone; the error text
    // is kept and raised either way.
    if (fGeneration == generation) {
      DoDisconnect();
      SetState(dsDisconnected);
    }
    throw;
  }
  TUpdateScope update(*this);
  // Looked at again because the lock was free after the attempt: a deactivation or loss in that
  // gap must not be overwritten by fActive.
  if (fGeneration == generation && fState == dsConnected) fActive = true;
}

// Works on a snapshot of state and generation, because the store is tested and opened without the
// lock. Each later change to the shared state compares the generation first.
void TBaseDatabase::ConnectThreadPass(TThreadControl&) {
  TDatabaseState state;
  uint64_t generation;
  bool announce;
  {
    // An update rather than a read scope, since the announcement flag is cleared here; that way
    // one activation logs its line once.
    TUpdateScope update(*this);
    state = fState;
    generation = fGeneration;
    announce = fAnnounceConnecting;
    fAnnounceConnecting = false;
  }
  const std::string caption = GetCaption();
  if (announce) Log(lcInfo, FormatMessageText(Translate("Connecting to %s"), {caption}));
  if (state == dsConnected) {
    std::string failure;
    try {
      if (!DoIsConnectionAlive()) failure = "connection lost";
    } catch (const std::exception& e) {
      failure = e.what();
      // The text doubles as the failure flag, so an exception without a message needs a substitute
      // or the loss would go unnoticed.
      if (failure.empty()) failure = "connection lost";
    }
    if (!failure.empty()) {
      bool lost = false;
      {
        TUpdateScope update(*this);
        // The test ran without the lock; a database deactivated or reconnected meanwhile must not
        // be put back to dsConnecting.
        if (fGeneration == generation && fState == dsConnected) {
          SetState(dsConnecting);
          fBackoff = DBConnectInterval;
          fNextAttempt = 0;
          NotifyObservers("DATABASE_DISCONNECTED");
          lost = true;
        }
      }
      if (lost) {
        Log(lcError, FormatMessageText(Translate("Lost connection to %s: %s"), {caption, failure}));
        // Moves the local copy along too, so the reconnect below happens in this same pass.
        state = dsConnecting;
      }
    }
  }
  if (state == dsConnecting && GetTickCount64() >= GetLocked(fNextAttempt)) {
    try {
      ConnectAttempt(generation, true);
      // ConnectAttempt returns quietly when its activation is stale, so a normal return does not
      // mean connected; the state is asked.
      if (GetState() == dsConnected) {
        Log(lcInfo, FormatMessageText(Translate("Connected to %s"), {caption}));
        state = dsConnected;
      }
    } catch (const std::exception& e) {
      Log(lcError, FormatMessageText(Translate("Error connecting to %s: %s"), {caption, std::string(e.what())}));
      TUpdateScope update(*this);
      // The wait uses the present back-off, which is doubled afterwards: failures in a row wait
      // 5000, 10000, 20000, 40000 and then 60000 ms, as 80000 is capped. After a refusal the time
      // set here has no effect, because the state is no longer dsConnecting.
      fNextAttempt = GetTickCount64() + fBackoff;
      fBackoff = std::min(fBackoff * 2, DBConnectMaxBackoff);
      return;
    }
  }
  // Also reached in the pass that has just connected, so the first tick does not wait for the next
  // interval.
  if (state == dsConnected) DoConnectedTick();
}

void TBaseDatabase::ConnectThreadRun(TThreadControl& iControl) {
  while (!iControl.Terminated() && !IsDeleting()) {
    try {
      ConnectThreadPass(iControl);
    } catch (const std::exception& e) {
      // A hook that raised outside the connect steps; the thread goes on.
      Log(lcError, e.what());
    }
    uint32_t wait = DBConnectInterval;
    {
      TReadScope read(*this);
      const uint64_t now = GetTickCount64();
      // While connecting, the wait ends when the next attempt is due: 20000 ms ahead waits 20000,
      // an overdue one 0. The comparison comes before the subtraction because the ticks are
      // unsigned and would wrap. Other states use the plain interval.
      if (fState == dsConnecting)
        wait = fNextAttempt > now ? uint32_t(std::min<uint64_t>(fNextAttempt - now, DBConnectMaxBackoff)) : 0;
    }
    iControl.WaitForEvent(wait);
  }
}

// ---- Search handlers ---------------------------------------------------------------------

TDatabaseSearchHandler::TDatabaseSearchHandler(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iIDs,
                                               const TRef<IDatabase>& iDatabase,
                                               const TRef<IPlaylist>& iResultPlaylist)
    : TUpdateObject(iInstance), fResultPlaylist(iResultPlaylist), fDatabase(iDatabase), fIDs(iIDs) {}

// fIDs stays null here; Load takes its IDs from the finder whenever one is set.
TDatabaseSearchHandler::TDatabaseSearchHandler(const TRef<IInstanceData>& iInstance, TFinder iFinder,
                                               const TRef<IDatabase>& iDatabase,
                                               const TRef<IPlaylist>& iResultPlaylist)
    : TUpdateObject(iInstance), fResultPlaylist(iResultPlaylist), fDatabase(iDatabase), fFinder(std::move(iFinder)) {}

TDatabaseSearchHandler::~TDatabaseSearchHandler() { fAddThread.reset(); }

void TDatabaseSearchHandler::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  // Started after construction, because Load may run at once and uses the members and the
  // observers of the finished object.
  fAddThread = std::make_unique<TSimpleThread>(
      true, [this](TThreadControl& iControl) { Load(iControl); }, "SearchThread", tpLowest);
  fAddThread->Start();
}

void TDatabaseSearchHandler::BeforeDestruction() {
  // Releasing the handler cancels the search: no item arrives after this.
  if (fAddThread) {
    fAddThread->Terminate();
    // Blocks until Load returns. Termination is looked at between items and stretches, so a
    // running finder or read is waited for.
    fAddThread->WaitFor();
  }
  TUpdateObject::BeforeDestruction();
}

void TDatabaseSearchHandler::Load(TThreadControl& iControl) {
  std::string error;
  try {
    TRef<IStrings> ids = fFinder ? fFinder() : fIDs;
    TRef<IPlaylist> batch = CreateTemporaryPlaylist(fInstance);
    // A null list counts as no hits: nothing is appended, but SEARCH_DONE still goes out.
    const int32_t count = ids ? ids->GetCount() : 0;
    TRef<IDBItemReader> reader = Supports<IDBItemReader>(fDatabase);
    // The loop head has no step; first moves on by the length of the stretch at the end of the
    // body. With 250 hits and a reader the stretches are 10, 100, 100 and 40.
    for (int32_t first = 0; first < count && !iControl.Terminated();) {
      // A database that reads many items at once gets them a stretch at a
      // time: the first batch's worth, so the list fills at once, then
      // longer stretches (over a network, one round trip each).
      const int32_t length = std::min(count - first, first == 0 ? BatchSize : ReadAhead);
      std::vector<TRef<IPlaylistItem>> read;
      if (reader) {
        std::vector<std::string> stretch;
        stretch.reserve(size_t(length));
        for (int32_t i = first; i < first + length; ++i) stretch.push_back(ids->GetItem(i));
        try {
          read = reader->CreatePlaylistItems(stretch);
        } catch (const std::exception&) {
          // Built again one by one below: the items before a failing one
          // arrive in their batches and the failure is the single item's.
          read.clear();
        }
        // Items are matched to IDs by position, so an answer of another length is dropped and the
        // stretch is built singly.
        if (read.size() != size_t(length)) read.clear();
      }
      for (int32_t i = 0; i < length && !iControl.Terminated(); ++i) {
        batch->Add(TRef<IInterface>(read.empty() ? fDatabase->CreatePlaylistItem(ids->GetItem(first + i))
                                                 : read[size_t(i)]));
        // If item 25 can't be built, items 1 to 20 have arrived in two batches; 21 to 24 wait in
        // the unfinished batch and are dropped with the exception.
        if (batch->GetCount() >= BatchSize && !iControl.Terminated()) {
          fResultPlaylist->Append(TRef<IBaseList>(batch), true);
          batch->Clear();
        }
      }
      first += length;
    }
    // A cancelled search keeps what it built: its list may already serve
    // the next search.
    if (batch->GetCount() > 0 && !iControl.Terminated()) fResultPlaylist->Append(TRef<IBaseList>(batch), true);
  } catch (const std::exception& e) {
    const std::string id = fDatabase ? fDatabase->GetUniqueID() : std::string();
    error = e.what();
    Log(lcError, FormatMessageText(Translate("Error searching database %s: %s"), {id, error}));
  }
  // Cleared before the notice, so an observer that asks IsActive on SEARCH_DONE gets false. The
  // release pairs with the acquire there: a thread that reads false also sees the work done before
  // it.
  fActive.store(false, std::memory_order_release);
  if (error.empty())
    NotifyObserversWithData("SEARCH_DONE", {});
  else
    NotifyObserversWithData("SEARCH_DONE", {TVariant(error)});
}

}  // namespace tessaron
