// The own database connection under test: an instance with the item
// classes, a logger and standard attributes; music libraries as real SQLite
// files (".qxdb") or databases on the loopback PostgreSQL server; a
// connection class for a server database; a collector of the messages a
// database sends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/Logger.h"
#include "app/StandardAttributes.h"
#include "db/DBRoutesTestSupport.h"
#include "db/DBSchema.h"
#include "db/LocalDatabaseFile.h"
#include "db/OwnDatabase.h"
#include "framework/MessageQueue.h"
#include "framework/PersistentStorage.h"
#include "framework/SQLConnection.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Logger.h"
#include "model/Playlist.h"
#include "model/QXPPlaylistStorage.h"
#include "support/TestInstance.h"
#include "support/TestSupport.h"

namespace tessaron::test {

// The nodes a database fills into a tree, in order: what the database
// browser would show below the parent.
class TDatabaseTreeRecorder : public TInterfacedObject, public IDatabaseTree {
 public:
  uint32_t AddNode(uint32_t, const TDatabaseNodeData& iData) override {
    fNodes.push_back(iData);
    return uint32_t(fNodes.size());
  }
  TDatabaseNodeData GetDataOfNode(uint32_t iNode) override { return fNodes.at(iNode - 1); }
  std::string GetCaptionOfNode(uint32_t iNode) override { return fNodes.at(iNode - 1).Caption; }
  std::vector<TDatabaseNodeData> fNodes;
};

// The nodes iDatabase fills below iParent.
template <class TDatabase>
std::vector<TDatabaseNodeData> FilledTreeNodes(TDatabase& iDatabase, const TDatabaseNodeData& iParent) {
  TRef<TDatabaseTreeRecorder> tree(new TDatabaseTreeRecorder());
  iDatabase.FillDatabaseTree(TRef<IDatabaseTree>(tree), 0, iParent);
  return tree->fNodes;
}

// A result playlist that notes how many entries each append brought.
class TBatchNotingPlaylist : public TPlaylist {
 public:
  using TPlaylist::TPlaylist;
  void Append(const TRef<IBaseList>& iValue, bool iWithMetadata) override {
    {
      std::lock_guard guard(fBatchLock);
      fBatches.push_back(iValue->GetCount());
    }
    TPlaylist::Append(iValue, iWithMetadata);
  }
  std::vector<int32_t> Batches() {
    std::lock_guard guard(fBatchLock);
    return fBatches;
  }

 private:
  std::mutex fBatchLock;
  std::vector<int32_t> fBatches;
};

// The instance of the connection tests: items, a logger (the play log's
// source and the system log), a name, on air, standard attributes.
class TOwnDBTestInstance : public TRegionTestInstance {
 public:
  void EndOfTest() override {
    fLogger = nullptr;
    fAttributes = nullptr;
    TRegionTestInstance::EndOfTest();
  }
  void Setup() {
    TRef<TFactory> factory = MakeRef<TFactory>(this);
    SetFactory(TRef<IFactory>(factory));
    RegisterItemModelClasses(TRef<IFactory>(factory));
    RegisterDBTemplateClasses(TRef<IFactory>(factory));
    RegisterQXPPlaylistStorages(TRef<IFactory>(factory));
    fLogger = TRef<ILogger>(CreateObject<TLogger>(TRef<IInstanceData>(this)).get());
    fAttributes = TRef<IStandardAttributeList>(CreateObject<TStandardAttributeList>(TRef<IInstanceData>(this)).get());
  }
  // The last reference to a connection may go on another thread (a message
  // handler's), which asks for the logger while it is taken apart: the
  // instance's services are read and cleared under a lock, as the program's
  // instance does; each is released outside it.
  void TearDown() {
    TRef<ILogger> logger;
    TRef<IStandardAttributeList> attributes;
    {
      std::lock_guard guard(fServicesLock);
      logger = std::exchange(fLogger, nullptr);
      attributes = std::exchange(fAttributes, nullptr);
    }
    logger = nullptr;
    attributes = nullptr;
    SetFactory(nullptr);
  }
  TRef<ILogger> GetLogger() override {
    std::lock_guard guard(fServicesLock);
    return fLogger;
  }
  std::string GetName() override { return "Studio A"; }
  bool GetOnAir() override { return true; }
  TRunMode GetRunMode() override { return fRunMode; }
  std::string GetRootFolder() override { return fRootFolder.empty() ? IInstanceData::GetRootFolder() : fRootFolder; }
  TRef<IStandardAttributeList> GetStandardAttributes() override {
    std::lock_guard guard(fServicesLock);
    return fAttributes;
  }
  TGlobalOptions GetOptions() override { return fOptions; }
  void SetOptions(TGlobalOptions iValue) override { fOptions = iValue; }

  // The system log's lines so far, oldest first.
  std::vector<std::string> SystemLog() {
    std::vector<std::string> lines;
    TRef<ILogEntryList> entries = fLogger->GetEntries();
    for (int32_t i = 0; i < entries->GetCount(); ++i) lines.push_back(entries->GetItem(i)->GetMessage());
    return lines;
  }
  bool Logged(const std::string& iText) {
    std::vector<std::string> lines = SystemLog();
    return std::find(lines.begin(), lines.end(), iText) != lines.end();
  }
  // Logged, waiting (real time, bounded) for a line the connect thread
  // writes after the message that the test waited for.
  bool WaitLogged(const std::string& iText) {
    for (int i = 0; i < 1000 && !Logged(iText); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Logged(iText);
  }

  // Set on the test's thread in Setup and cleared in TearDown; other
  // threads read them through GetLogger and GetStandardAttributes.
  std::mutex fServicesLock;
  TRef<ILogger> fLogger;
  TRef<IStandardAttributeList> fAttributes;
  TRunMode fRunMode = rmUnknown;
  std::string fRootFolder;  // ends with "/"
  std::atomic<TGlobalOptions> fOptions{DefaultGlobalOptions};
};

// Keeps the messages an observable sends (served by the dispatch thread).
class TDBMessageCollector {
 public:
  TDBMessageCollector(const TRef<IInstanceData>& iInstance, const TRef<IObservable>& iObserved)
      : fQueue(std::make_unique<TDefaultMessageQueue>(iInstance, "TDBMessageCollector")), fObserved(iObserved) {
    fQueue->SetOnMessage([this](const TRef<IBaseMessage>& m) { fLog.Add(m); });
    fObserved->AddObserver(fQueue->GetHandle());
  }
  ~TDBMessageCollector() {
    fObserved->RemoveObserver(fQueue->GetHandle());
    fQueue.reset();
  }
  // The types received, leaving out "DATABASE_CHANGE".
  std::vector<std::string> Types() {
    std::vector<std::string> result;
    for (const std::string& t : fLog.Types())
      if (t != "DATABASE_CHANGE") result.push_back(t);
    return result;
  }
  std::vector<TRef<IBaseMessage>> Messages() { return fLog.Messages(); }
  size_t CountOf(const std::string& iType) {
    std::vector<std::string> types = fLog.Types();
    return size_t(std::count(types.begin(), types.end(), iType));
  }
  // Waits (real time, generously) until iCount messages of the type came.
  bool WaitFor(const std::string& iType, size_t iCount = 1, int iSeconds = 30) {
    return WaitUntil([&] { return CountOf(iType) >= iCount; }, iSeconds);
  }

  // Polls a condition that another thread makes true (real time, bounded).
  template <class F>
  static bool WaitUntil(F&& iCondition, int iSeconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(iSeconds);
    while (!iCondition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  TMessageLog fLog;
  std::unique_ptr<TMessageQueue> fQueue;
  TRef<IObservable> fObserved;
};

// The own database on a database of the loopback server, reached through a
// connection definition the test gives.
class TTestServerConnection : public TBaseDBConnection {
 public:
  TESSARON_CLASS_ATTRIBUTES(TTestServerConnection, .ID = "TestServerConnection");
  using TBaseDBConnection::TBaseDBConnection;
  TDBCapabilities GetDBCapabilities() override { return {dbcLoginCredentials}; }
  TRef<IDBBackend> CreateBackend(const std::string&, const std::string&) override {
    return TRef<IDBBackend>(CreateSQLDBBackend(fInstance, CreateSQLConnection(fDefinition), {}).get());
  }
  std::string fDefinition;
};

// A library file at schema version 20 (or iSchemaVersion) with one
// storage, "Music" at /srv/music/; answers its database ID.
inline std::string CreateLibraryFile(const std::string& iFilename, int iSchemaVersion = 20) {
  TRef<ISQLConnection> connection = TDBConnectionLite::CreateConnection(iFilename, "FULL");
  const std::string id = CreateDatabaseSchema(*connection, TSQLDialect::SQLite);
  {
    TRef<TTestInstance> instance = NewTestInstance();
    TRef<TSQLDBBackend> backend = CreateSQLDBBackend(TRef<IInstanceData>(instance), connection, {});
    backend->ProcessRequest("POST", "/storages/", "1", ulAdmin, nullptr,
                            PersistentStorageFromJSON(R"({"Name":"Music","DefaultLocation":"/srv/music"})"), nullptr);
  }
  if (iSchemaVersion != 20)
    connection->PrepareStatement("UPDATE config SET value='" + std::to_string(iSchemaVersion) +
                                 "' WHERE name='schemaversion'")
        ->ExecuteUpdatePrepared();
  return id;
}

}  // namespace tessaron::test
