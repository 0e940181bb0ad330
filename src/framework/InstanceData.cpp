// The neutral answers of the instance interface: none, empty or the defaults.
#include "interfaces/InstanceData.h"

#include "interfaces/AudioDevices.h"
#include "interfaces/Clock.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Configuration.h"
#include "interfaces/Engine.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/Logger.h"
#include "interfaces/Messages.h"
#include "interfaces/Modules.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/Runnable.h"
#include "interfaces/SerialPorts.h"
#include "interfaces/Strings.h"

namespace tessaron {

// Gives every operation of the instance interface a harmless body: getters answer an empty string,
// a nil reference, zero or a fixed default, and setters drop their value, so a value that was set
// is not read back. Callers must therefore test references for nil, as LogTo does with the logger.
// Two operations do more: FakeNow computes its answer from another getter, and RegisterService
// raises.
std::string IInstanceData::GetProductName() { return "unknown product"; }
// All five outputs are written, so nothing the caller had in them before survives the call.
void IInstanceData::GetProductVersion(int32_t& oMajor, int32_t& oMinor, int32_t& oRelease, int32_t& oBuild,
                                      std::string& oBetaname) {
  oMajor = oMinor = oRelease = oBuild = 0;
  oBetaname.clear();
}
std::string IInstanceData::GetName() { return {}; }
void IInstanceData::SetName(const std::string& iValue) {}
std::string IInstanceData::GetDescription() { return {}; }
void IInstanceData::SetDescription(const std::string& iValue) {}
std::string IInstanceData::GetRootFolder() { return {}; }
TRef<IConfiguration> IInstanceData::GetConfig() { return {}; }
TRef<IFactory> IInstanceData::GetFactory() { return {}; }
std::string IInstanceData::GetQMDFolder() { return {}; }
TGlobalOptions IInstanceData::GetOptions() { return DefaultGlobalOptions; }
void IInstanceData::SetOptions(TGlobalOptions iValue) {}
TRef<IPlaylistItem> IInstanceData::GetRepositoryItem(TRepositoryItem iItem) { return {}; }
TRef<IStrings> IInstanceData::GetSupportedFileExtensions() { return {}; }
TRef<ISerialPortManager> IInstanceData::GetSerialPortManager() { return {}; }
TRef<IClientList> IInstanceData::GetClients() { return {}; }
TRef<IModuleList> IInstanceData::GetModules() { return {}; }
TRef<IRemoteController> IInstanceData::GetRemoteController() { return {}; }
TRef<IDatabaseList> IInstanceData::GetDatabases() { return {}; }
TRef<IFileManager> IInstanceData::GetFileManager() { return {}; }
TRef<IStrings> IInstanceData::GetRegions() { return {}; }
TTessaronFeatures IInstanceData::GetFeatures() { return DefaultTessaronFeatures; }
TRef<IRecycleBinPlaylist> IInstanceData::GetRecycleBin() { return {}; }
TRef<IStandardAttributeList> IInstanceData::GetStandardAttributes() { return {}; }
std::string IInstanceData::GetRuntimeData(const std::string& iKey) { return {}; }
void IInstanceData::SetRuntimeData(const std::string& iKey, const std::string& iValue) {}
TDateTime IInstanceData::GetTimeCorrection() { return 0; }
void IInstanceData::SetTimeCorrection(TDateTime iValue) {}
// Asks GetTimeCorrection at each call, so an instance that answers its own correction shifts this
// clock without replacing FakeNow. With the correction of 0 given here the result is plain Now().
TDateTime IInstanceData::FakeNow() { return Now() + GetTimeCorrection(); }
TRef<IEngine> IInstanceData::GetEngine() { return {}; }
TRef<IEngineInfo> IInstanceData::GetEngineInfo() { return {}; }
TRef<IStrings> IInstanceData::GetCommandList() { return {}; }
TRef<IPlaybackDeviceList> IInstanceData::GetPlaybackDevices() { return {}; }
TRef<IAudioDeviceConfig> IInstanceData::GetDeviceConfig() { return {}; }
TRef<IRecordDeviceList> IInstanceData::GetRecordDevices() { return {}; }
// LogTo tests for this nil, so log lines of objects under such an instance vanish without an
// error.
TRef<ILogger> IInstanceData::GetLogger() { return {}; }
bool IInstanceData::GetOnAir() { return false; }
void IInstanceData::SetOnAir(bool iValue) {}
void IInstanceData::AddModule(const TRef<IModule>& iModule) {}
void IInstanceData::Initialize() {}
void IInstanceData::Finalize() {}
void IInstanceData::Startup() {}
void IInstanceData::Shutdown() {}
TRunMode IInstanceData::GetRunMode() { return rmUnknown; }
// Stays 5.0 whatever SetDefaultFadeDuration was given; the end monitor duration below keeps its
// 10.0 in the same way.
TTimeValue IInstanceData::GetDefaultFadeDuration() { return 5.0; }
void IInstanceData::SetDefaultFadeDuration(TTimeValue iValue) {}
TTimeValue IInstanceData::GetEndMonDuration() { return 10.0; }
void IInstanceData::SetEndMonDuration(TTimeValue iValue) {}
// No count is kept: the first increment answers 0, not 1, and a decrement never goes negative.
// Code that acts on the step from 0 to 1 sees no such step here.
int32_t IInstanceData::IncPFLCount() { return 0; }
int32_t IInstanceData::DecPFLCount() { return 0; }
int32_t IInstanceData::IncExtPFLCount() { return 0; }
int32_t IInstanceData::DecExtPFLCount() { return 0; }
// The runnable is neither run nor kept, so a caller must not wait for its effect.
void IInstanceData::ExecuteAsync(const TRef<IRunnable>& iCode) {}
// Nil for each ID; ServiceOf comes here for interfaces that have no getter of their own.
TRef<IInterface> IInstanceData::GetService(const TGUID& iIID) { return {}; }
// Raises where the setters stay silent: a service dropped quietly would look registered, yet
// GetService would never find it. RegisterServiceOf lets the error through to its caller.
void IInstanceData::RegisterService(const TGUID& iIID, const TRef<IInterface>& iService) {
  throw EMessage("This instance keeps no services");
}

}  // namespace tessaron
