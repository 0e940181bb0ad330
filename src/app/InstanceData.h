// TInstanceData: the application instance's base class.  It owns the
// program-wide services, creating them in a fixed order, and keeps the
// station's global state: options, features, fade and end-monitor
// durations, the time correction, the on-air state, the pre-listen counters
// and a table of runtime data, each change announced to the observers of the
// instance.  It runs asynchronous jobs one after another on a worker thread
// of its own, and answers the text commands "ON AIR", "OFF AIR",
// "ON/OFF AIR" and "SYSTEMLOG ...".
//
// Services of higher layers, or of parts built elsewhere, reach the instance
// through TInstanceServiceCreators: each is made by its creator at its place
// in the order; a service without a creator stays none.  The program wires
// the creators at start (the class registry comes from the item model).
//
// Two-phase construction: the constructor only stores its arguments; Create
// (from the concrete class's New) runs the construction steps, which call the
// virtual CreateConfiguration and hand the instance to the services it makes.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/Mutex.h"
#include "framework/ServiceRegistry.h"
#include "framework/StringList.h"
#include "interfaces/AudioDevices.h"
#include "interfaces/CommonEnums.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Configuration.h"
#include "interfaces/Engine.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/Logger.h"
#include "interfaces/Messages.h"
#include "interfaces/Modules.h"
#include "interfaces/Objects.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/Runnable.h"
#include "interfaces/Strings.h"

namespace tessaron {

class TMessageDispatcher;
class TMessageQueue;
class TObserveAdapter;

struct TInstanceServiceCreators {
  template <class T>
  using TCreator = std::function<TRef<T>(const TRef<IInstanceData>& iInstance)>;

  TCreator<ISerialPortManager> SerialPortManager;
  // The class registry; made after the options are read.
  TCreator<IFactory> Factory;
  TCreator<IClientList> ClientList;
  TCreator<IModuleList> ModuleList;
  TCreator<IRemoteController> RemoteController;
  TCreator<IDatabaseList> DatabaseList;
  TCreator<IFileManager> FileManager;
  TCreator<IRecycleBinPlaylist> RecycleBin;
  TCreator<IStandardAttributeList> StandardAttributes;
  // The device lists; without a creator each is an empty list of its kind.
  TCreator<IPlaybackDeviceList> PlaybackDevices;
  TCreator<IRecordDeviceList> RecordDevices;
  // Creates the modules and hands each to AddModule, in the fixed order.
  std::function<void(const TRef<IInstanceData>& iInstance)> CreateModules;
  // Loads the standard action list of that kind from the configuration
  // folder and starts it on the instance's worker (on-air, off-air, PFL).
  std::function<void(const TRef<IInstanceData>& iInstance, TStandardActionList iList)> RunStandardActionList;
  // Loads the standard attributes at Initialize.
  std::function<void(const TRef<IInstanceData>& iInstance)> LoadStandardAttributes;
  // Makes an item from a file (the item model); without it the repository
  // items are none.
  std::function<TRef<IPlaylistItem>(const TRef<IInstanceData>& iInstance, const std::string& iFilename,
                                    TFileImportTasks iTasks)>
      ItemFromFile;
  // Selects the translation catalogue of the configured interface language
  // ("gui"/"General"/"Locale"); called only when one is configured.
  std::function<void(const std::string& iLanguage)> ApplyInterfaceLanguage;
  // Register services of higher layers with the instance by interface ID
  // (RegisterServiceOf); run first among the services, before the system log.
  std::vector<std::function<void(const TRef<IInstanceData>& iInstance)>> RegisterServices;
};

class TInstanceData : public TInterfacedObject,
                      public virtual IInstanceData,
                      public virtual IEngineInfo,
                      public virtual IObservable {
 public:
  // IInstanceData
  std::string GetProductName() override;
  void GetProductVersion(int32_t& oMajor, int32_t& oMinor, int32_t& oRelease, int32_t& oBuild,
                         std::string& oBetaname) override;
  std::string GetName() override;
  void SetName(const std::string& iValue) override;
  std::string GetDescription() override;
  void SetDescription(const std::string& iValue) override;
  std::string GetRootFolder() override { return fRootFolder; }
  TRef<IConfiguration> GetConfig() override;
  TRef<IFactory> GetFactory() override;
  std::string GetQMDFolder() override;
  TGlobalOptions GetOptions() override;
  void SetOptions(TGlobalOptions iValue) override;
  TRef<IPlaylistItem> GetRepositoryItem(TRepositoryItem iItem) override;
  TRef<IStrings> GetSupportedFileExtensions() override;
  // Extensions that take long to find (the formats a library decodes, which
  // takes loading it): iFind runs on a worker of its own, and the list waits
  // for its extensions (up to PendingExtensionsWaitMs) when it is next read.
  void AddSupportedFileExtensionsLater(std::function<std::vector<std::string>()> iFind);
  static constexpr int PendingExtensionsWaitMs = 10000;
  TRef<ISerialPortManager> GetSerialPortManager() override;
  TRef<IClientList> GetClients() override;
  TRef<IModuleList> GetModules() override;
  TRef<IRemoteController> GetRemoteController() override;
  TRef<IDatabaseList> GetDatabases() override;
  TRef<IFileManager> GetFileManager() override;
  TRef<IStrings> GetRegions() override;
  TTessaronFeatures GetFeatures() override;
  TRef<IRecycleBinPlaylist> GetRecycleBin() override;
  TRef<IStandardAttributeList> GetStandardAttributes() override;
  std::string GetRuntimeData(const std::string& iKey) override;
  void SetRuntimeData(const std::string& iKey, const std::string& iValue) override;
  TDateTime GetTimeCorrection() override;
  void SetTimeCorrection(TDateTime iValue) override;
  TDateTime FakeNow() override;
  TRef<IEngine> GetEngine() override;
  TRef<IEngineInfo> GetEngineInfo() override;
  TRef<IStrings> GetCommandList() override;
  TRef<IPlaybackDeviceList> GetPlaybackDevices() override;
  TRef<IAudioDeviceConfig> GetDeviceConfig() override;
  TRef<IRecordDeviceList> GetRecordDevices() override;
  TRef<ILogger> GetLogger() override;
  TRef<IMessageDispatcher> GetMessageDispatcher() override;
  bool GetOnAir() override;
  void SetOnAir(bool iValue) override;
  void AddModule(const TRef<IModule>& iModule) override;
  void Initialize() override;
  void Finalize() override;
  void Startup() override;
  void Shutdown() override;
  TRunMode GetRunMode() override { return fRunMode; }
  TTimeValue GetDefaultFadeDuration() override;
  void SetDefaultFadeDuration(TTimeValue iValue) override;
  TTimeValue GetEndMonDuration() override;
  void SetEndMonDuration(TTimeValue iValue) override;
  int32_t IncPFLCount() override;
  int32_t DecPFLCount() override;
  int32_t IncExtPFLCount() override;
  int32_t DecExtPFLCount() override;
  void ExecuteAsync(const TRef<IRunnable>& iCode) override;
  TRef<IInterface> GetService(const TGUID& iIID) override;
  void RegisterService(const TGUID& iIID, const TRef<IInterface>& iService) override;

  // IEngineInfo: the counts from the configuration.
  int32_t GetPlaybackControlCount() override;
  int32_t GetPlayerCount(int32_t iPlaybackControl) override;
  int32_t GetCartPlayerCount() override;
  void SetCartPlayerCount(int32_t iValue) override {}

  // IObservable, by the observe adapter.
  void AddObserver(TMessageHandle iHandle) override;
  void RemoveObserver(TMessageHandle iHandle) override;
  TObjectID GetObjectID() override;

  // The handle of the instance's own queue (0 once finalised).
  TMessageHandle GetMessageHandle();

 protected:
  // Waits for the extensions still being found and adds them to the list.
  void TakePendingExtensions();
  void TakePendingExtensionsLocked(std::string& oError);

  TInstanceData(std::string iRootFolder, TRunMode iRunMode, TInstanceServiceCreators iCreators);
  ~TInstanceData() override;

  // The construction steps (the virtual constructor of the design).
  void Create();

  virtual void CreateMessageQueue();
  // On the dispatch thread: the "EXECUTE" messages of the remote controller.
  virtual void HandleMessage(const TRef<IBaseMessage>& iMessage);
  // On the worker thread: "EXECUTE_ASYNC" runs its job.
  virtual void HandleAsyncMessage(const TRef<IBaseMessage>& iMessage);
  virtual void CreateConfiguration() = 0;
  virtual void CreateModules();
  // Ends the configuration's write-behind thread (its reports reach this
  // instance), before the final write and before the instance goes.
  void StopConfigWriteBehind();

  // Sends iMessageType (with iData) to the observers of the instance.
  void Broadcast(const std::string& iMessageType, TVariantArray iData = {});
  void RunStandardActionList(TStandardActionList iList);
  void Log(TLogCategory iCategory, const std::string& iMessage);

  std::unique_ptr<TMessageQueue> fMessageQueue;
  std::unique_ptr<TMessageQueue> fAsyncExecutionMessageQueue;
  // Guards the fields; the instance never calls another object while it
  // holds it (take what is needed under it, call after it).
  TRef<TMutex> fMutex;
  // Keeps an on-air or PFL change together with its announcement.
  std::recursive_mutex fAnnounceMutex;
  std::string fName;
  std::string fDescription;
  const std::string fRootFolder;
  TRef<IFactory> fFactory;
  TRef<IConfiguration> fConfig;
  TStringList fSupportedFileExtensions;
  // Extensions still being found.  Taken under fPendingExtensionsLock, which
  // is held while they are waited for (fMutex only after them): a second
  // reader waits until they are in.
  struct TPendingExtensions {
    std::shared_ptr<std::promise<std::vector<std::string>>> Found;
    std::future<std::vector<std::string>> Ready;
  };
  std::vector<TPendingExtensions> fPendingExtensions;
  std::mutex fPendingExtensionsLock;
  TGlobalOptions fOptions = DefaultGlobalOptions;
  std::string fQMDFolder;
  TTimeValue fDefaultFadeDuration = 5.0;
  TTimeValue fEndMonDuration = 10.0;
  const TRunMode fRunMode;
  bool fOnAir = false;
  TRef<IClientList> fClients;
  TRef<IModuleList> fModules;
  TRef<IRemoteController> fRemoteController;
  TRef<IDatabaseList> fDatabases;
  TRef<IFileManager> fFileManager;
  TStringList fRegions;
  TTessaronFeatures fFeatures = DefaultTessaronFeatures;
  TDateTime fTimeCorrection = 0;
  std::mutex fTimeCorrectionMutex;
  TRef<IRecycleBinPlaylist> fRecycleBin;
  TRef<IStandardAttributeList> fStandardAttributes;
  TRef<IAudioDeviceConfig> fDeviceConfig;
  TRef<ILogger> fLogger;
  std::unique_ptr<TMessageDispatcher> fMessageDispatcher;
  TRef<ISerialPortManager> fSerialPortManager;
  TRef<IPlaybackDeviceList> fPlaybackDevices;
  TRef<IRecordDeviceList> fRecordDevices;
  TRef<IObserveAdapter> fObserveAdapter;
  TStringList fRuntimeData;
  TServiceRegistry fServices;
  int32_t fPFLCount = 0;
  int32_t fExtPFLCount = 0;

  const TInstanceServiceCreators fCreators;
  TObjectID fObjectID = 0;
};

// The dispatch thread's priority from "DispatchThreadPriority" (0 idle to
// 6 time-critical); a value outside that range gives the default (2, lower).
int32_t DispatchPriorityFromConfig(int32_t iValue);
// "EndMonDuration" in seconds: 1000 or more is taken as milliseconds (whole seconds).
TTimeValue EndMonDurationFromConfig(int32_t iValue);

}  // namespace tessaron
