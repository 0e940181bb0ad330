// The audio module: brings the audio library into the program.
//
// Initialize checks the library's version, applies the library options of
// category "bass" section "General", reads the module options ("Options"),
// registers the audio classes with the factory (AudioModuleClasses.h), adds
// itself to the instance's clients as IBassManager, creates a physical
// device with its logical devices for every output the library offers
// (unless "devices"/"IgnoreDevice"/"BASS:%d" is on), records the playable
// file extensions, creates a record device for every input, and finally
// the no-audio playback and record devices ("NOAUDIO").  The devices of the
// professional interfaces come from modules of their own
// (BassDeviceModules.h).
//
// The library numbers its sound cards in a stable order (by the card's
// stable name, not the order the system found them in), so a configured
// "BASS:%d:%d" keeps naming the same card while the same cards are there;
// docs/audio.md gives the mapping.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/BaseModule.h"
#include "audio/BassInterfaces.h"
#include "devices/NativeDevices.h"
#include "devices/NoAudioDevice.h"
#include "devices/RecordDevice.h"

namespace tessaron {

class IBassAudioModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{C288F77F-5697-49BA-8144-E156E999FCC3}");
  virtual TBassOptions GetOptions() = 0;
  // For sources built afterwards; not written to the configuration.
  virtual void SetOptions(TBassOptions iValue) = 0;
  // The outputs the library offers (numbers 1 .. count), ignored and failed ones included.
  virtual int32_t GetPlaybackDeviceCount() = 0;
  // Nil for an ignored or failed device.
  virtual TRef<TBassNativePhysicalPlaybackDevice> GetPlaybackDevice(int32_t iIndex) = 0;
  virtual int32_t GetRecordDeviceCount() = 0;
  virtual TRef<TBassNativeRecordDevice> GetRecordDevice(int32_t iIndex) = 0;
  virtual TRef<IStrings> GetPlugins() = 0;
};

// Raises "Invalid BASS version: expected %4x, got %8x" unless the upper 16
// bits of iVersion are 0x0204.
void CheckBassVersion(uint32_t iVersion);
// Whether a device ID of the device assignment names a JACK device: a JACK
// group ("BASSASIO:..."), or a sound card ("BASS:n", "BASS:n:p"; an input
// "BASS:r" with iRecording) beyond the iCount cards found without JACK.
bool NamesAJackDevice(const std::string& iID, uint32_t iCount, bool iRecording);

// Starts reading the sound cards on a worker the way the module's start
// first reads them in iRunMode (in playout without JACK's devices, else
// with them), so that the program's start goes on meanwhile: the module's
// start then takes that list instead of reading again (alib::ReadDevicesAhead).
// FinishReadingSoundCards waits for the worker, before the process ends.
void ReadSoundCardsAhead(TRunMode iRunMode);
void FinishReadingSoundCards();

class TBassAudioModule : public TBaseModule, public virtual IBassAudioModule, public virtual IBassManager {
 public:
  using TBaseModule::TBaseModule;

  // "WDM Audio" (translated).
  std::string GetDescription() override;
  void Initialize() override;
  void Finalize() override;

  // IBassAudioModule and IBassManager
  TBassOptions GetOptions() override;
  void SetOptions(TBassOptions iValue) override;
  int32_t GetPlaybackDeviceCount() override;
  TRef<TBassNativePhysicalPlaybackDevice> GetPlaybackDevice(int32_t iIndex) override;
  int32_t GetRecordDeviceCount() override;
  TRef<TBassNativeRecordDevice> GetRecordDevice(int32_t iIndex) override;
  TRef<IStrings> GetPlugins() override;

  // Use count of a sound-card input; raises "Invalid BASS record device: %d"
  // beyond the inputs; a negative number does nothing.
  void AcquireRecordDevice(int32_t iDevice) override;
  void ReleaseRecordDevice(int32_t iDevice) override;
  int32_t GetRecordDeviceUseCount(int32_t iDevice);
  TRef<IBassMixPlaybackDevice> GetNoPlaybackDevice() override;

 private:
  void ApplyLibraryConfiguration();
  // In playout, JACK's host API only when the device assignment names a JACK
  // device: otherwise the program joins no JACK graph.  True when it read the
  // sound cards with the JACK setting that stays (they need no second read).
  bool UseJackWhereConfigured();
  void CreatePlaybackDevices();
  void ReportMissingConfiguredDevices();
  void AddSupportedFileExtensions();
  void LoadPlugins();
  void CreateRecordDevices();
  void CreateNoAudioDevices();
  void LogError(TLogCategory iCategory, const std::string& iText);

  std::mutex fMutex;  // the record devices' use counts
  TBassOptions fOptions;
  int32_t fPlaybackDeviceCount = 0;
  std::vector<TRef<TBassNativePhysicalPlaybackDevice>> fPlaybackDevices;
  std::vector<TRef<TBassNativeRecordDevice>> fRecordDevices;
  std::vector<int32_t> fRecordDeviceRefCount;
  TRef<TBassNoPlaybackDevice> fNoPlaybackDevice;
  TRef<TBassNoRecordDevice> fNoRecordDevice;
  std::vector<std::pair<std::string, alib::Handle>> fPlugins;
  bool fRegisteredAsClient = false;
};

}  // namespace tessaron
