// The audio module on a real application instance: a temporary root folder
// with its configuration, a temporary HOME (so ALSA reads only the test's
// own .asoundrc) and no JACK server unless the test starts one.
#pragma once

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppServices.h"
#include "app/FileManager.h"
#include "app/InstanceFixture.h"
#include "audiolib/AudioLib.h"
#include "audiolib/JackTestServer.h"
#include "devices/BassAudioModule.h"
#include "devices/BassDeviceModules.h"
#include "interfaces/Logger.h"
#include "model/Factory.h"

namespace tessaron::test {

// The library's options are process-wide: each test gives back what it found.
class TLibraryOptionsScope {
 public:
  TLibraryOptionsScope() {
    for (uint32_t option : kOptions) fValues.push_back(alib::GetConfig(option));
    fAgent = alib::GetConfigText(alib::CONFIG_NET_AGENT);
  }
  ~TLibraryOptionsScope() {
    for (size_t i = 0; i < std::size(kOptions); ++i)
      if (fValues[i] != alib::NO_DATA) alib::SetConfig(kOptions[i], fValues[i]);
    alib::SetConfigText(alib::CONFIG_NET_AGENT, fAgent);
  }

 private:
  static constexpr uint32_t kOptions[] = {
      alib::CONFIG_BUFFER,         alib::CONFIG_UPDATEPERIOD,   alib::CONFIG_FLOATDSP,    alib::CONFIG_NET_TIMEOUT,
      alib::CONFIG_NET_BUFFER,     alib::CONFIG_NET_PREBUF,     alib::CONFIG_NET_PLAYLIST, alib::CONFIG_UPDATETHREADS,
      alib::CONFIG_NET_READTIMEOUT, alib::CONFIG_ASYNCFILE_BUFFER, alib::CONFIG_DEV_BUFFER, alib::CONFIG_JACK};
  std::vector<uint32_t> fValues;
  std::string fAgent;
};

// The output and input device numbers of the JACK server the environment
// reaches (0 and -1 when there is none); PortAudio may miss a server that
// answers slowly, so the lists are read again for up to ten seconds.
inline void FindJackDevices(uint32_t& oOutput, int& oInput) {
  constexpr const char* kJackDriver = "JACK Audio Connection Kit";
  oOutput = 0;
  oInput = -1;
  for (int attempt = 0; attempt < 40 && (oOutput == 0 || oInput < 0); ++attempt) {
    alib::TDeviceInfo info;
    for (uint32_t i = 0; alib::GetDeviceInfo(i, &info); ++i)
      if (info.Driver == kJackDriver) oOutput = i;
    for (uint32_t i = 0; alib::RecordGetDeviceInfo(i, &info); ++i)
      if (info.Driver == kJackDriver) oInput = int(i);
    if (oOutput == 0 || oInput < 0) ClockSleep(250);
  }
}

// Ends a test suite's JACK server, after the library let go of its devices
// (which it does while the server still runs).
inline void StopJackServer(TJackServer*& ioServer) {
  {
    TEnvScope server("JACK_DEFAULT_SERVER", "tessaron-nobody-" + std::to_string(getpid()));
    alib::TDeviceInfo info;
    alib::GetDeviceInfo(0, &info);
  }
  delete ioServer;
  ioServer = nullptr;
}

// A sound card of the test's own, for its ~/.asoundrc: ALSA's null plugin
// under a name and a description, listed like a card.  Not a "file" plugin
// on top of it: the card is probed with its largest buffer, which the file
// plugin allocates (about 3 GB), and under AddressSanitizer each allocation
// and free writes its shadow, several seconds per start of the module.
inline constexpr const char* kTestCardAsoundrc =
    "pcm.tessaron_card {\n  type null\n  hint { show on description \"Tessaron test card\" }\n}\n";

class TAudioModuleEnvironment {
 public:
  // iJackServer: the JACK server the program may reach ("" for none).
  explicit TAudioModuleEnvironment(const std::string& iJackServer = "", const std::string& iAsoundrc = "") {
    WriteFileBytes(fHome.Path() / ".asoundrc", iAsoundrc);
    fEnvHome = std::make_unique<TEnvScope>("HOME", fHome.Path().string());
    fEnvServer = std::make_unique<TEnvScope>(
        "JACK_DEFAULT_SERVER", iJackServer.empty() ? "tessaron-nobody-" + std::to_string(getpid()) : iJackServer);
    fEnvNoStart = std::make_unique<TEnvScope>("JACK_NO_START_SERVER", "1");
    snd_config_update_free_global();
  }
  ~TAudioModuleEnvironment() {
    fEnvNoStart.reset();
    fEnvServer.reset();
    fEnvHome.reset();
    fEnvAlsa.reset();
    snd_config_update_free_global();
  }
  const std::filesystem::path& Home() const { return fHome.Path(); }

 private:
  TTempDir fHome;
  std::unique_ptr<TEnvScope> fEnvHome;
  std::unique_ptr<TEnvScope> fEnvAlsa;
  std::unique_ptr<TEnvScope> fEnvServer;
  std::unique_ptr<TEnvScope> fEnvNoStart;
};

// An instance with the audio modules: the audio module and those of the
// professional interfaces, in the program's order.
class TAudioModuleInstance {
 public:
  TAudioModuleInstance() = default;
  ~TAudioModuleInstance() { Stop(); }

  void WriteConfig(const std::string& iCategory, const std::string& iText) { fRoot.WriteConfig(iCategory, iText); }
  // Modules a test adds after the audio modules.
  std::function<void(const TRef<IInstanceData>&)> MoreModules;
  // With the file manager (file items that read their files).
  bool WithFileManager = false;
  // The run mode's name ("playout", ...; "" for none).
  std::string Mode;

  // iInterfaceModules: with the modules of the professional interfaces (an
  // installation may leave them out).
  TRef<TTessaronInstance>& Start(bool iInterfaceModules = true) {
    TInstanceServiceCreators creators;
    AddModelServiceCreators(creators);
    AddAppServiceCreators(creators);
    if (WithFileManager) AddFileManagerServiceCreator(creators);
    creators.CreateModules = [this, iInterfaceModules](const TRef<IInstanceData>& iInstance) {
      iInstance->AddModule(TRef<IModule>(CreateObject<TBassAudioModule>(iInstance)));
      if (iInterfaceModules) {
        iInstance->AddModule(TRef<IModule>(CreateObject<TBassASIOModule>(iInstance)));
        iInstance->AddModule(TRef<IModule>(CreateObject<TBassWASAPIModule>(iInstance)));
      }
      if (MoreModules) MoreModules(iInstance);
    };
    TRef<TTessaronInstance>& instance = fRoot.New(creators, Mode);
    instance->Initialize();
    return instance;
  }
  void Stop() { fRoot.Release(); }
  TRef<TTessaronInstance>& Instance() { return fRoot.Instance(); }
  // The root folder with the configuration files.
  TInstanceFixture& Root() { return fRoot; }

  template <class T>
  TRef<T> ModuleOf() {
    TRef<IModuleList> modules = Instance()->GetModules();
    for (int32_t i = 0; modules && i < modules->GetCount(); ++i)
      if (auto* module = dynamic_cast<T*>(modules->GetItem(i).get())) return TRef<T>(module);
    return {};
  }
  TRef<TBassAudioModule> Module() { return ModuleOf<TBassAudioModule>(); }
  TRef<TBassASIOModule> ASIOModule() { return ModuleOf<TBassASIOModule>(); }
  TRef<TBassWASAPIModule> WASAPIModule() { return ModuleOf<TBassWASAPIModule>(); }

  static std::vector<std::string> IDs(const TRef<IAudioDeviceList>& iList) {
    std::vector<std::string> ids;
    for (int32_t i = 0; iList && i < iList->GetCount(); ++i) ids.push_back(iList->GetAudioDevice(i)->GetID());
    return ids;
  }
  std::vector<std::string> PlaybackIDs() { return IDs(TRef<IAudioDeviceList>(Instance()->GetPlaybackDevices())); }
  std::vector<std::string> RecordIDs() { return IDs(TRef<IAudioDeviceList>(Instance()->GetRecordDevices())); }
  TRef<IPlaybackDevice> Playback(const std::string& iID) {
    TRef<IPlaybackDeviceList> list = Instance()->GetPlaybackDevices();
    const int32_t index = list->IndexOfID(iID);
    return index < 0 ? TRef<IPlaybackDevice>() : list->GetItem(index);
  }
  TRef<IRecordDevice> Record(const std::string& iID) {
    TRef<IRecordDeviceList> list = Instance()->GetRecordDevices();
    const int32_t index = list->IndexOfID(iID);
    return index < 0 ? TRef<IRecordDevice>() : list->GetItem(index);
  }

  // The system log's messages of a category.
  std::vector<std::string> Log(TLogCategory iCategory) {
    std::vector<std::string> result;
    TRef<ILogEntryList> entries = Instance()->GetLogger()->GetEntries();
    for (int32_t i = 0; entries && i < entries->GetCount(); ++i)
      if (TRef<ILogEntry> entry = entries->GetItem(i); entry && entry->GetCategory() == iCategory)
        result.push_back(entry->GetMessage());
    return result;
  }

 private:
  TInstanceFixture fRoot;
};

}  // namespace tessaron::test
