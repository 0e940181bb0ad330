/*
 * Wraps each WASAPI endpoint in a physical device that holds its settings and opens it, and offers
 * it to the program as logical devices: one per channel pair for playback, one with all channels
 * for recording. Endpoints open on first use and close after the last. For playback the library
 * pulls data from a shared mixer that is counted by its users; for recording it pushes buffers to
 * registered callbacks, which lead into HandleInput of the base class. The effective mode, rate
 * and channel count are fixed at construction, and their setters change only the configured values
 * beside them.
 */
#include "devices/WasapiDevices.h"

#include <algorithm>

#include "audio/BassHelpers.h"
#include "audio/BassSource.h"
#include "audiolib/BassUtils.h"
#include "devices/DeviceSettings.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"

namespace tessaron {

namespace {

}  // namespace

// ---- TBaseBassWASAPIPhysicalDevice ----

TBaseBassWASAPIPhysicalDevice::TBaseBassWASAPIPhysicalDevice(const TRef<IInstanceData>& iInstance, bool iIsOutput,
                                                             int32_t iDeviceIndex)
    : TUpdateObject(iInstance), fIsOutput(iIsOutput), fDeviceIndex(iDeviceIndex) {
  alib::TWASAPIDeviceInfo info;
  BassCheck("BASS_WASAPI_GetDeviceInfo", alib::WASAPIGetDeviceInfo(uint32_t(iDeviceIndex), &info));
  fDeviceName = info.Name + ((info.Flags & alib::DEVICE_LOOPBACK) ? " (loopback)" : "");
  // GetConfigSectionName builds the section name from this ID, so the ID has to be set before the
  // settings are read. Using the ID and not the index lets settings follow an endpoint whose place
  // in the list changes.
  fDeviceID = info.ID;
  fSharedSampleRate = int32_t(info.MixFreq);
  fSharedChannels = int32_t(info.MixChans);
  const int32_t defaultBuffer = iIsOutput ? 50 : 1000;
  TRef<IConfiguration> config = ServiceOf<IConfiguration>(iInstance);
  const std::string section = GetConfigSectionName();
  fBufferSize = defaultBuffer;
  if (config) {
    // Only the text Exclusive selects exclusive mode; any other stored value means shared.
    fMode = config->ReadString("bass", section, "Mode", "Shared") == "Exclusive" ? wmExclusive : wmShared;
    fSampleRate = config->ReadInteger("bass", section, "SampleRate", fSharedSampleRate);
    fChannels = std::max<int32_t>(0, config->ReadInteger("bass", section, "Channels", 0));
    // A stored 0 (or less) is the default: an endpoint never opens with no buffer.
    fBufferSize = WorkingBufferMs(config->ReadInteger("bass", section, "BufferSize", defaultBuffer), defaultBuffer);
    fUpdatePeriod = std::clamp<int32_t>(config->ReadInteger("bass", section, "UpdatePeriod", 0), 0, 1000);
  }
  fOptions = ReadOptionSet<TWASAPIOption>(config, "bass", section, {});
  // The effective values describe what the endpoint is expected to run with. Shared mode takes the
  // mix format reported by the library and ignores the configured rate and channels; exclusive
  // mode takes the configured ones. With a mix format of 48000 Hz, a stored SampleRate of 96000
  // matters only in exclusive mode.
  fEffectiveMode = fMode;
  if (fMode == wmShared) {
    fEffectiveSampleRate = fSharedSampleRate;
    fEffectiveChannels = fSharedChannels;
  } else {
    fEffectiveSampleRate = fSampleRate;
    fEffectiveChannels = fChannels;
  }
}

std::string TBaseBassWASAPIPhysicalDevice::GetConfigSectionName() const {
  return (fIsOutput ? "WASAPI Playback Device " : "WASAPI Record Device ") + fDeviceID;
}

std::string TBaseBassWASAPIPhysicalDevice::GetSummary() {
  TReadScope<TBaseBassWASAPIPhysicalDevice> read(*this);
  return fDeviceName + ", Mode=" + OptionKey(fMode) + ", SampleRate=" + std::to_string(fSampleRate) +
         ", Channels=" + std::to_string(fChannels) + ", BufferSize=" + std::to_string(fBufferSize) +
         ", Options=" + OptionSetText(fOptions);
}

TWASAPIMode TBaseBassWASAPIPhysicalDevice::GetMode() {
  TReadScope<TBaseBassWASAPIPhysicalDevice> read(*this);
  return fMode;
}
void TBaseBassWASAPIPhysicalDevice::SetMode(TWASAPIMode iValue) {
  TUpdateScope<TBaseBassWASAPIPhysicalDevice> update(*this);
  if (fMode == iValue) return;
  fMode = iValue;
  Invalidate();
}
int32_t TBaseBassWASAPIPhysicalDevice::GetSampleRate() { return GetLocked(fSampleRate); }
void TBaseBassWASAPIPhysicalDevice::SetSampleRate(int32_t iValue) {
  TUpdateScope<TBaseBassWASAPIPhysicalDevice> update(*this);
  SetLockedInteger(fSampleRate, std::max<int32_t>(0, iValue), 1);
}
int32_t TBaseBassWASAPIPhysicalDevice::GetChannels() { return GetLocked(fChannels); }
void TBaseBassWASAPIPhysicalDevice::SetChannels(int32_t iValue) {
  TUpdateScope<TBaseBassWASAPIPhysicalDevice> update(*this);
  SetLockedInteger(fChannels, std::max<int32_t>(0, iValue), 1);
}
int32_t TBaseBassWASAPIPhysicalDevice::GetBufferSize() { return GetLocked(fBufferSize); }
void TBaseBassWASAPIPhysicalDevice::SetBufferSize(int32_t iValue) {
  // As when read: an endpoint never opens with no buffer.
  TUpdateScope<TBaseBassWASAPIPhysicalDevice> update(*this);
  // The fallback matches the constructor: 50 ms for playback, 1000 ms for recording. A new value
  // counts from the next opening, as the size is handed over only in WASAPIInit.
  SetLockedInteger(fBufferSize, WorkingBufferMs(iValue, fIsOutput ? 50 : 1000), 1);
}
int32_t TBaseBassWASAPIPhysicalDevice::GetUpdatePeriod() { return GetLocked(fUpdatePeriod); }
void TBaseBassWASAPIPhysicalDevice::SetUpdatePeriod(int32_t iValue) {
  TUpdateScope<TBaseBassWASAPIPhysicalDevice> update(*this);
  SetLockedInteger(fUpdatePeriod, std::clamp<int32_t>(iValue, 0, 1000), 1);
}
TWASAPIOptions TBaseBassWASAPIPhysicalDevice::GetOptions() {
  TReadScope<TBaseBassWASAPIPhysicalDevice> read(*this);
  return fOptions;
}
void TBaseBassWASAPIPhysicalDevice::SetOptions(TWASAPIOptions iValue) {
  TUpdateScope<TBaseBassWASAPIPhysicalDevice> update(*this);
  if (fOptions == iValue) return;
  fOptions = iValue;
  Invalidate();
}

// Turns the effective settings into arguments for WASAPIInit. In shared mode rate and channels are
// passed as 0, which asks the library for the endpoint's mix format. In exclusive mode the
// effective values are passed, with negative ones raised to 0 so that the unsigned cast cannot
// make them huge.
uint32_t TBaseBassWASAPIPhysicalDevice::InitFlags(uint32_t& oRate, uint32_t& oChannels) {
  uint32_t flags = alib::WASAPI_AUTOFORMAT;
  if (fEffectiveMode == wmExclusive) {
    flags |= alib::WASAPI_EXCLUSIVE;
    oRate = uint32_t(std::max(fEffectiveSampleRate, 0));
    oChannels = uint32_t(std::max(fEffectiveChannels, 0));
  } else {
    oRate = 0;
    oChannels = 0;
  }
  // Read from the current options, so unlike the mode, a change through SetOptions takes effect at
  // the next opening.
  if (fOptions.Contains(woEventDrivenBuffering)) flags |= alib::WASAPI_EVENT;
  return flags;
}

// ---- TBassWASAPIPhysicalPlaybackDevice ----

TBassWASAPIPhysicalPlaybackDevice::TBassWASAPIPhysicalPlaybackDevice(const TRef<IInstanceData>& iInstance,
                                                                     int32_t iDeviceIndex)
    : TBaseBassWASAPIPhysicalDevice(iInstance, true, iDeviceIndex) {}

TBassWASAPIPhysicalPlaybackDevice::~TBassWASAPIPhysicalPlaybackDevice() { Close(); }

void TBassWASAPIPhysicalPlaybackDevice::CreateLogicalDevices() {
  TRef<IPlaybackDeviceList> list = Service<IPlaybackDeviceList>();
  TRef<TBassWASAPIPhysicalPlaybackDevice> self(this);
  // One logical device per full pair: 6 channels give the pairs 0, 1 and 2, 5 channels give two
  // pairs and leave the last channel out, and fewer than 2 give none.
  for (int32_t s = 0; s < fEffectiveChannels / 2; ++s) {
    TRef<TBassWASAPIPlaybackDevice> device = CreateObject<TBassWASAPIPlaybackDevice>(fInstance, self, fEffectiveChannels, s);
    if (list) list->Add(TRef<IInterface>(static_cast<IAudioDevice*>(device.get())));
  }
}

// Runs on the library's thread without the device lock, which is why the mixer handle is atomic.
// NO_DATA is the error value of ChannelGetData and not a length, so it is reported as 0 bytes,
// like a missing mixer.
uint32_t TBassWASAPIPhysicalPlaybackDevice::WASAPIOutputProc(void* iBuffer, uint32_t iLength, void* iUser) {
  auto* self = static_cast<TBassWASAPIPhysicalPlaybackDevice*>(iUser);
  const alib::Handle mixer = self->fMixerChannel.load(std::memory_order_acquire);
  const uint32_t n = mixer ? alib::ChannelGetData(mixer, iBuffer, iLength) : 0;
  return n == alib::NO_DATA ? 0 : n;
}

// All pairs of an endpoint share one mixer. The first call opens the endpoint and creates the
// mixer, later ones only raise the count: with two users the endpoint runs on until both have
// called ReleaseMixer.
alib::Handle TBassWASAPIPhysicalPlaybackDevice::AcquireMixer() {
  TUpdateScope<TBassWASAPIPhysicalPlaybackDevice> update(*this);
  if (fMixerUseCount > 0) {
    ++fMixerUseCount;
    return fMixerChannel.load();
  }
  uint32_t rate = 0, channels = 0;
  const uint32_t flags = InitFlags(rate, channels);
  // A failed opening gives its use back, so the next user tries again.
  BassCheck("BASS_WASAPI_Init", alib::WASAPIInit(fDeviceIndex, rate, channels, flags, float(fBufferSize) / 1000.0f,
                                                 float(fUpdatePeriod) / 1000.0f, &WASAPIOutputProc, this));
  alib::Handle mixer = 0;
  try {
    alib::TWASAPIInfo info;
    BassCheck("BASS_WASAPI_GetInfo", alib::WASAPIGetInfo(&info));
    if (int32_t(info.Freq) != fEffectiveSampleRate || int32_t(info.Chans) != fEffectiveChannels)
      LogTo(fInstance, lcWarning,
            FormatArgs(Translate("ALSA device %s using different parameters (%d/%d) than expected (%d/%d)"),
                       {fDeviceName, std::to_string(info.Freq), std::to_string(info.Chans),
                        std::to_string(fEffectiveSampleRate), std::to_string(fEffectiveChannels)}));
    // Built from the format the endpoint really got, not the expected one, since WASAPIOutputProc
    // puts the mixer's data into the endpoint's buffer unconverted. As a decoding channel it
    // renders only when pulled, and MIXER_NONSTOP keeps it delivering while no source plays.
    mixer = alib::MixerStreamCreate(info.Freq, info.Chans, alib::SAMPLE_FLOAT | alib::MIXER_NONSTOP | alib::STREAM_DECODE);
    BassCheck("BASS_Mixer_StreamCreate", mixer != 0);
    // Stored before the start, so that the first callback already finds the mixer.
    fMixerChannel.store(mixer, std::memory_order_release);
    BassCheck("BASS_WASAPI_Start", alib::WASAPIStart());
  } catch (...) {
    // Undone in the same order as in Close: the endpoint first, then the mixer its callback reads.
    // The device is selected because WASAPIFree acts on the current one.
    alib::WASAPISetDevice(uint32_t(fDeviceIndex));
    alib::WASAPIFree();
    fMixerChannel.store(0);
    if (mixer) alib::StreamFree(mixer);
    throw;
  }
  fMixerUseCount = 1;
  return mixer;
}

void TBassWASAPIPhysicalPlaybackDevice::ReleaseMixer() {
  TUpdateScope<TBassWASAPIPhysicalPlaybackDevice> update(*this);
  if (fMixerUseCount <= 0) return;
  if (--fMixerUseCount == 0) Close();
}

int32_t TBassWASAPIPhysicalPlaybackDevice::GetMixerUseCount() { return GetLocked(fMixerUseCount); }

// The stored handle serves as the open flag, so a second call, such as the destructor's after the
// last ReleaseMixer, does nothing.
void TBassWASAPIPhysicalPlaybackDevice::Close() {
  const alib::Handle mixer = fMixerChannel.load();
  if (!mixer) return;
  // The endpoint stops before the mixer it pulls goes.
  if (alib::WASAPISetDevice(uint32_t(fDeviceIndex))) {
    alib::WASAPIStop(true);
    alib::WASAPIFree();
  }
  fMixerChannel.store(0);
  alib::StreamFree(mixer);
}

// ---- TBassWASAPIPhysicalRecordDevice ----

TBassWASAPIPhysicalRecordDevice::TBassWASAPIPhysicalRecordDevice(const TRef<IInstanceData>& iInstance,
                                                                 int32_t iDeviceIndex)
    : TBaseBassWASAPIPhysicalDevice(iInstance, false, iDeviceIndex) {}

TBassWASAPIPhysicalRecordDevice::~TBassWASAPIPhysicalRecordDevice() { Close(); }

// Unlike playback, the channels are not split into pairs: a single record device carries all of
// them, and an endpoint without channels gets none.
void TBassWASAPIPhysicalRecordDevice::CreateLogicalDevices() {
  if (fEffectiveChannels <= 0) return;
  TRef<TBassWASAPIRecordDevice> device =
      CreateObject<TBassWASAPIRecordDevice>(fInstance, TRef<TBassWASAPIPhysicalRecordDevice>(this));
  if (TRef<IRecordDeviceList> list = Service<IRecordDeviceList>())
    list->Add(TRef<IInterface>(static_cast<IAudioDevice*>(device.get())));
}

// Hands each buffer to the registered callbacks in order of registration. The lock is held for the
// whole round, so a StopRecording on another thread returns only when the removed callback is no
// longer running. Returning 0 would stop the input, so the length is passed back.
uint32_t TBassWASAPIPhysicalRecordDevice::WASAPIInputProc(void* iBuffer, uint32_t iLength, void* iUser) {
  auto* self = static_cast<TBassWASAPIPhysicalRecordDevice*>(iUser);
  std::lock_guard g(self->fCallbackLock);
  for (const TCallback& callback : self->fCallbacks) callback.Proc(iBuffer, iLength, callback.User);
  return iLength;
}

// The first callback opens and starts the endpoint; later ones only join the list. Registration
// comes last, so a failed opening leaves no entry behind, and buffers that arrive before it go to
// no one.
void TBassWASAPIPhysicalRecordDevice::StartRecording(int32_t iSpeakers, alib::TWASAPIProc iProc, void* iUser) {
  TUpdateScope<TBassWASAPIPhysicalRecordDevice> update(*this);
  if (!fOpen) {
    uint32_t rate = 0, channels = 0;
    const uint32_t flags = InitFlags(rate, channels);
    BassCheck("BASS_WASAPI_Init", alib::WASAPIInit(fDeviceIndex, rate, channels, flags, float(fBufferSize) / 1000.0f,
                                                   float(fUpdatePeriod) / 1000.0f, &WASAPIInputProc, this));
    if (!alib::WASAPIStart()) {
      // The text is built before WASAPIFree, which could replace the library's last error code.
      const std::string text = "BASS_WASAPI_Start: " + BassErrorText(alib::ErrorGetCode());
      alib::WASAPIFree();
      throw EBassAudio(text);
    }
    fOpen = true;
  }
  std::lock_guard g(fCallbackLock);
  fCallbacks.push_back(TCallback{iSpeakers, iProc, iUser});
}

void TBassWASAPIPhysicalRecordDevice::StopRecording(alib::TWASAPIProc iProc) {
  TUpdateScope<TBassWASAPIPhysicalRecordDevice> update(*this);
  bool empty = false;
  {
    std::lock_guard g(fCallbackLock);
    // Entries are matched by function alone, so if the same one is registered twice the earliest
    // entry goes; an unknown function changes nothing.
    auto it = std::find_if(fCallbacks.begin(), fCallbacks.end(), [&](const TCallback& c) { return c.Proc == iProc; });
    if (it == fCallbacks.end()) return;
    fCallbacks.erase(it);
    empty = fCallbacks.empty();
  }
  // Called after the callback lock is released: closing while holding it could block against an
  // input callback that waits for that lock.
  if (empty) Close();
}

void TBassWASAPIPhysicalRecordDevice::Close() {
  if (!fOpen) return;
  if (alib::WASAPISetDevice(uint32_t(fDeviceIndex))) alib::WASAPIFree();
  fOpen = false;
}

// ---- TBassWASAPIPlaybackDevice ----

namespace {

// Stands for one use of the shared mixer: DoGetMixer takes the use and this destructor gives it
// back. The reference keeps the physical device alive until then.
class TBassWASAPIPlaybackDeviceMixer : public TBaseBassMixer {
 public:
  TBassWASAPIPlaybackDeviceMixer(const TRef<IInstanceData>& iInstance,
                                 const TRef<TBassWASAPIPhysicalPlaybackDevice>& iDevice, alib::Handle iMixer)
      : TBaseBassMixer(iInstance, iMixer), fDevice(iDevice) {}
  ~TBassWASAPIPlaybackDeviceMixer() override { fDevice->ReleaseMixer(); }

 private:
  TRef<TBassWASAPIPhysicalPlaybackDevice> fDevice;
};

}  // namespace

TBassWASAPIPlaybackDevice::TBassWASAPIPlaybackDevice(const TRef<IInstanceData>& iInstance,
                                                     const TRef<TBassWASAPIPhysicalPlaybackDevice>& iPhysicalDevice,
                                                     int32_t iTotalChannels, int32_t iSpeakers)
    : TBaseBassMixPlaybackDevice(iInstance),
      fPhysicalDevice(iPhysicalDevice),
      fTotalChannels(iTotalChannels),
      fSpeakers(iSpeakers) {}

// The first pair has no suffix, so its ID does not depend on the number of channels; the second
// pair, with fSpeakers 1, ends in 3/4.
std::string TBassWASAPIPlaybackDevice::GetID() {
  if (fSpeakers == 0) return "WASAPI:" + fPhysicalDevice->GetDeviceID();
  return "WASAPI:" + fPhysicalDevice->GetDeviceID() + ":" + std::to_string(2 * fSpeakers + 1) + "/" +
         std::to_string(2 * fSpeakers + 2);
}

std::string TBassWASAPIPlaybackDevice::GetDisplayName() {
  if (fTotalChannels <= 2) return "ALSA: " + fPhysicalDevice->GetDeviceName();
  return "ALSA: " + fPhysicalDevice->GetDeviceName() + " (" + std::to_string(2 * fSpeakers + 1) + "/" +
         std::to_string(2 * fSpeakers + 2) + ")";
}

TRef<IBassMixer> TBassWASAPIPlaybackDevice::DoGetMixer() {
  const alib::Handle mixer = fPhysicalDevice->AcquireMixer();
  try {
    return TRef<IBassMixer>(CreateObject<TBassWASAPIPlaybackDeviceMixer>(fInstance, fPhysicalDevice, mixer).get());
  } catch (...) {
    // Without a mixer object no destructor gives the use back, so it is done here; otherwise the
    // endpoint would stay open.
    fPhysicalDevice->ReleaseMixer();
    throw;
  }
}

// ---- TBassWASAPIRecordDevice ----

TBassWASAPIRecordDevice::TBassWASAPIRecordDevice(const TRef<IInstanceData>& iInstance,
                                                 const TRef<TBassWASAPIPhysicalRecordDevice>& iPhysicalDevice)
    : TBaseBassRecordDevice(iInstance), fPhysicalDevice(iPhysicalDevice) {
  // The format is set before CreateLevelChannel, which fixes the level meter to it. The samples
  // are float, as BASSWASAPI delivers them whatever the endpoint's own format.
  fChannels = fPhysicalDevice->GetEffectiveChannels();
  fSamplerate = fPhysicalDevice->GetEffectiveSampleRate();
  fSampleFormat = sfFloat;
  CreateLevelChannel();
}

std::string TBassWASAPIRecordDevice::GetDisplayName() {
  if (fChannels <= 2) return "ALSA: " + fPhysicalDevice->GetDeviceName();
  return "ALSA: " + fPhysicalDevice->GetDeviceName() + " (multichannel)";
}

uint32_t TBassWASAPIRecordDevice::WASAPIRecordingProc(void* iBuffer, uint32_t iLength, void* iUser) {
  static_cast<TBassWASAPIRecordDevice*>(iUser)->HandleInput(iBuffer, iLength);
  return iLength;
}

// Runs inside Acquire for the first user; an exception from StartRecording passes through and
// leaves the use count at 0.
void TBassWASAPIRecordDevice::StartCapture() { fPhysicalDevice->StartRecording(0, &WASAPIRecordingProc, this); }

void TBassWASAPIRecordDevice::StopCapture() { fPhysicalDevice->StopRecording(&WASAPIRecordingProc); }

// ---- Start-up ----

TWASAPIDevices CreateWASAPIDevices(const TRef<IInstanceData>& iInstance) {
  TWASAPIDevices devices;
  alib::TWASAPIDeviceInfo info;
  // The loop ends at the first index the library does not know. Skipped entries are counted too,
  // because the physical device needs the library's own index.
  for (uint32_t i = 0; alib::WASAPIGetDeviceInfo(i, &info); ++i) {
    if (!(info.Flags & alib::DEVICE_ENABLED)) continue;
    // ALSA's "null" PCM discards what it plays and records silence: the
    // no-audio devices do that already, so a machine without a sound card
    // offers only those.
    if (info.ID == "null") continue;
    // Each endpoint has its own try block, so one that fails to initialise is logged and the loop
    // goes on with the next.
    try {
      if (info.Flags & alib::DEVICE_INPUT) {
        TRef<TBassWASAPIPhysicalRecordDevice> device =
            CreateObject<TBassWASAPIPhysicalRecordDevice>(iInstance, int32_t(i));
        device->CreateLogicalDevices();
        devices.Record.push_back(device);
      } else {
        TRef<TBassWASAPIPhysicalPlaybackDevice> device =
            CreateObject<TBassWASAPIPhysicalPlaybackDevice>(iInstance, int32_t(i));
        device->CreateLogicalDevices();
        devices.Playback.push_back(device);
      }
    } catch (const std::exception& e) {
      LogTo(iInstance, lcError,
            FormatArgs(Translate("Error initializing ALSA device %d: %s"), {std::to_string(i), e.what()}));
    }
  }
  return devices;
}

}  // namespace tessaron
