// The base of every item source the browsers, the database windows and the
// playout use: one connection state kept by a background connect thread,
// one caption, one message vocabulary and one frame for every operation.
//
// - States: dsDisconnected (not working), dsConnecting (the connect thread
//   tries), dsConnected.  Each change sends "DATABASE_CHANGE" with cdDBState
//   when the update that made it ends; "DATABASE_CONNECTED" and
//   "DATABASE_DISCONNECTED" tell the observers of every connect and loss.
// - Operations that need the store (SearchItems, CreatePlaylistItem,
//   SavePlaylistItem, GetPlaylist, GetPlaylistByID, ExecuteSQL,
//   FillDatabaseTree) run one at a time (under the write lock, or an
//   operation lock of their own, see TOperationScope), refuse at once with
//   "Not connected." unless connected, and call the subclass's hook.
// - Connect attempts (DoConnect) run WITHOUT the database's lock while the
//   state says dsConnecting, so a store that hangs or went away never holds
//   up the callers of the other operations: they are refused at once.
//   Attempts are serialised among themselves.
// - A failed attempt is retried with back-off: 5 s, then twice as long each
//   time up to one minute; a lost connection is retried at once in the pass
//   that noticed the loss.  A failure raised as EDBConnectRefused (the wrong
//   database, station or schema) ends in dsDisconnected and is not retried
//   until the database is activated again.
// - The connect thread waits on the program's clock, so tests step it with
//   the virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/ConfigObject.h"
#include "framework/SimpleThread.h"
#include "framework/UpdateObject.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Exceptions.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

class IPlaylist;

// A connect failure that no retry can mend: the store is not the one the
// database was configured for (database ID, station, schema version).
TESSARON_DECLARE_EXCEPTION(EDBConnectRefused, EMessage);

// The connect thread's waits: the pass interval and the longest back-off.
constexpr uint32_t DBConnectInterval = 5000;
constexpr uint32_t DBConnectMaxBackoff = 60000;

class TBaseDatabase : public TConfigObject, public virtual IDatabase {
 public:
  TESSARON_CLASS_ATTRIBUTES(TBaseDatabase, .ID = "TBaseDatabase", .Description = "Database");
  explicit TBaseDatabase(const TRef<IInstanceData>& iInstance);
  ~TBaseDatabase() override;

  static std::string GetClassTypeDescription(const TInstanceObjectClass& iClass);

  // IDatabase
  void SetActiveSync() override;
  TDatabaseState GetState() override;
  std::string GetErrorMessage() override;
  std::string GetID() override;
  std::string GetCaption() override;
  TRef<IDatabaseSearchHandler> SearchItems(const std::string& iSearchString, TDatabaseSearchFields iFields,
                                           const TRef<IPlaylist>& iResultPlaylist) override;
  TRef<IPlaylistItem> CreatePlaylistItem(const std::string& iID) override;
  void SavePlaylistItem(const TRef<IPlaylistItem>& iItem) override;
  TRef<IPlaylist> GetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) override;
  TRef<IPlaylist> GetCurrentPlaylist(int32_t iSubPlaylist) override;
  TRef<IPlaylist> GetNextPlaylist(int32_t iSubPlaylist) override;
  TRef<IPlaylist> GetPlaylistByID(const std::string& iID) override;
  void ExecuteSQL(const std::string& iSQL) override;
  TDatabaseCapabilities GetCapabilities() override { return {}; }
  void FillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                        const TDatabaseNodeData& iParentData) override;
  std::string GetCustomCaption() override;
  TRef<IPlaylistItem> ReverseLookup(const std::string& iFilename) override;
  TRef<IStrings> GetSubPlaylists() override;
  TRef<IStandardAttributeList> GetStandardAttributes() override;
  void SetCustomCaption(const std::string& iValue) override;
  TRef<IFileData> GetFileData(const std::string& iDBUrl) override;

  // Wakes the connect thread for a pass now (a request saw its store fail).
  void WakeConnectThread();

 protected:
  void AfterConstruction() override;
  void BeforeDestruction() override;
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  void DoActivate() override;
  void DoDeactivate() override;
  std::string DoGetCaption() override;

  // Whether the store still answers; runs on the connect thread without the
  // database's lock.
  virtual bool DoIsConnectionAlive() { return true; }
  // Opens the store; runs without the database's lock while the state is
  // dsConnecting (connect thread) or on SetActiveSync's thread.  What it
  // changes in the object it changes inside an update of its own.  Raises
  // EDBConnectRefused for failures no retry mends.
  virtual void DoConnect() = 0;
  // Closes the store; under the write lock.
  virtual void DoDisconnect() = 0;
  virtual TRef<IPlaylistItem> DoCreatePlaylistItem(const std::string& iID);
  virtual void DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem);
  virtual void DoExecuteSQL(const std::string& iSQL);
  virtual TRef<IPlaylist> DoGetPlaylist(TDateTime iSlot, int32_t iSubPlaylist);
  virtual TRef<IPlaylist> DoGetPlaylistByID(const std::string& iID);
  virtual TRef<IDatabaseSearchHandler> DoSearchItems(const std::string& iSearchString, TDatabaseSearchFields iFields,
                                                     const TRef<IPlaylist>& iResultPlaylist);
  virtual void DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                                  const TDatabaseNodeData& iParentData) {}
  virtual TRef<IPlaylistItem> DoReverseLookup(const std::string& iFilename) { return {}; }
  // Once per pass of the connect thread while connected, without the lock.
  virtual void DoConnectedTick() {}
  // After each connect that made the state dsConnected, without the lock.
  virtual void DoConnected() {}
  // A connect a caller runs itself (a login) holds this for its whole
  // attempt, so it never overlaps an attempt of the connect thread.
  [[nodiscard]] std::unique_lock<std::mutex> SerialiseConnect() { return std::unique_lock(fConnectLock); }

  // The frame of one operation of the store.  Most databases run their
  // operations under their write lock.  One whose store may hang (a
  // database server) sets fOperationsApartFromLock in its constructor: its
  // operations are then serialised by an operation lock of their own, taken
  // before the object's lock and never under it, and read the fields they
  // need under short scopes of the object's lock, so that the state, the
  // caption and the settings can always be read while a request waits.
  class TOperationScope {
   public:
    explicit TOperationScope(TBaseDatabase& iDatabase);
    ~TOperationScope();
    TOperationScope(const TOperationScope&) = delete;
    TOperationScope& operator=(const TOperationScope&) = delete;

   private:
    TBaseDatabase& fDatabase;
  };
  bool fOperationsApartFromLock = false;

  // "Not connected." unless dsConnected.
  void CheckConnected();
  // Sets the state and replaces the pending change bits by cdDBState
  // (inside an update).
  void SetState(TDatabaseState iState);

  std::string fCustomCaption;
  std::string fErrorMessage;
  TDatabaseState fState = dsDisconnected;
  TRef<IStandardAttributeList> fStandardAttributes;

 private:
  // One connect attempt, serialised with the others.  iGeneration is the
  // activation it belongs to: a result that arrives after a deactivation is
  // thrown away.  Raises what DoConnect raised.
  void ConnectAttempt(uint64_t iGeneration, bool iFromThread);
  void ConnectThreadPass(TThreadControl& iControl);
  void ConnectThreadRun(TThreadControl& iControl);

  std::unique_ptr<TSimpleThread> fConnectThread;
  std::mutex fConnectLock;  // taken before the object's lock, never under it
  std::recursive_mutex fOperationLock;  // the same (see TOperationScope)
  // Guarded by the write lock.
  uint64_t fGeneration = 0;
  uint32_t fBackoff = DBConnectInterval;
  // The tick of the next connect attempt (0: at once); a pass woken earlier
  // attempts nothing.
  uint64_t fNextAttempt = 0;
  bool fAnnounceConnecting = false;
};

// A search that loads its items on a thread of the lowest priority and
// appends them to the result playlist in batches of ten.  A database that
// reads many items at once (IDBItemReader) is asked for them a stretch at a
// time; a stretch that fails is built again one by one, so the batches
// before a failing item arrive and the error is that item's.  Released
// while loading, it stops after the current item or stretch.
// Made with a finder instead of the IDs, the thread first runs the finder
// (the search itself), so that a search with many hits never holds up the
// thread that started it.  A failed search is logged and its SEARCH_DONE
// carries the error's text as its first data value.
class TDatabaseSearchHandler : public TUpdateObject, public virtual IDatabaseSearchHandler {
 public:
  // Items per append to the result playlist.
  static constexpr int32_t BatchSize = 10;
  // Items per read after the first batch, from a database that reads many
  // at once (IDBItemReader).
  static constexpr int32_t ReadAhead = 100;
  using TFinder = std::function<TRef<IStrings>()>;

  TDatabaseSearchHandler(const TRef<IInstanceData>& iInstance, const TRef<IStrings>& iIDs,
                         const TRef<IDatabase>& iDatabase, const TRef<IPlaylist>& iResultPlaylist);
  TDatabaseSearchHandler(const TRef<IInstanceData>& iInstance, TFinder iFinder, const TRef<IDatabase>& iDatabase,
                         const TRef<IPlaylist>& iResultPlaylist);
  ~TDatabaseSearchHandler() override;

  bool IsActive() override { return fActive.load(std::memory_order_acquire); }

 protected:
  void AfterConstruction() override;
  void BeforeDestruction() override;

 private:
  void Load(TThreadControl& iControl);

  TRef<IPlaylist> fResultPlaylist;
  TRef<IDatabase> fDatabase;
  TRef<IStrings> fIDs;
  TFinder fFinder;
  std::unique_ptr<TSimpleThread> fAddThread;
  std::atomic<bool> fActive{true};
};

// The handler of a search that filled its playlist before returning: never
// active, sends nothing.
class TSyncDatabaseSearchHandler : public TUpdateObject, public virtual IDatabaseSearchHandler {
 public:
  using TUpdateObject::TUpdateObject;
  bool IsActive() override { return false; }
};

}  // namespace tessaron
