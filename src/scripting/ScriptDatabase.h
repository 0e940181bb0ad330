// A database whose behaviour is a script: connecting loads, compiles and
// runs the configured file; searches, items, playlists, the browser tree and
// saving call the script's procedures of those names.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "db/Database.h"
#include "interfaces/Scripting.h"

namespace tessaron {

class TTessaronScript;

class IScriptDatabase : public virtual IDatabase {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{20CF6B57-2C31-440D-8873-9D5CA94E7D3B}");
  virtual std::string GetFilename() = 0;
  virtual void SetFilename(const std::string& iValue) = 0;
};

class TScriptDatabase : public TBaseDatabase, public virtual IScriptDatabase {
  TESSARON_PERSISTENT_FIELDS(TScriptDatabase, TBaseDatabase,
                             PersistentField(&TScriptDatabase::fFilename, PersistentStringAttribute("Filename", "")));

 public:
  TESSARON_CLASS_ATTRIBUTES(TScriptDatabase, .ID = "Script", .Description = "Script");
  using TBaseDatabase::TBaseDatabase;

  std::string GetFilename() override;
  // A changed file name reconnects an active database with the new file.
  void SetFilename(const std::string& iValue) override;
  // "script:" and the file name as configured; every item handed out
  // carries it as its database.
  std::string GetUniqueID() override;
  // The script's GetCapabilities; none without it or without a script.
  TDatabaseCapabilities GetCapabilities() override;
  // Connects on the connect thread, off the caller's way (the playout's
  // start): waits at most "ConnectWait" ms for the connection and
  // raises when it failed or is not there yet (it goes on in the background).
  void SetActiveSync() override;

 protected:
  std::string DoGetCaption() override;
  // Loads, compiles and runs the file and calls Connect; each call of the
  // script runs under the time limit ("scripting", "ScriptDatabase",
  // "MaxCallDuration", ms).
  void DoConnect() override;
  void DoConnected() override;
  void DoDisconnect() override;
  bool DoIsConnectionAlive() override;
  void DoConnectedTick() override;
  TRef<IPlaylistItem> DoCreatePlaylistItem(const std::string& iID) override;
  void DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem) override;
  void DoExecuteSQL(const std::string& iSQL) override;
  TRef<IPlaylist> DoGetPlaylist(TDateTime iSlot, int32_t iSubPlaylist) override;
  TRef<IPlaylist> DoGetPlaylistByID(const std::string& iID) override;
  TRef<IDatabaseSearchHandler> DoSearchItems(const std::string& iSearchString, TDatabaseSearchFields iFields,
                                             const TRef<IPlaylist>& iResultPlaylist) override;
  void DoFillDatabaseTree(const TRef<IDatabaseTree>& iTree, uint32_t iParent,
                          const TDatabaseNodeData& iParentData) override;
  TRef<IPlaylistItem> DoReverseLookup(const std::string& iFilename) override;

 private:
  TRef<TTessaronScript> Script();
  // The script's routine of that name (any case) called with the values:
  // false when there is no script or no such routine (with iRequired, an
  // exception instead); the result in oResult.
  bool CallScript(const std::string& iName, const TVariantArray& iArguments, bool iRequired, TVariant* oResult = nullptr);
  TRef<IPlaylistItem> Stamped(const TRef<IPlaylistItem>& iItem);
  TRef<IPlaylist> StampedPlaylist(const std::string& iProcedure, const TVariantArray& iArguments);

  std::string fFilename;
  std::mutex fScriptLock;
  TRef<TTessaronScript> fScript;  // under fScriptLock
  // The connect attempts made and the error of the last one that failed,
  // for SetActiveSync (under fScriptLock).
  std::condition_variable fConnectOutcome;
  uint64_t fConnectAttempts = 0;
  std::string fConnectError;
  // The time limit of a call (ms).
  std::atomic<int32_t> fCallLimit{0};
};

// The longest a script's call may run by default, in ms.
constexpr int32_t DefaultScriptDatabaseCallDuration = 10000;
// How long SetActiveSync waits for a script database's connection by
// default ("scripting", "ScriptDatabase", "ConnectWait", ms).
constexpr uint32_t ScriptDatabaseConnectWait = 2000;

}  // namespace tessaron
