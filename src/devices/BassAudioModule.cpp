#include "devices/BassAudioModule.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "audio/BassHelpers.h"
#include "audiolib/BassUtils.h"
#include "app/InstanceData.h"
#include "devices/AudioModuleClasses.h"
#include "devices/DeviceSettings.h"
#include "framework/FileHelpers.h"
#include "framework/StringList.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"

namespace tessaron {

namespace fs = std::filesystem;

namespace {

// The highest "Device %d" section looked at for configured devices that
// are not there.
constexpr int32_t kMaxConfiguredDevice = 64;

// The library options of section "General", in the order they are applied.
struct TGeneralOption {
  const char* Key;
  uint32_t Option;
};
constexpr TGeneralOption kGeneralOptions[] = {
    {"NetworkBuffer", alib::CONFIG_NET_BUFFER},
    {"NetworkPreBuffer", alib::CONFIG_NET_PREBUF},
    {"NetworkConnectionTimeout", alib::CONFIG_NET_TIMEOUT},
    {"NetworkReadTimeout", alib::CONFIG_NET_READTIMEOUT},
    {"UpdatePeriod", alib::CONFIG_UPDATEPERIOD},
    {"UpdateThreads", alib::CONFIG_UPDATETHREADS},
    {"AsyncFileBuffer", alib::CONFIG_ASYNCFILE_BUFFER},
    {"DeviceBuffer", alib::CONFIG_DEV_BUFFER},
};

// The instance whose log hears the library's notices (the one whose
// module initialised the library last).
std::mutex gNoticeLock;
TRef<IInstanceData> gNoticeInstance;

void LibraryNotice(const std::string& iText, bool iWarning) {
  TRef<IInstanceData> instance;
  {
    std::lock_guard g(gNoticeLock);
    instance = gNoticeInstance;
  }
  if (instance) LogTo(instance, iWarning ? lcWarning : lcInfo, iText);
}

// The extensions the program plays, in this order.
constexpr const char* kPlayableExtensions[] = {".mp3", ".mp2", ".mus", ".00",  ".01", ".02", ".03", ".mpa",
                                               ".ogg", ".wav", ".aif", ".m4a", ".m4b", ".aac", ".3gp"};

// The extensions of a format list ("*.ext1;*.ext2"), each without its
// leading asterisk, appended to ioExtensions.
void AppendPatternExtensions(std::vector<std::string>& ioExtensions, const std::string& iPatterns) {
  size_t start = 0;
  while (start <= iPatterns.size()) {
    size_t end = iPatterns.find(';', start);
    if (end == std::string::npos) end = iPatterns.size();
    const std::string part = iPatterns.substr(start, end - start);
    if (part.size() > 1) ioExtensions.push_back(part.substr(1));
    start = end + 1;
  }
}

void AddPatternExtensions(const TRef<IStrings>& iExtensions, const std::string& iPatterns) {
  std::vector<std::string> found;
  AppendPatternExtensions(found, iPatterns);
  for (const std::string& extension : found) iExtensions->Add(extension);
}

// The extensions of every format the library itself decodes.
std::vector<std::string> LibraryFormatExtensions() {
  std::vector<std::string> found;
  if (const alib::TPluginInfo* formats = alib::LibraryGetFormats())
    for (uint32_t i = 0; i < formats->FormatCount; ++i) AppendPatternExtensions(found, formats->Formats[i].Exts);
  return found;
}

// The whole text as a decimal integer.
bool ParseInteger(const std::string& iText, int64_t& oValue) {
  if (iText.empty()) return false;
  const char* end = iText.data() + iText.size();
  auto [ptr, ec] = std::from_chars(iText.data(), end, oValue);
  return ec == std::errc() && ptr == end;
}

}  // namespace

void CheckBassVersion(uint32_t iVersion) {
  if ((iVersion >> 16) == 0x0204) return;
  char text[96];
  std::snprintf(text, sizeof text, "Invalid BASS version: expected %4x, got %8x", 0x204u, iVersion);
  throw Exception(text);
}

std::string TBassAudioModule::GetDescription() { return Translate("Sound Card Audio"); }

void TBassAudioModule::LogError(TLogCategory iCategory, const std::string& iText) {
  if (TRef<ILogger> logger = Service<ILogger>()) logger->SystemLog(iCategory, iText);
}

void TBassAudioModule::Initialize() {
  TBaseModule::Initialize();
  CheckBassVersion(alib::GetVersion());
  // The no-sound device stays initialised for the program's run.
  alib::Init(0, 44100, 0);
  const bool listed = UseJackWhereConfigured();
  fPlaybackDeviceCount = 0;
  alib::TDeviceInfo info;
  // Asking for device 0 starts an enumeration: the library reads its list
  // of sound cards again.  Reading the cards opens every PCM of ALSA's
  // configuration (a good part of the playout's start): the list the JACK
  // check has just read with the setting that stays is the same.
  if (!listed) alib::GetDeviceInfo(0, &info);
  while (alib::GetDeviceInfo(uint32_t(fPlaybackDeviceCount + 1), &info)) ++fPlaybackDeviceCount;
  ApplyLibraryConfiguration();
  {
    std::lock_guard g(gNoticeLock);
    gNoticeInstance = fInstance;
  }
  alib::SetNoticeProc(&LibraryNotice);
  {
    TRef<IConfiguration> config = Service<IConfiguration>();
    TBassOptions options = ReadOptionSet<TBassOption>(config, "bass", "Options", {});
    TUpdateScope<TBassAudioModule> update(*this);
    fOptions = options;
  }
  RegisterAudioClasses(Service<IFactory>());
  if (TRef<IClientList> clients = Service<IClientList>()) {
    clients->Add(TRef<IInterface>(static_cast<IBassManager*>(this)));
    fRegisteredAsClient = true;
  }
  CreatePlaybackDevices();
  ReportMissingConfiguredDevices();
  AddSupportedFileExtensions();
  LoadPlugins();
  CreateRecordDevices();
  CreateNoAudioDevices();
}

bool TBassAudioModule::UseJackWhereConfigured() {
  // Every mode that is no playout lists the devices to choose from.
  alib::SetConfig(alib::CONFIG_JACK, 1);
  TRef<IConfiguration> config = Service<IConfiguration>();
  if (!config || !fInstance || fInstance->GetRunMode() != rmPlayout) return false;
  // The cards without JACK's: the devices a configuration names beyond
  // them (JACK's come after all others) or the JACK groups are JACK's.
  alib::SetConfig(alib::CONFIG_JACK, 0);
  alib::TDeviceInfo info;
  alib::GetDeviceInfo(0, &info);
  uint32_t outputs = 0, inputs = 0;
  while (alib::GetDeviceInfo(outputs + 1, &info)) ++outputs;
  while (alib::RecordGetDeviceInfo(inputs, &info)) ++inputs;
  bool jack = false;
  for (const char* section : {"Playback", "Recording"}) {
    const bool recording = section[0] == 'R';
    TRef<IConfigValues> values = config->ReadSectionValues("devices", section);
    for (int32_t i = 0; values && i < values->GetCount() && !jack; ++i)
      jack = NamesAJackDevice(values->GetValueFromIndex(i), recording ? inputs : outputs, recording);
  }
  // So do the encoder's local outputs.
  for (int32_t n = 0; !jack; ++n) {
    TRef<IConfigValues> values = config->ReadSectionValues("encoder", "Connection" + std::to_string(n));
    if (!values || values->GetCount() == 0) break;
    jack = NamesAJackDevice(values->ReadString("PlaybackDevice", ""), outputs, false);
  }
  // Settings of a JACK card or group configure it as well.
  TRef<IStrings> sections = config->GetSections("bass");
  for (int32_t i = 0; sections && i < sections->GetCount() && !jack; ++i) {
    const std::string name = sections->GetItem(i);
    if (name.rfind("ASIO Device ", 0) == 0)
      jack = true;
    else if (name.rfind("Record Device ", 0) == 0)
      jack = NamesAJackDevice("BASS:" + name.substr(14), inputs, true);
    else if (name.rfind("Device ", 0) == 0)
      jack = NamesAJackDevice("BASS:" + name.substr(7), outputs, false);
  }
  if (jack) alib::SetConfig(alib::CONFIG_JACK, 1);
  return !jack;
}

void ReadSoundCardsAhead(TRunMode iRunMode) { alib::ReadDevicesAhead(iRunMode != rmPlayout); }

void FinishReadingSoundCards() { alib::FinishReadingDevicesAhead(); }

bool NamesAJackDevice(const std::string& iID, uint32_t iCount, bool iRecording) {
  const std::string id = Trim(iID);
  if (id.rfind("BASSASIO:", 0) == 0) return true;
  if (id.rfind("BASS:", 0) != 0) return false;
  // "BASS:n" or "BASS:n:p": outputs count from 1, inputs from 0.
  uint32_t number = 0;
  const char* first = id.data() + 5;
  const char* last = id.data() + id.size();
  const auto [end, error] = std::from_chars(first, last, number);
  if (error != std::errc() || end == first || (end != last && *end != ':')) return false;
  return iRecording ? number >= iCount : number > iCount;
}

void TBassAudioModule::ApplyLibraryConfiguration() {
  alib::SetConfig(alib::CONFIG_UPDATEPERIOD, 10);
  TRef<IConfiguration> config = Service<IConfiguration>();
  if (config) {
    for (const TGeneralOption& option : kGeneralOptions) {
      const std::string text = Trim(config->ReadString("bass", "General", option.Key, ""));
      int64_t value = 0;
      // The library's options are unsigned: a negative number, like a text
      // that is no number, leaves the library's value.  An update period of
      // 0 would stop the library's processing, so it is refused too.
      if (!ParseInteger(text, value) || value < 0 || value > 0xFFFFFFFFll) continue;
      if (option.Option == alib::CONFIG_UPDATEPERIOD && value == 0) continue;
      alib::SetConfig(option.Option, uint32_t(value));
    }
  }
  alib::SetConfig(alib::CONFIG_NET_PLAYLIST, 1);
  alib::SetConfigText(alib::CONFIG_NET_AGENT, "Tessaron/" + GetVersion());
  alib::SetConfig(alib::CONFIG_FLOATDSP, 1);
}

void TBassAudioModule::CreatePlaybackDevices() {
  TRef<IConfiguration> config = Service<IConfiguration>();
  fPlaybackDevices.assign(size_t(fPlaybackDeviceCount) + 1, TRef<TBassNativePhysicalPlaybackDevice>());
  for (int32_t n = 1; n <= fPlaybackDeviceCount; ++n) {
    if (config && config->ReadOnOff("devices", "IgnoreDevice", "BASS:" + std::to_string(n), false)) continue;
    try {
      fPlaybackDevices[size_t(n)] = TBassNativePhysicalPlaybackDevice::Create(fInstance, n);
    } catch (const std::exception& e) {
      LogError(lcError,
               FormatArgs(Translate("Error initializing native audio device %d: %s"), {std::to_string(n), e.what()}));
    }
  }
}

void TBassAudioModule::ReportMissingConfiguredDevices() {
  // A card configured earlier that is not there now: its players fall back
  // to their default devices, and the log says why.
  TRef<IConfiguration> config = Service<IConfiguration>();
  if (!config) return;
  for (int32_t n = fPlaybackDeviceCount + 1; n <= kMaxConfiguredDevice; ++n) {
    if (!config->SectionExists("bass", "Device " + std::to_string(n))) continue;
    alib::TDeviceInfo info;
    alib::GetDeviceInfo(uint32_t(n), &info);
    LogError(lcWarning,
             FormatArgs(Translate("Error initializing native audio device %d: %s"),
                        {std::to_string(n), "BASS_GetDeviceInfo(): " + BassErrorText(alib::ErrorGetCode())}));
  }
}

void TBassAudioModule::AddSupportedFileExtensions() {
  TRef<IStrings> extensions = fInstance ? fInstance->GetSupportedFileExtensions() : TRef<IStrings>();
  if (!extensions) return;
  for (const char* extension : kPlayableExtensions) extensions->Add(extension);
  // Every format the library itself decodes plays too.  Asking for them
  // loads the decoding libraries, which nothing else of the start needs:
  // that runs on a worker while the program goes on starting, and the list
  // waits for them when it is first read.
  if (auto* instance = dynamic_cast<TInstanceData*>(fInstance.get())) {
    instance->AddSupportedFileExtensionsLater(&LibraryFormatExtensions);
    return;
  }
  for (const std::string& extension : LibraryFormatExtensions()) extensions->Add(extension);
}

void TBassAudioModule::LoadPlugins() {
  // Plug-ins of the library lie in "plugins/bass" beside the program; only
  // files that are there are tried, so a machine without any logs nothing.
  const std::string folder = GetApplicationDirectory();
  std::vector<std::string> paths;
  std::error_code ec;
  if (fs::is_regular_file(folder + "basswma.dll", ec)) paths.push_back("basswma.dll");
  for (const auto& entry : fs::directory_iterator(folder + "plugins/bass", ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const std::string name = entry.path().filename().string();
    if (LowerCase(name) == "basswma.dll") continue;
    paths.push_back("plugins/bass/" + name);
  }
  // Read only for plug-ins: reading the list waits for what is still being
  // found for it.
  TRef<IStrings> extensions =
      fInstance && !paths.empty() ? fInstance->GetSupportedFileExtensions() : TRef<IStrings>();
  for (const std::string& path : paths) {
    const alib::Handle plugin = alib::PluginLoad(folder + path, alib::UNICODE);
    if (plugin == 0) {
      LogError(lcError, FormatArgs(Translate("Error loading BASS plugin %s: %s"),
                                   {path, BassErrorText(alib::ErrorGetCode())}));
      continue;
    }
    fPlugins.emplace_back(fs::path(path).filename().string(), plugin);
    if (const alib::TPluginInfo* info = alib::PluginGetInfo(plugin); info && extensions)
      for (uint32_t i = 0; i < info->FormatCount; ++i) AddPatternExtensions(extensions, info->Formats[i].Exts);
  }
}

void TBassAudioModule::CreateRecordDevices() {
  TRef<IRecordDeviceList> list = Service<IRecordDeviceList>();
  alib::TDeviceInfo info;
  for (int32_t n = 0; alib::RecordGetDeviceInfo(uint32_t(n), &info); ++n) {
    TRef<TBassNativeRecordDevice> device;
    try {
      device = CreateObject<TBassNativeRecordDevice>(fInstance, n);
    } catch (const std::exception& e) {
      LogError(lcError, FormatArgs(Translate("Error initializing native record device %d: %s"),
                                   {std::to_string(n), e.what()}));
    }
    fRecordDevices.push_back(device);
    if (device && list) list->Add(TRef<IInterface>(static_cast<IAudioDevice*>(device.get())));
  }
  std::lock_guard g(fMutex);
  fRecordDeviceRefCount.assign(fRecordDevices.size(), 0);
}

void TBassAudioModule::CreateNoAudioDevices() {
  fNoPlaybackDevice = CreateObject<TBassNoPlaybackDevice>(fInstance);
  if (TRef<IPlaybackDeviceList> list = Service<IPlaybackDeviceList>())
    list->Add(TRef<IInterface>(static_cast<IAudioDevice*>(fNoPlaybackDevice.get())));
  fNoRecordDevice = CreateObject<TBassNoRecordDevice>(fInstance);
  if (TRef<IRecordDeviceList> list = Service<IRecordDeviceList>())
    list->Add(TRef<IInterface>(static_cast<IAudioDevice*>(fNoRecordDevice.get())));
}

void TBassAudioModule::Finalize() {
  if (fRegisteredAsClient)
    if (TRef<IClientList> clients = Service<IClientList>())
      clients->Remove(TRef<IInterface>(static_cast<IBassManager*>(this)));
  fRegisteredAsClient = false;
  fPlaybackDevices.clear();
  fRecordDevices.clear();
  fNoPlaybackDevice = nullptr;
  fNoRecordDevice = nullptr;
  // Whoever lists the cards next sees them all, JACK's too.
  alib::SetConfig(alib::CONFIG_JACK, 1);
  {
    std::lock_guard g(gNoticeLock);
    if (gNoticeInstance.get() == fInstance.get()) gNoticeInstance = nullptr;
  }
  TBaseModule::Finalize();
}

TBassOptions TBassAudioModule::GetOptions() {
  TReadScope<TBassAudioModule> read(*this);
  return fOptions;
}

void TBassAudioModule::SetOptions(TBassOptions iValue) {
  TUpdateScope<TBassAudioModule> update(*this);
  if (fOptions == iValue) return;
  fOptions = iValue;
  Invalidate();
}

int32_t TBassAudioModule::GetPlaybackDeviceCount() { return fPlaybackDeviceCount; }

TRef<TBassNativePhysicalPlaybackDevice> TBassAudioModule::GetPlaybackDevice(int32_t iIndex) {
  if (iIndex < 0 || size_t(iIndex) >= fPlaybackDevices.size()) return {};
  return fPlaybackDevices[size_t(iIndex)];
}

int32_t TBassAudioModule::GetRecordDeviceCount() { return int32_t(fRecordDevices.size()); }

TRef<TBassNativeRecordDevice> TBassAudioModule::GetRecordDevice(int32_t iIndex) {
  if (iIndex < 0 || size_t(iIndex) >= fRecordDevices.size()) return {};
  return fRecordDevices[size_t(iIndex)];
}

TRef<IStrings> TBassAudioModule::GetPlugins() {
  TRef<IStrings> result(new TStringsAdapter());
  for (const auto& [name, handle] : fPlugins) result->AddObject(name, handle);
  return result;
}

void TBassAudioModule::AcquireRecordDevice(int32_t iDevice) {
  std::lock_guard g(fMutex);
  if (iDevice >= int32_t(fRecordDeviceRefCount.size()))
    throw Exception(FormatArgs("Invalid BASS record device: %d", {std::to_string(iDevice)}));
  if (iDevice < 0) return;
  if (fRecordDeviceRefCount[size_t(iDevice)] == 0) alib::RecordInit(iDevice);
  ++fRecordDeviceRefCount[size_t(iDevice)];
}

void TBassAudioModule::ReleaseRecordDevice(int32_t iDevice) {
  std::lock_guard g(fMutex);
  if (iDevice >= int32_t(fRecordDeviceRefCount.size()))
    throw Exception(FormatArgs("Invalid BASS record device: %d", {std::to_string(iDevice)}));
  if (iDevice < 0 || fRecordDeviceRefCount[size_t(iDevice)] <= 0) return;
  if (--fRecordDeviceRefCount[size_t(iDevice)] == 0) {
    alib::RecordSetDevice(uint32_t(iDevice));
    alib::RecordFree();
  }
}

int32_t TBassAudioModule::GetRecordDeviceUseCount(int32_t iDevice) {
  std::lock_guard g(fMutex);
  if (iDevice < 0 || size_t(iDevice) >= fRecordDeviceRefCount.size()) return 0;
  return fRecordDeviceRefCount[size_t(iDevice)];
}

TRef<IBassMixPlaybackDevice> TBassAudioModule::GetNoPlaybackDevice() {
  return TRef<IBassMixPlaybackDevice>(fNoPlaybackDevice.get());
}

}  // namespace tessaron
