// The application instance: the one object that owns every program-wide
// service (configuration store, factory, dispatcher, system log, device
// lists and assignment, modules, remote controller, ...) and keeps the
// station's global state (options, features, time correction, on-air state,
// pre-listen counters).  Every domain object receives it when it is made.
//
// The message dispatcher is the one operation every instance must answer.
// The others have neutral answers (none, empty, defaults; defined in
// framework/InstanceData.cpp) so that small instances, such as the fixtures
// of tests, implement only what they use; the application instance
// (app/InstanceData.h) answers them all.
//
// Services of higher layers that have no operation here register with the
// instance by their interface ID (RegisterService) and are found with
// GetService, or with ServiceOf<T> of framework/InstanceObject.h.
//
// Widely included: the service interfaces are only declared here.  A file
// that calls one includes that interface's own header.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/EnumTypes.h"
#include "interfaces/Interface.h"
#include "interfaces/Types.h"

namespace tessaron {

class IAudioDeviceConfig;
class IClientList;
class IConfiguration;
class IDatabaseList;
class IEngine;
class IEngineInfo;
class IFactory;
class IFileManager;
class ILogger;
class IMessageDispatcher;
class IModule;
class IModuleList;
class IPlaybackDeviceList;
class IPlaylistItem;
class IRecordDeviceList;
class IRecycleBinPlaylist;
class IRemoteController;
class IRunnable;
class ISerialPortManager;
class IStandardAttributeList;
class IStrings;

TESSARON_ENUM(TRunMode, "rm", rmUnknown, rmPlayout, rmConfig, rmTagging, rmDatabase, rmDBServer);

// Program options, stored in category "Tessaron", section "Options", one
// on/off key per value.
TESSARON_ENUM(TGlobalOption, "go", goStartNextEffectiveEnd, goFadeOutEffectiveEnd, goFadeOutToCueOut,
              goOutroEOFWarning, goOnlyOneInstance, goStartOnAir, goNoLoggingOffAir, goSplashScreen,
              goRemotesForTagging, goDebugMode, goCompat3x, goFailsafeContainers, goReverseHookContainers,
              goControlPanelAutoSave, goSinglePropertiesDialog);
TESSARON_ENUM_CAPTIONS(TGlobalOption, "Regard Start Next marker as EOF", "Regard Fade Out marker as EOF",
                       "Use Cue Out marker for end of fade", "Use Outro marker for EOF warning",
                       "Allow only one instance to run at the same time", "Start in ON AIR mode",
                       "Disable logging when OFF AIR", "Show splash screen",
                       "Enable remote controls in file tagger and database applications", "Debug mode",
                       "Version 3.x compatibility mode", "Container playback ignores erroneous items",
                       "Use reverse order in Hook Containers", "Auto-save changes made in Control Panel",
                       "Only a single Item Properties dialog may be open at a time");
using TGlobalOptions = TSet<TGlobalOption>;
// goFadeOutEffectiveEnd, goOutroEOFWarning, goStartOnAir, goNoLoggingOffAir,
// goSplashScreen, goControlPanelAutoSave.
constexpr TGlobalOptions DefaultGlobalOptions = TGlobalOptions::FromBits(8426);

// User-interface features, stored in section "EnabledFeatures".
TESSARON_ENUM(TTessaronFeature, "mf", mfExtraPFL, mfProperties, mfSaveToTag, mfSaveToQMD, mfSaveToDatabase,
              mfMixdown, mfAttributeEditing, mfDirectoryContextMenu, mfRuntimePlaylistOptions,
              mfRuntimePlayerOptions, mfSaveDefaultDesktop);
TESSARON_ENUM_CAPTIONS(TTessaronFeature, "Extra PFL Player", "Item Properties dialog",
                       "Save to Tag in Item Properties and PFL dialogs", "Save to QMD in Item Properties and PFL dialogs",
                       "Save to Database in Item Properties and PFL dialogs", "Mixdown",
                       "Attributes tab in Item Properties dialog", "Popup menus in folder browsers",
                       "Option menus in playlist context menu", "Option menus in player context menu",
                       "Save default desktop in main toolbar");
using TTessaronFeatures = TSet<TTessaronFeature>;
// Every feature but mfDirectoryContextMenu.
constexpr TTessaronFeatures DefaultTessaronFeatures = TTessaronFeatures::FromBits(1919);

TESSARON_ENUM(TRepositoryItem, "ri", riHookOpener, riHookSweeper, riHookCloser);
TESSARON_ENUM_CAPTIONS(TRepositoryItem, "Hook Opener", "Hook Sweeper", "Hook Closer");

class IInstanceData : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{537E2DC0-AD27-4FB9-8828-F6DD1A02E5A8}");

  virtual std::string GetProductName();
  // oBetaname is always set empty.
  virtual void GetProductVersion(int32_t& oMajor, int32_t& oMinor, int32_t& oRelease, int32_t& oBuild,
                                 std::string& oBetaname);
  virtual std::string GetName();
  // A different value is announced as "INSTANCE_CHANGE"; not written to the configuration.
  virtual void SetName(const std::string& iValue);
  virtual std::string GetDescription();
  virtual void SetDescription(const std::string& iValue);
  // Always ends with a path delimiter.
  virtual std::string GetRootFolder();
  virtual TRef<IConfiguration> GetConfig();
  virtual TRef<IFactory> GetFactory();
  virtual std::string GetQMDFolder();
  virtual TGlobalOptions GetOptions();
  virtual void SetOptions(TGlobalOptions iValue);
  // The configured hook opener, sweeper or closer; none when not configured.
  virtual TRef<IPlaylistItem> GetRepositoryItem(TRepositoryItem iItem);
  // File extensions with a leading "." (sorted, without regard to case).
  virtual TRef<IStrings> GetSupportedFileExtensions();
  virtual TRef<ISerialPortManager> GetSerialPortManager();
  virtual TRef<IClientList> GetClients();
  virtual TRef<IModuleList> GetModules();
  virtual TRef<IRemoteController> GetRemoteController();
  virtual TRef<IDatabaseList> GetDatabases();
  virtual TRef<IFileManager> GetFileManager();
  // Entry 0 is the common region ("Common"), 1 .. n the configured regions.
  virtual TRef<IStrings> GetRegions();
  virtual TTessaronFeatures GetFeatures();
  virtual TRef<IRecycleBinPlaylist> GetRecycleBin();
  virtual TRef<IStandardAttributeList> GetStandardAttributes();
  // Name=value table of runtime data; a change is announced as
  // "RUNTIMEDATA_CHANGE" (key, value).
  virtual std::string GetRuntimeData(const std::string& iKey);
  virtual void SetRuntimeData(const std::string& iKey, const std::string& iValue);
  // Offset in days added to the system clock.
  virtual TDateTime GetTimeCorrection();
  virtual void SetTimeCorrection(TDateTime iValue);
  // The station's time: the local time plus the time correction.
  virtual TDateTime FakeNow();
  // The first client that is an engine; none without.
  virtual TRef<IEngine> GetEngine();
  // The first client that answers IEngineInfo; else the instance's own answers
  // from the configuration.
  virtual TRef<IEngineInfo> GetEngineInfo();
  // Every text command the system understands.
  virtual TRef<IStrings> GetCommandList();
  virtual TRef<IPlaybackDeviceList> GetPlaybackDevices();
  virtual TRef<IAudioDeviceConfig> GetDeviceConfig();
  virtual TRef<IRecordDeviceList> GetRecordDevices();
  virtual TRef<ILogger> GetLogger();
  virtual TRef<IMessageDispatcher> GetMessageDispatcher() = 0;
  virtual bool GetOnAir();
  // A change is announced as "INSTANCE_ONAIRCHANGE" and runs the on-air or
  // off-air standard action list asynchronously.
  virtual void SetOnAir(bool iValue);
  // Logs, appends and initialises the module.
  virtual void AddModule(const TRef<IModule>& iModule);
  virtual void Initialize();
  virtual void Finalize();
  // Announce "INSTANCE_STARTUP" (run mode) / "INSTANCE_SHUTDOWN".
  virtual void Startup();
  virtual void Shutdown();
  virtual TRunMode GetRunMode();
  virtual TTimeValue GetDefaultFadeDuration();
  virtual void SetDefaultFadeDuration(TTimeValue iValue);
  virtual TTimeValue GetEndMonDuration();
  virtual void SetEndMonDuration(TTimeValue iValue);
  // Counters of active pre-listen outputs; the step from 0 to 1 announces
  // "INSTANCE_PFLON" ("INSTANCE_EXTPFLON"), the step back to 0 "INSTANCE_PFLOFF"
  // ("INSTANCE_EXTPFLOFF").  The new count.
  virtual int32_t IncPFLCount();
  virtual int32_t DecPFLCount();
  virtual int32_t IncExtPFLCount();
  virtual int32_t DecExtPFLCount();
  // Runs iCode on the instance's worker thread after the jobs posted before.
  virtual void ExecuteAsync(const TRef<IRunnable>& iCode);

  // Services of higher layers by interface ID: the service registered under
  // iIID, none when there is none.  A service registered again replaces the
  // first; a nil service removes it.  The neutral instance keeps none and
  // refuses a registration with EMessage.
  virtual TRef<IInterface> GetService(const TGUID& iIID);
  virtual void RegisterService(const TGUID& iIID, const TRef<IInterface>& iService);
};

// The instance created at start (no operations of its own).
class ITessaronInstance : public virtual IInstanceData {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{DC133B57-0739-4F49-B619-CF25DDA3CB72}");
};

}  // namespace tessaron
