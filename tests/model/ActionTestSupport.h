// Fixtures of the action, event list and serial action tests: an instance
// with the class registry (core actions and recording test actions), the
// system log, a configuration folder with the serial port manager, an
// asynchronous worker, and fakes of the remote controller and the engine.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/IniFileConfiguration.h"
#include "app/Logger.h"
#include "app/SerialPortManager.h"
#include "framework/BaseMessage.h"
#include "framework/PersistentList.h"
#include "framework/ThreadMessageQueue.h"
#include "interfaces/Actions.h"
#include "interfaces/Runnable.h"
#include "model/BaseAction.h"
#include "model/CoreActions.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"
#include "model/QXPPlaylistStorage.h"
#include "support/EngineStub.h"
#include "support/TestInstance.h"
#include "support/TestSupport.h"

namespace tessaron::test {

// What the recording actions did, from any thread.
struct TActionRecord {
  std::string Name;
  // The playlist as handed to DoExecute, not the action's own Playlist field.
  int32_t Playlist;
  int32_t TimeOffset;
  // The instance's time at the run, which is the fixed time if the test has set one.
  TDateTime Time;
};

// Collects records from the worker and the test thread under one lock and wakes those waiting for
// a certain number.
class TActionRecorder {
 public:
  // One object for the whole process, made on first use. Its records outlive a test, which is why
  // the fixture clears them in SetUp.
  static TActionRecorder& Get() {
    static TActionRecorder recorder;
    return recorder;
  }
  void Add(TActionRecord iRecord) {
    std::lock_guard g(fLock);
    fRecords.push_back(std::move(iRecord));
    fChanged.notify_all();
  }
  // Hands out a copy, so the caller can go through it without the lock while the worker still adds
  // records.
  std::vector<TActionRecord> Records() {
    std::lock_guard g(fLock);
    return fRecords;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    // Takes the lock only through Records. The mutex is not recursive, so locking it here as well
    // would hang.
    for (auto& r : Records()) names.push_back(r.Name);
    return names;
  }
  void Clear() {
    std::lock_guard g(fLock);
    fRecords.clear();
  }
  // Real time, generously.
  bool WaitFor(size_t iCount, int iSeconds = 20) {
    std::unique_lock g(fLock);
    // True at once if enough records are already there, so a run that finished before the call is
    // not missed. False means the time ran out; more records than asked for also count.
    return fChanged.wait_for(g, std::chrono::seconds(iSeconds), [&] { return fRecords.size() >= iCount; });
  }

 private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<TActionRecord> fRecords;
};

// Records its name; a name beginning with "fail" raises EMessage("boom") after recording.
class TRecordingAction : public TBaseAction {
  // Makes the name a stored field, so it is written to and read from the XML of a list as "Name".
  TESSARON_PERSISTENT_FIELDS(TRecordingAction, TBaseAction,
                             PersistentField(&TRecordingAction::fName, PersistentStringAttribute("Name", "")));

 public:
  TESSARON_CLASS_ATTRIBUTES(TRecordingAction, .ID = "TestRecord", .Description = "Test record");
  using TBaseAction::TBaseAction;

  // The log tests compare this text literally, as the list puts the caption into its error
  // messages.
  std::string GetCaption() override { return "Test record (" + GetLocked(fName) + ")"; }
  void SetName(const std::string& iValue) { WriteLocked(fName, iValue); }
  std::string GetName() { return GetLocked(fName); }

 protected:
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override {
    // Recorded before the check below, so a failing action also shows up in Names().
    TActionRecorder::Get().Add({fName, iPlaylist, iTimeOffset, fInstance->FakeNow()});
    // Searching backwards from position 0 can match only at the start: "failemergency4" fails,
    // "emergency3" does not.
    if (fName.rfind("fail", 0) == 0) throw EMessage("boom");
  }

 private:
  std::string fName;
};

// Differs from its base only by the emergency interface and its class ID. Recording, the stored
// name and the "fail" rule are inherited.
class TEmergencyRecordingAction : public TRecordingAction, public virtual IEmergencyAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TEmergencyRecordingAction, .ID = "TestEmergencyRecord",
                            .Description = "Test emergency record");
  using TRecordingAction::TRecordingAction;
};

// Stands for an encoder action of another module.
class TMicInputAction : public TRecordingAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TMicInputAction, .ID = "EncoderMicInputEnable", .Description = "Mic input");
  using TRecordingAction::TRecordingAction;
};

// Keeps the text commands it is handed.
class TFakeRemoteController : public TPersistentList, public virtual IRemoteController {
  TESSARON_PERSISTENT_LIST_GUIDS(IRemoteList, IRemote)

 public:
  using TPersistentList::TPersistentList;
  bool GetActive() override { return false; }
  void SetActive(bool) override {}
  TRef<IConfigValuesList> GetConfig() override { return {}; }
  void SetConfig(const TRef<IConfigValuesList>&) override {}
  TRef<IRemote> GetItem(int32_t) override { return {}; }
  void BeginPFL() override {}
  void EndPFL() override {}
  int32_t GetPFLCount() override { return 0; }
  // Only stores the text. The lock lets commands arrive from the asynchronous worker while a test
  // reads them.
  void ExecuteCommand(const std::string& iCommand) override {
    std::lock_guard g(fLock);
    fCommands.push_back(iCommand);
  }
  std::vector<std::string> Commands() {
    std::lock_guard g(fLock);
    return fCommands;
  }

 private:
  std::mutex fLock;
  std::vector<std::string> fCommands;
};

// Gives playlist numbers a range to be checked against. It has a count but no playback controls
// behind it: GetPlaybackControl returns a null reference for every number.
class TFakeEngine : public TEngineStub {
 public:
  explicit TFakeEngine(int32_t iCount) : fCount(iCount) {}
  int32_t GetPlaybackControlCount() override { return fCount; }
  TRef<IPlaybackControl> GetPlaybackControl(int32_t) override { return {}; }
  int32_t GetPlayerCount(int32_t) override { return 2; }
  int32_t GetCartPlayerCount() override { return 0; }
  void SetCartPlayerCount(int32_t) override {}

 private:
  int32_t fCount;
};

// The order of use is construction, Setup, the test, TearDown. The services made in Setup refer to
// this instance while it refers to them, so the members must be let go explicitly before the
// instance can be destroyed.
class TActionTestInstance : public TTestInstance {
 public:
  void EndOfTest() override {
    fLogger = nullptr;
    fRemoteController = nullptr;
    fSerialPorts = nullptr;
    fEngine = nullptr;
    fDatabases = nullptr;
    TTestInstance::EndOfTest();
  }
  // The folder is there before Setup opens the configuration in it.
  TActionTestInstance() { std::filesystem::create_directories(fRoot.Path() / "config"); }
  ~TActionTestInstance() override = default;

  // After construction: the services hand out references to the instance.
  void Setup() {
    TRef<IInstanceData> self(this);
    fConfig = MakeRef<TIniFileConfiguration>((fRoot.Path() / "config").string());
    // Must exist before the registrations below, which all write into it.
    fFactory = MakeRef<TFactory>(this);
    RegisterItemModelClasses(TRef<IFactory>(fFactory.get()));
    RegisterQXPPlaylistStorages(TRef<IFactory>(fFactory.get()));
    RegisterCoreActionClasses(TRef<IFactory>(fFactory.get()));
    // Registered under the same interface as the core actions, so that NewAction and the loading
    // of lists find the test classes by their IDs.
    for (auto adapter : {ClassOf<TRecordingAction>().CreateAdapter(), ClassOf<TEmergencyRecordingAction>().CreateAdapter(),
                         ClassOf<TMicInputAction>().CreateAdapter()})
      fFactory->RegisterClass(IAction::IID, adapter, 0);
    fLogger = TRef<ILogger>(CreateObject<TLogger>(self));
    fRemoteController = CreateObject<TFakeRemoteController>(self);
    fAsyncQueue = std::make_unique<TThreadMessageQueue>(self, "TActionTestInstance");
    // Runs the code that ExecuteAsync posted. Messages of another type are ignored, as is one
    // whose first value is not runnable.
    fAsyncQueue->SetOnMessage([](const TRef<IBaseMessage>& m) {
      if (m->GetMessageType() != "EXECUTE_ASYNC") return;
      if (TRef<IRunnable> code = Supports<IRunnable>(m->GetData(0).AsInterface())) code->Run();
    });
  }
  // Before the instance goes: the services hold it.
  void TearDown() {
    // The queue goes first, while the logger and factory that its runs may use are still there.
    // From then on ExecuteAsync only counts.
    fAsyncQueue.reset();
    fSerialPorts = nullptr;
    fRemoteController = nullptr;
    fLogger = nullptr;
    fFactory = nullptr;
    fConfig = nullptr;
    fEngine = nullptr;
  }

  // The serial port manager, made on first use (after the test wrote its configuration).
  void StartSerialPorts() { fSerialPorts = CreateSerialPortManager(TRef<IInstanceData>(this)); }

  TRef<IConfiguration> GetConfig() override { return fConfig; }
  TRef<IFactory> GetFactory() override { return TRef<IFactory>(fFactory.get()); }
  TRef<ILogger> GetLogger() override { return fLogger; }
  TRef<IRemoteController> GetRemoteController() override { return TRef<IRemoteController>(fRemoteController.get()); }
  TRef<ISerialPortManager> GetSerialPortManager() override { return fSerialPorts; }
  TRef<IEngine> GetEngine() override { return fEngine; }
  TRef<IDatabaseList> GetDatabases() override { return fDatabases; }
  // The station's time: fixed when a test set one, else the clock's.
  TDateTime FakeNow() override {
    // Read once into a local, so the test and the result use the same value even if another thread
    // changes it. Zero means that no time was fixed.
    double fixed = fFixedNow.load();
    return fixed != 0 ? fixed : TTestInstance::FakeNow();
  }
  void ExecuteAsync(const TRef<IRunnable>& iCode) override {
    // Counted before anything is posted and even without a queue, so a test can check that nothing
    // was handed over.
    ++fAsyncCalls;
    if (fAsyncQueue)
      GetMessageDispatcher()->PostMessage(fAsyncQueue->GetHandle(),
                                          NewMessage(0, "EXECUTE_ASYNC", {TVariant(iCode)}));
  }

  // The messages of the system log, in order.
  std::vector<std::string> LogMessages() {
    // Built anew from the logger's entries at each call. A test that wants only the new messages
    // compares the sizes before and after.
    std::vector<std::string> messages;
    TRef<ILogEntryList> entries = fLogger->GetEntries();
    for (int32_t i = 0; i < entries->GetCount(); ++i) messages.push_back(entries->GetItem(i)->GetMessage());
    return messages;
  }

  TTempDir fRoot;
  TRef<IConfiguration> fConfig;
  TRef<TFactory> fFactory;
  TRef<ILogger> fLogger;
  TRef<TFakeRemoteController> fRemoteController;
  TRef<ISerialPortManager> fSerialPorts;
  TRef<IEngine> fEngine;
  TRef<IDatabaseList> fDatabases;
  std::unique_ptr<TThreadMessageQueue> fAsyncQueue;
  std::atomic<int> fAsyncCalls{0};
  // Atomic because actions on the worker read the time through FakeNow while the test may set it.
  std::atomic<double> fFixedNow{0};
};

// An instance for one test, taken down at its end.
class TActionTest : public ::testing::Test {
 protected:
  // The instance is held by a reference before Setup runs, since Setup already hands out further
  // references to it.
  void SetUp() override {
    TActionRecorder::Get().Clear();
    fInstance = TRef<TActionTestInstance>(new TActionTestInstance());
    fInstance->Setup();
  }
  void TearDown() override {
    // Dropping the reference alone would not be enough: the services still hold the instance and
    // keep it alive.
    fInstance->TearDown();
    fInstance = nullptr;
  }
  TRef<IInstanceData> Instance() { return TRef<IInstanceData>(fInstance.get()); }
  // A new action of a registered class.
  template <class T = IAction>
  TRef<T> NewAction(const std::string& iClassID) {
    // Searches the registered action classes for the ID and returns the new object through the
    // interface asked for.
    for (auto& c : fInstance->fFactory->GetClasses(IAction::IID))
      if (c->GetClassID() == iClassID) return Supports<T>(c->CreateInstance(Instance()));
    // Marks the test as failed but does not end it; the caller gets a null reference.
    ADD_FAILURE() << "no class " << iClassID;
    return {};
  }
  TRef<IAction> Recording(const std::string& iName, bool iEmergency = false) {
    TRef<IAction> action = NewAction(iEmergency ? "TestEmergencyRecord" : "TestRecord");
    // The cast fits both classes, as the emergency one derives from TRecordingAction.
    dynamic_cast<TRecordingAction*>(action.get())->SetName(iName);
    return action;
  }

  TRef<TActionTestInstance> fInstance;
};

}  // namespace tessaron::test
