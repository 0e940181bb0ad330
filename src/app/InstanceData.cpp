#include "app/InstanceData.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/AudioDeviceConfig.h"
#include "app/AudioDeviceList.h"
#include "app/CommandList.h"
#include "app/IniFileConfiguration.h"
#include "app/Logger.h"
#include "framework/TextFormat.h"
#include "framework/BaseMessage.h"
#include "framework/Enum.h"
#include "framework/FileHelpers.h"
#include "framework/MessageDispatcher.h"
#include "framework/MessageQueue.h"
#include "framework/StringsAdapter.h"
#include "framework/SimpleThread.h"
#include "framework/SystemHelpers.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextHelpers.h"
#include "framework/ThreadMessageQueue.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "framework/UpdateObject.h"
#include "interfaces/Clock.h"
#include "interfaces/Engine.h"
#include "interfaces/Modules.h"
#include "interfaces/Runnable.h"

namespace tessaron {

namespace {

constexpr int32_t DefaultDispatchThreadPriority = 2;

// The system log of a queue's instance receives the texts of the EMessage
// errors that message handlers raise; an instance without a log leaves them
// on stderr.
void InstallMessageErrorLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetMessageErrorLog([](IInstanceData* iInstance, const std::string& iText) {
      TRef<ILogger> logger = ServiceOf<ILogger>(iInstance);
      if (logger)
        logger->SystemLog(lcError, iText);
      else
        std::fprintf(stderr, "Error: %s\n", iText.c_str());
    });
  });
}

}  // namespace

int32_t DispatchPriorityFromConfig(int32_t iValue) {
  return iValue >= tpIdle && iValue <= tpTimeCritical ? iValue : DefaultDispatchThreadPriority;
}

TTimeValue EndMonDurationFromConfig(int32_t iValue) {
  if (iValue >= 1000) return TTimeValue(iValue / 1000);
  return TTimeValue(iValue);
}

TInstanceData::TInstanceData(std::string iRootFolder, TRunMode iRunMode, TInstanceServiceCreators iCreators)
    : fRootFolder(IncludeTrailingPathDelimiter(std::move(iRootFolder))), fRunMode(iRunMode), fCreators(std::move(iCreators)) {}

TInstanceData::~TInstanceData() {
  StopConfigWriteBehind();
  // Whatever Finalize did not take down goes now; the dispatcher last, as the
  // queues and objects above still deregister from it.
  fMessageQueue.reset();
  fAsyncExecutionMessageQueue.reset();
  fDeviceConfig = nullptr;
  fLogger = nullptr;
  fObserveAdapter = nullptr;
  fMessageDispatcher.reset();
}

void TInstanceData::StopConfigWriteBehind() {
  if (auto* ini = dynamic_cast<TIniFileConfiguration*>(fConfig.get())) ini->StopWriteBehind();
}

void TInstanceData::Create() {
  // The root folder (with its delimiter) is set by the constructor.
  TRef<IInstanceData> self(this);
  // Configuration store, then the instance's own lock.
  CreateConfiguration();
  fMutex = MakeRef<TMutex>();
  // Message dispatcher at its configured priority, the instance's queue and
  // the worker queue of ExecuteAsync.
  int32_t priority = fConfig ? fConfig->ReadInteger(MainConfigCategory, "Options", "DispatchThreadPriority",
                                                    DefaultDispatchThreadPriority)
                             : DefaultDispatchThreadPriority;
  fMessageDispatcher = std::make_unique<TMessageDispatcher>(TThreadPriority(DispatchPriorityFromConfig(priority)));
  CreateMessageQueue();
  fAsyncExecutionMessageQueue = std::make_unique<TThreadMessageQueue>(self, "TInstanceData", tpLower);
  fAsyncExecutionMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& m) { HandleAsyncMessage(m); });
  // Observe adapter: the instance's messages and its object ID.
  TRef<TObserveAdapter> adapter = CreateObject<TObserveAdapter>(self);
  fObjectID = adapter->GetObjectID();
  fObserveAdapter = TRef<IObserveAdapter>(adapter);
  // Time correction.
  fTimeCorrection = 0;
  // Serial ports.
  if (fCreators.SerialPortManager) fSerialPortManager = fCreators.SerialPortManager(self);
  // Process priority: classes 0 (realtime) to 5 (idle); another value, or
  // none configured, keeps the priority the process was started with (an
  // administrator's "nice" is not undone by a setting nobody made).
  if (fConfig) {
    int32_t priorityClass = fConfig->ReadInteger(MainConfigCategory, "Options", "PriorityClass", -1);
    if (priorityClass >= 0 && priorityClass <= 5) SetProcessPriority(priorityClass);
  }
  if (fConfig) {
    // Name and description, program options, folders and durations.
    fName = fConfig->ReadString(MainConfigCategory, "General", "InstanceName", GetComputerNameString());
    fDescription = fConfig->ReadString(MainConfigCategory, "General", "Description", "");
    fOptions = TEnumSet<TGlobalOptions>::FromConfig(fConfig, MainConfigCategory, "Options", DefaultGlobalOptions);
    fQMDFolder = fConfig->ReadString(MainConfigCategory, "Options", "QMDFolder", "");
    fDefaultFadeDuration = fConfig->ReadInteger(MainConfigCategory, "Options", "FadeOutDuration", 5000) / 1000.0;
    fEndMonDuration = EndMonDurationFromConfig(fConfig->ReadInteger(MainConfigCategory, "Options", "EndMonDuration", 10));
  } else {
    fName = GetComputerNameString();
  }
  // Off air at start.
  fOnAir = false;
  // The interface language ("gui"/"General"/"Locale"); without one the
  // environment's holds.
  if (fConfig && fCreators.ApplyInterfaceLanguage) {
    std::string language = fConfig->ReadString("gui", "General", "Locale", "");
    if (!language.empty()) fCreators.ApplyInterfaceLanguage(language);
  }
  // Class registry.
  if (fCreators.Factory) fFactory = fCreators.Factory(self);
  // Supported file extensions (the configured extra ones).
  fSupportedFileExtensions.SetSorted(true);
  if (fConfig) {
    std::string extra = fConfig->ReadString(MainConfigCategory, "Options", "ExtraFileExtensions", "");
    size_t pos = 0;
    while (pos <= extra.size()) {
      size_t end = extra.find(' ', pos);
      if (end == std::string::npos) end = extra.size();
      // Two blanks in a row make no extension of their own.
      if (end > pos) fSupportedFileExtensions.Add("." + LowerCase(extra.substr(pos, end - pos)));
      pos = end + 1;
    }
  }
  // Services of higher layers, registered by interface ID before the services
  // below are made (the system log already finds its file name expander).
  for (const auto& registration : fCreators.RegisterServices) registration(self);
  // Services: clients, modules, system log, remote controller, databases,
  // file manager, recycle bin, standard attributes; the runtime data.
  if (fCreators.ClientList) fClients = fCreators.ClientList(self);
  if (fCreators.ModuleList) fModules = fCreators.ModuleList(self);
  fLogger = TRef<ILogger>(CreateObject<TLogger>(self));
  InstallMessageErrorLog();
  if (fCreators.RemoteController) fRemoteController = fCreators.RemoteController(self);
  if (fCreators.DatabaseList) fDatabases = fCreators.DatabaseList(self);
  if (fCreators.FileManager) fFileManager = fCreators.FileManager(self);
  fRegions.Clear();
  if (fCreators.RecycleBin) fRecycleBin = fCreators.RecycleBin(self);
  if (fCreators.StandardAttributes) fStandardAttributes = fCreators.StandardAttributes(self);
  fRuntimeData.Clear();
  // Regions: "Common" first, then the configured ones.
  fRegions.Add(Translate("Common"));
  if (fConfig)
    for (int32_t i = 1;; ++i) {
      std::string region = fConfig->ReadString(MainConfigCategory, "Regions", "Item" + std::to_string(i), "");
      if (region.empty()) break;
      fRegions.Add(region);
    }
  // Device lists and the device assignment.
  fPlaybackDevices = fCreators.PlaybackDevices ? fCreators.PlaybackDevices(self)
                                               : TRef<IPlaybackDeviceList>(CreateObject<TPlaybackDeviceList>(self));
  fRecordDevices = fCreators.RecordDevices ? fCreators.RecordDevices(self)
                                           : TRef<IRecordDeviceList>(CreateObject<TRecordDeviceList>(self));
  fDeviceConfig = TRef<IAudioDeviceConfig>(CreateObject<TAudioDeviceConfig>(self));
  // Enabled features.
  if (fConfig)
    fFeatures = TEnumSet<TTessaronFeatures>::FromConfig(fConfig, MainConfigCategory, "EnabledFeatures",
                                                        DefaultTessaronFeatures);
  // The start announced in the system log.
  Log(lcInfo, FormatMessageText(Translate("%s Version %s is starting..."),
                                {GetProductName(), GetVersionString(true, true)}));
}

void TInstanceData::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(TRef<IInstanceData>(this), "TInstanceData");
  fMessageQueue->SetOnMessage([this](const TRef<IBaseMessage>& m) { HandleMessage(m); });
}

void TInstanceData::CreateModules() {}

TMessageHandle TInstanceData::GetMessageHandle() {
  TWriteScope lock(*fMutex);
  return fMessageQueue ? fMessageQueue->GetHandle() : 0;
}

void TInstanceData::Log(TLogCategory iCategory, const std::string& iMessage) {
  if (TRef<ILogger> logger = GetLogger()) logger->SystemLog(iCategory, iMessage);
}

void TInstanceData::Broadcast(const std::string& iMessageType, TVariantArray iData) {
  if (fObserveAdapter) fObserveAdapter->BroadcastMessage(NewMessage(fObjectID, iMessageType, std::move(iData)));
}

void TInstanceData::RunStandardActionList(TStandardActionList iList) {
  if (fCreators.RunStandardActionList) fCreators.RunStandardActionList(TRef<IInstanceData>(this), iList);
}

// ---- Simple state -----------------------------------------------------------

std::string TInstanceData::GetProductName() { return "unknown product"; }

void TInstanceData::GetProductVersion(int32_t& oMajor, int32_t& oMinor, int32_t& oRelease, int32_t& oBuild,
                                      std::string& oBetaname) {
  int major = 0, minor = 0, release = 0, build = 0;
  GetApplicationVersion(major, minor, release, build);
  oMajor = major;
  oMinor = minor;
  oRelease = release;
  oBuild = build;
  oBetaname.clear();
}

std::string TInstanceData::GetName() {
  TWriteScope lock(*fMutex);
  return fName;
}

void TInstanceData::SetName(const std::string& iValue) {
  {
    TWriteScope lock(*fMutex);
    if (iValue == fName) return;
    fName = iValue;
  }
  Broadcast("INSTANCE_CHANGE");
}

std::string TInstanceData::GetDescription() {
  TWriteScope lock(*fMutex);
  return fDescription;
}

void TInstanceData::SetDescription(const std::string& iValue) {
  {
    TWriteScope lock(*fMutex);
    if (iValue == fDescription) return;
    fDescription = iValue;
  }
  Broadcast("INSTANCE_CHANGE");
}

TRef<IConfiguration> TInstanceData::GetConfig() {
  TWriteScope lock(*fMutex);
  return fConfig;
}

TRef<IFactory> TInstanceData::GetFactory() {
  TWriteScope lock(*fMutex);
  return fFactory;
}

std::string TInstanceData::GetQMDFolder() {
  TWriteScope lock(*fMutex);
  return fQMDFolder;
}

TGlobalOptions TInstanceData::GetOptions() {
  TWriteScope lock(*fMutex);
  return fOptions;
}

void TInstanceData::SetOptions(TGlobalOptions iValue) {
  TWriteScope lock(*fMutex);
  fOptions = iValue;
}

TRef<IPlaylistItem> TInstanceData::GetRepositoryItem(TRepositoryItem iItem) {
  TRef<IConfiguration> config = GetConfig();
  if (!config) return {};
  std::string file = config->ReadString(MainConfigCategory, "Repository", TEnum<TRepositoryItem>::ToKey(iItem), "");
  if (file.empty()) return {};
  if (!fCreators.ItemFromFile) return {};
  try {
    return fCreators.ItemFromFile(TRef<IInstanceData>(this), file, AllFileImportTasks);
  } catch (const std::exception& e) {
    // A repository file that cannot be read leaves the hook without that part.
    Log(lcWarning, FormatMessageText(Translate("Error loading %s: %s"), {file, e.what()}));
    return {};
  }
}

TRef<IStrings> TInstanceData::GetSupportedFileExtensions() {
  TakePendingExtensions();
  TWriteScope lock(*fMutex);
  return TRef<IStrings>(new TStringsAdapter(fSupportedFileExtensions, nullptr));
}

void TInstanceData::AddSupportedFileExtensionsLater(std::function<std::vector<std::string>()> iFind) {
  TPendingExtensions pending;
  pending.Found = std::make_shared<std::promise<std::vector<std::string>>>();
  pending.Ready = pending.Found->get_future();
  auto work = [found = pending.Found, find = std::move(iFind)] {
    try {
      found->set_value(find());
    } catch (...) {
      found->set_exception(std::current_exception());
    }
  };
  // The worker holds only the promise: it may end after the instance.
  // Without a thread the extensions are found here and now.
  try {
    std::thread([work] {
      SetCurrentThreadName("FileExtensions");
      work();
    }).detach();
  } catch (const std::system_error&) {
    work();
  }
  std::lock_guard pendingLock(fPendingExtensionsLock);
  fPendingExtensions.push_back(std::move(pending));
}

void TInstanceData::TakePendingExtensions() {
  std::string error;
  {
    std::lock_guard pendingLock(fPendingExtensionsLock);
    TakePendingExtensionsLocked(error);
  }
  if (!error.empty()) Log(lcError, FormatMessageText(Translate("Error listing the supported file types: %s"), {error}));
}

void TInstanceData::TakePendingExtensionsLocked(std::string& oError) {
  if (fPendingExtensions.empty()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PendingExtensionsWaitMs);
  for (auto it = fPendingExtensions.begin(); it != fPendingExtensions.end();) {
    if (it->Ready.wait_until(deadline) != std::future_status::ready) {
      ++it;
      continue;
    }
    std::vector<std::string> found;
    try {
      found = it->Ready.get();
    } catch (const std::exception& e) {
      oError = e.what();
    }
    {
      // The list is sorted and holds each extension once.
      TWriteScope lock(*fMutex);
      for (std::string& extension : found) fSupportedFileExtensions.Add(std::move(extension));
    }
    it = fPendingExtensions.erase(it);
  }
}

TRef<ISerialPortManager> TInstanceData::GetSerialPortManager() {
  TWriteScope lock(*fMutex);
  return fSerialPortManager;
}

TRef<IClientList> TInstanceData::GetClients() {
  TWriteScope lock(*fMutex);
  return fClients;
}

TRef<IModuleList> TInstanceData::GetModules() {
  TWriteScope lock(*fMutex);
  return fModules;
}

TRef<IRemoteController> TInstanceData::GetRemoteController() {
  TWriteScope lock(*fMutex);
  return fRemoteController;
}

TRef<IDatabaseList> TInstanceData::GetDatabases() {
  TWriteScope lock(*fMutex);
  return fDatabases;
}

TRef<IFileManager> TInstanceData::GetFileManager() {
  TWriteScope lock(*fMutex);
  return fFileManager;
}

TRef<IStrings> TInstanceData::GetRegions() {
  TWriteScope lock(*fMutex);
  return TRef<IStrings>(new TStringsAdapter(fRegions, nullptr));
}

TTessaronFeatures TInstanceData::GetFeatures() {
  TWriteScope lock(*fMutex);
  return fFeatures;
}

TRef<IRecycleBinPlaylist> TInstanceData::GetRecycleBin() {
  TWriteScope lock(*fMutex);
  return fRecycleBin;
}

TRef<IStandardAttributeList> TInstanceData::GetStandardAttributes() {
  TWriteScope lock(*fMutex);
  return fStandardAttributes;
}

std::string TInstanceData::GetRuntimeData(const std::string& iKey) {
  TWriteScope lock(*fMutex);
  return fRuntimeData.Value(iKey);
}

void TInstanceData::SetRuntimeData(const std::string& iKey, const std::string& iValue) {
  {
    TWriteScope lock(*fMutex);
    if (fRuntimeData.Value(iKey) == iValue) return;
    fRuntimeData.SetValue(iKey, iValue);
  }
  Broadcast("RUNTIMEDATA_CHANGE", {TVariant(iKey), TVariant(iValue)});
}

TDateTime TInstanceData::GetTimeCorrection() {
  std::lock_guard g(fTimeCorrectionMutex);
  return fTimeCorrection;
}

void TInstanceData::SetTimeCorrection(TDateTime iValue) {
  {
    std::lock_guard g(fTimeCorrectionMutex);
    if (fTimeCorrection == iValue) return;
    fTimeCorrection = iValue;
  }
  Broadcast("INSTANCE_TIMECORRECTION", {TVariant(iValue)});
}

TDateTime TInstanceData::FakeNow() { return Now() + GetTimeCorrection(); }

TRef<IEngine> TInstanceData::GetEngine() {
  TRef<IClientList> clients = GetClients();
  if (!clients) return {};
  int32_t count = clients->GetCount();
  for (int32_t i = 0; i < count; ++i)
    if (TRef<IEngine> engine = Supports<IEngine>(clients->GetItem(i))) return engine;
  return {};
}

TRef<IEngineInfo> TInstanceData::GetEngineInfo() {
  if (TRef<IClientList> clients = GetClients()) {
    int32_t count = clients->GetCount();
    for (int32_t i = 0; i < count; ++i)
      if (TRef<IEngineInfo> info = Supports<IEngineInfo>(clients->GetItem(i))) return info;
  }
  return TRef<IEngineInfo>(this);
}

// Built without the instance's lock: the list asks the modules, the remote
// controls and the device assignment, which call back into the instance.
TRef<IStrings> TInstanceData::GetCommandList() { return BuildCommandList(TRef<IInstanceData>(this)); }

TRef<IPlaybackDeviceList> TInstanceData::GetPlaybackDevices() {
  TWriteScope lock(*fMutex);
  return fPlaybackDevices;
}

TRef<IAudioDeviceConfig> TInstanceData::GetDeviceConfig() {
  TWriteScope lock(*fMutex);
  return fDeviceConfig;
}

TRef<IRecordDeviceList> TInstanceData::GetRecordDevices() {
  TWriteScope lock(*fMutex);
  return fRecordDevices;
}

TRef<ILogger> TInstanceData::GetLogger() {
  if (!fMutex) return {};
  TWriteScope lock(*fMutex);
  return fLogger;
}

TRef<IMessageDispatcher> TInstanceData::GetMessageDispatcher() {
  return TRef<IMessageDispatcher>(fMessageDispatcher.get());
}

TTimeValue TInstanceData::GetDefaultFadeDuration() {
  TWriteScope lock(*fMutex);
  return fDefaultFadeDuration;
}

void TInstanceData::SetDefaultFadeDuration(TTimeValue iValue) {
  TWriteScope lock(*fMutex);
  fDefaultFadeDuration = iValue;
}

TTimeValue TInstanceData::GetEndMonDuration() {
  TWriteScope lock(*fMutex);
  return fEndMonDuration;
}

void TInstanceData::SetEndMonDuration(TTimeValue iValue) {
  TWriteScope lock(*fMutex);
  fEndMonDuration = iValue;
}

// ---- On air and pre-listen ----------------------------------------------------

bool TInstanceData::GetOnAir() {
  TWriteScope lock(*fMutex);
  return fOnAir;
}

// The on-air and PFL changes are announced after the instance's lock is
// left; fAnnounceMutex keeps a change and its announcement together, so that
// "on" and "off" leave in the order of the changes.
void TInstanceData::SetOnAir(bool iValue) {
  std::lock_guard announce(fAnnounceMutex);
  {
    TWriteScope lock(*fMutex);
    if (iValue == fOnAir) return;
    fOnAir = iValue;
  }
  Broadcast("INSTANCE_ONAIRCHANGE", {TVariant(iValue)});
  RunStandardActionList(iValue ? salOnAir : salOffAir);
}

int32_t TInstanceData::IncPFLCount() {
  std::lock_guard announce(fAnnounceMutex);
  int32_t count;
  {
    TWriteScope lock(*fMutex);
    count = ++fPFLCount;
  }
  if (count == 1) {
    Broadcast("INSTANCE_PFLON");
    RunStandardActionList(salPFLOn);
  }
  return count;
}

int32_t TInstanceData::DecPFLCount() {
  std::lock_guard announce(fAnnounceMutex);
  bool off = false;
  int32_t count;
  {
    TWriteScope lock(*fMutex);
    // An unmatched decrement keeps the count at 0, so the next start still
    // announces "on".
    off = fPFLCount > 0 && --fPFLCount == 0;
    count = fPFLCount;
  }
  if (off) {
    Broadcast("INSTANCE_PFLOFF");
    RunStandardActionList(salPFLOff);
  }
  return count;
}

int32_t TInstanceData::IncExtPFLCount() {
  std::lock_guard announce(fAnnounceMutex);
  int32_t count;
  {
    TWriteScope lock(*fMutex);
    count = ++fExtPFLCount;
  }
  if (count == 1) Broadcast("INSTANCE_EXTPFLON");
  return count;
}

int32_t TInstanceData::DecExtPFLCount() {
  std::lock_guard announce(fAnnounceMutex);
  bool off = false;
  int32_t count;
  {
    TWriteScope lock(*fMutex);
    off = fExtPFLCount > 0 && --fExtPFLCount == 0;
    count = fExtPFLCount;
  }
  if (off) Broadcast("INSTANCE_EXTPFLOFF");
  return count;
}

// ---- Engine information from the configuration -------------------------------

int32_t TInstanceData::GetPlaybackControlCount() {
  TRef<IConfiguration> config = GetConfig();
  return config ? ReadPlaylistCount(*config) : 1;
}

int32_t TInstanceData::GetPlayerCount(int32_t iPlaybackControl) {
  TRef<IConfiguration> config = GetConfig();
  return config ? ReadPlayerCount(*config, iPlaybackControl) : 2;
}

int32_t TInstanceData::GetCartPlayerCount() {
  TRef<IConfiguration> config = GetConfig();
  if (!config) return 6;
  if (!config->ReadOnOff(MainConfigCategory, "Cartwall", "Enabled", true)) return 0;
  // As many as the cartwall makes of them.
  const auto side = [&](const char* iKey, int32_t iDefault) {
    return std::clamp(config->ReadInteger(MainConfigCategory, "Cartwall", iKey, iDefault), 0, MaxConfiguredCartsPerSide);
  };
  return side("PlayerCountX", 3) * side("PlayerCountY", 2);
}

// ---- Observers ----------------------------------------------------------------

void TInstanceData::AddObserver(TMessageHandle iHandle) {
  if (fObserveAdapter) fObserveAdapter->AddObserver(iHandle);
}

void TInstanceData::RemoveObserver(TMessageHandle iHandle) {
  if (fObserveAdapter) fObserveAdapter->RemoveObserver(iHandle);
}

TObjectID TInstanceData::GetObjectID() { return fObjectID; }

// ---- Life cycle ----------------------------------------------------------------

// Modules are added one at a time by the start-up thread; the module list
// has its own lock.
void TInstanceData::AddModule(const TRef<IModule>& iModule) {
  if (!iModule) return;
  Log(lcStatus, FormatMessageText(Translate("Loading module %s..."), {iModule->GetID()}));
  if (TRef<IModuleList> modules = GetModules()) modules->Add(iModule);
  iModule->Initialize();
}

void TInstanceData::Initialize() {
  CreateModules();
  TRef<IConfiguration> config;
  TRef<IRemoteController> remotes;
  TRef<ILogger> logger;
  TRef<IDatabaseList> databases;
  TMessageHandle queue = 0;
  {
    TWriteScope lock(*fMutex);
    config = fConfig;
    remotes = fRemoteController;
    logger = fLogger;
    databases = fDatabases;
    if (fMessageQueue) queue = fMessageQueue->GetHandle();
  }
  if (remotes && config) remotes->SetConfig(config->ReadMultiSectionValues("remote", "Remote"));
  if (logger) logger->LoadConfig();
  if (databases && config) databases->SetConfig(config->ReadMultiSectionValues("database", "Database"));
  if (fCreators.LoadStandardAttributes) fCreators.LoadStandardAttributes(TRef<IInstanceData>(this));
  if (remotes && queue) remotes->AddObserver(queue);
}

void TInstanceData::Finalize() {
  // Extensions still being found: their worker ends before the instance does.
  TakePendingExtensions();
  TRef<ILogInterfaceList> logInterfaces = fLogger ? fLogger->GetLogInterfaces() : TRef<ILogInterfaceList>();
  // Inactive: databases, remote controls, log interfaces.
  if (fDatabases) fDatabases->SetActive(false);
  if (fRemoteController) fRemoteController->SetActive(false);
  if (logInterfaces) logInterfaces->SetActive(false);
  // Message queues: freeing the worker queue ends its thread after the job it runs.
  std::unique_ptr<TMessageQueue> queue, asyncQueue;
  {
    TWriteScope lock(*fMutex);
    queue = std::move(fMessageQueue);
    asyncQueue = std::move(fAsyncExecutionMessageQueue);
  }
  if (fRemoteController && queue) fRemoteController->RemoveObserver(queue->GetHandle());
  queue.reset();
  asyncQueue.reset();
  // Emptied: databases, remote controls, log interfaces.
  if (fDatabases) fDatabases->Clear();
  if (fRemoteController) fRemoteController->Clear();
  if (logInterfaces) logInterfaces->Clear();
  logInterfaces = nullptr;
  // Device assignment, released outside the instance lock: the device assignment takes its
  // own lock first and asks the instance for its regions under it.
  {
    TRef<IAudioDeviceConfig> deviceConfig;
    {
      TWriteScope lock(*fMutex);
      deviceConfig = std::move(fDeviceConfig);
    }
  }
  // Modules finalised in reverse order.
  if (fModules) {
    for (int32_t i = fModules->GetCount() - 1; i >= 0; --i)
      if (TRef<IModule> module = fModules->GetItem(i)) module->Finalize();
  }
  StopConfigWriteBehind();
  // Changed settings go to disk while the system log can still tell that
  // they could not (a full disk, a folder gone): the station must learn that
  // its settings are lost, not only standard error.
  if (TRef<IConfiguration> config = GetConfig()) {
    try {
      config->Flush();
    } catch (const std::exception& e) {
      const std::string text = FormatMessageText(Translate("The configuration could not be saved: %s"), {e.what()});
      std::fprintf(stderr, "%s\n", text.c_str());
      Log(lcError, text);
    }
  }
  // Services taken out under the lock, released outside it: a service going away
  // may wait for its threads, and they may ask the instance for the logger.
  std::vector<TRef<IInterface>> released;
  {
    TWriteScope lock(*fMutex);
    released.emplace_back(std::move(fModules));
    released.emplace_back(std::move(fDatabases));
    released.emplace_back(std::move(fRemoteController));
    released.emplace_back(std::move(fPlaybackDevices));
    released.emplace_back(std::move(fRecordDevices));
    released.emplace_back(std::move(fFileManager));
    released.emplace_back(std::move(fRecycleBin));
    released.emplace_back(std::move(fStandardAttributes));
    released.emplace_back(std::move(fFactory));
    released.emplace_back(std::move(fConfig));
    released.emplace_back(std::move(fSerialPortManager));
    released.emplace_back(std::move(fLogger));
    released.emplace_back(std::move(fObserveAdapter));
    released.emplace_back(std::move(fClients));
  }
  // In the order they were listed: modules first, the logger near the end.
  for (TRef<IInterface>& service : released) service = nullptr;
  // The services of higher layers last: the ones above may have used them.
  fServices.Clear();
}

TRef<IInterface> TInstanceData::GetService(const TGUID& iIID) { return fServices.Get(iIID); }

void TInstanceData::RegisterService(const TGUID& iIID, const TRef<IInterface>& iService) {
  fServices.Register(iIID, iService);
}

void TInstanceData::Startup() { Broadcast("INSTANCE_STARTUP", {TVariant(int32_t(fRunMode))}); }

void TInstanceData::Shutdown() { Broadcast("INSTANCE_SHUTDOWN"); }

// ---- Messages ------------------------------------------------------------------

void TInstanceData::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "EXECUTE" || iMessage->GetDataCount() < 1) return;
  std::string command = iMessage->GetData(0).AsString();
  if (command == "ON AIR")
    SetOnAir(true);
  else if (command == "OFF AIR")
    SetOnAir(false);
  else if (command == "ON/OFF AIR")
    SetOnAir(!GetOnAir());
  else {
    std::vector<std::string> match;
    if (MatchRegExpr("^SYSTEMLOG\\s+(.*)", command, true, match) && match.size() > 1) Log(lcInfo, match[1]);
  }
}

void TInstanceData::ExecuteAsync(const TRef<IRunnable>& iCode) {
  TMessageHandle handle = 0;
  {
    TWriteScope lock(*fMutex);
    if (fAsyncExecutionMessageQueue) handle = fAsyncExecutionMessageQueue->GetHandle();
  }
  // After Finalize there is no worker: the job is dropped.
  if (handle == 0 || !fMessageDispatcher) return;
  fMessageDispatcher->PostMessage(handle, NewMessage(fObjectID, "EXECUTE_ASYNC", {TVariant(iCode)}));
}

void TInstanceData::HandleAsyncMessage(const TRef<IBaseMessage>& iMessage) {
  if (iMessage->GetMessageType() != "EXECUTE_ASYNC" || iMessage->GetDataCount() < 1) return;
  if (TRef<IRunnable> code = Supports<IRunnable>(iMessage->GetData(0).AsInterface())) code->Run();
}

}  // namespace tessaron
