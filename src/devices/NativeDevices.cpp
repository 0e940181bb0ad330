/*
 * Plays audio on sound cards through the BASS library. A physical device object holds one card's
 * settings and a use count: the first use opens the card and the last one frees it, unless an
 * option keeps it open. When it is created it opens the card briefly to learn its speakers and
 * lists logical outputs for it, of the kind its mode selects. Mixing outputs hand out mixers over
 * a counted mixer stream, while direct outputs build sources whose channels play on the card
 * themselves. Code that makes a channel must first hold the card, then make it current on its
 * thread, and let go of the card only after the channel is gone.
 */
#include "devices/NativeDevices.h"

#include <algorithm>
#include <cmath>

#include "app/FileDataStream.h"
#include "audio/BassHelpers.h"
#include "audio/BassMultiAudio.h"
#include "audio/HTTPStreamDataProvider.h"
#include "audiolib/BassUtils.h"
#include "devices/DeviceSettings.h"
#include "devices/RecordDevice.h"
#include "framework/FileHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

namespace {

// Each card has a configuration section of its own: index 2 reads from "Device 2".
std::string DeviceSection(int32_t iDevice) { return "Device " + std::to_string(iDevice); }

// Compares the text with the option key of each mode in turn. Text that matches none gives
// hardware mixing, so an unknown stored mode never stops the device from being created.
TBassNativePlaybackDeviceMode ModeFromKey(const std::string& iKey) {
  for (size_t i = 0; i < TEnumTraits<TBassNativePlaybackDeviceMode>::Count; ++i)
    if (OptionKey(TBassNativePlaybackDeviceMode(i)) == iKey) return TBassNativePlaybackDeviceMode(i);
  return bndmHardwareMixing;
}

// Must follow the failed call directly, since the library keeps just the error of the latest call
// on the thread.
[[noreturn]] void RaiseSetDeviceError(int32_t iDevice) {
  throw EBassAudio("BASS_SetDevice: error " + std::to_string(alib::ErrorGetCode()) + " (device " +
                   std::to_string(iDevice) + ")");
}

}  // namespace

// ---- TBassNativePhysicalPlaybackDevice ----

TBassNativePhysicalPlaybackDevice::TBassNativePhysicalPlaybackDevice(const TRef<IInstanceData>& iInstance,
                                                                     int32_t iDeviceIndex)
    : TUpdateObject(iInstance), fDeviceIndex(iDeviceIndex) {
  // Without a configuration service the fields of this block keep their initial values.
  TRef<IConfiguration> config = ServiceOf<IConfiguration>(iInstance);
  const std::string section = DeviceSection(iDeviceIndex);
  if (config) {
    // A stored 0 (or any rate or length that cannot work) means the default:
    // a device must never be opened with a buffer that stops playback.
    fSampleRate = WorkingSampleRate(config->ReadInteger("bass", section, "Samplerate", 44100), 44100);
    // Buffer lengths are in milliseconds. The fallback passed to WorkingBufferMs is the same as
    // the read default, so a missing value and an unusable one end up alike.
    fBufferSize = WorkingBufferMs(config->ReadInteger("bass", section, "BufferSize", 500), 500);
    fMixerBufferSize = WorkingBufferMs(config->ReadInteger("bass", section, "MixerBufferSize", 100), 100);
    fMode = ModeFromKey(config->ReadString("bass", section, "Mode", "HardwareMixing"));
    fDirectRendering = config->ReadOnOff("bass", section, "DirectRendering", false);
  }
  fOptions = ReadOptionSet<TBassNativePlaybackDeviceOption>(config, "bass", section, {bnpdoSampleFloat});
  alib::TDeviceInfo info;
  // Real cards are numbered from 1, as index 0 is the library's no-sound device. A bad index or an
  // unknown card ends construction with an exception, so an existing object has a valid name and
  // driver.
  if (iDeviceIndex <= 0 || !alib::GetDeviceInfo(uint32_t(iDeviceIndex), &info)) RaiseBassError("BASS_GetDeviceInfo()");
  fDeviceName = info.Name;
  fDriverName = info.Driver;
}

// The mixer stream goes before the card it plays on. The card is also freed at a use count of 0
// when the keep-open option is set, because Release leaves it open in that case.
TBassNativePhysicalPlaybackDevice::~TBassNativePhysicalPlaybackDevice() {
  if (fMixerChannel) alib::StreamFree(fMixerChannel);
  fMixerChannel = 0;
  if (fUseCount > 0 || fOptions.Contains(bnpdoKeepOpen)) FreeDevice();
}

// The logical devices are made in a second step because they take counted references to this
// object, which needs the caller's own reference to hold it by then.
TRef<TBassNativePhysicalPlaybackDevice> TBassNativePhysicalPlaybackDevice::Create(const TRef<IInstanceData>& iInstance,
                                                                                  int32_t iDeviceIndex) {
  TRef<TBassNativePhysicalPlaybackDevice> device = CreateObject<TBassNativePhysicalPlaybackDevice>(iInstance, iDeviceIndex);
  device->CreateLogicalDevices();
  return device;
}

// The library's current device is per thread: after freeing ours, the
// thread goes back to the no-sound device, which the audio module keeps, so
// decoding streams made on it later still have a device.
void SelectNoSoundDevice() { alib::SetDevice(0); }

// Free acts on the thread's current device, so the card is selected first. If the selection fails
// nothing is freed, as the call would otherwise close whichever device happened to be current.
void TBassNativePhysicalPlaybackDevice::FreeDevice() {
  if (alib::SetDevice(uint32_t(fDeviceIndex))) alib::Free();
  SelectNoSoundDevice();
}

// Turns one card into its logical outputs. A failure is logged instead of thrown, so a card that
// cannot be opened does not stop the creation of the physical device object; it just has no
// outputs in the list.
void TBassNativePhysicalPlaybackDevice::CreateLogicalDevices() {
  std::string error;
  std::vector<TRef<IPlaybackDevice>> devices;
  try {
    // Opened once to learn its speakers, then closed again.
    const bool opened = alib::Init(fDeviceIndex, uint32_t(fSampleRate), 0);
    // ERROR_ALREADY means the card was open before this call. It can be queried all the same, but
    // it is then not ours to close, which is why the result of Init is kept in "opened".
    if (!opened && alib::ErrorGetCode() != alib::ERROR_ALREADY) RaiseBassError("BASS_Init");
    // A scope guard: its destructor also runs when a later step throws. It closes the card only if
    // this method opened it, and leaves the thread on the no-sound device in either case.
    struct TFree {
      int32_t Device;
      bool Opened;
      ~TFree() {
        if (Opened && alib::SetDevice(uint32_t(Device))) alib::Free();
        SelectNoSoundDevice();
      }
    } free{fDeviceIndex, opened};
    // GetInfo describes the current device, and an Init that ended with ERROR_ALREADY cannot be
    // relied on to have selected this card.
    alib::SetDevice(uint32_t(fDeviceIndex));
    // The result stays in the object after the card is closed: AcquireMixer takes its channel
    // count from it.
    BassCheck("BASS_GetInfo", alib::GetInfo(&fDeviceInfo));
    TRef<TBassNativePhysicalPlaybackDevice> self(this);
    // Output 0 has no speaker pair assigned and the pairs count from 1, hence the "<=". A card
    // with 6 speakers gets outputs 0, 1, 2 and 3; a stereo card gets 0 and 1.
    for (int32_t n = 0; n <= int32_t(fDeviceInfo.Speakers / 2); ++n) {
      // The mode is consulted here, when the outputs are made. SetMode stores a new value but
      // builds no outputs itself.
      switch (fMode) {
        case bndmSoftwareMixing:
          devices.push_back(TRef<IPlaybackDevice>(CreateObject<TBassNativeSeparateMixPlaybackDevice>(fInstance, self, n).get()));
          break;
        case bndmMultichannelSoftwareMixing:
          devices.push_back(TRef<IPlaybackDevice>(CreateObject<TBassNativeSharedMixPlaybackDevice>(fInstance, self, n).get()));
          break;
        default:
          devices.push_back(TRef<IPlaybackDevice>(CreateObject<TBassNativeDirectPlaybackDevice>(fInstance, self, n).get()));
          break;
      }
    }
  } catch (const std::exception& e) {
    // Outputs made before the failure are dropped too, so a card is listed with its full set or
    // not at all.
    error = e.what();
    devices.clear();
  }
  if (!error.empty()) {
    LogTo(fInstance, lcError,
          FormatArgs(Translate("Initializing audio device %d failed: %s"), {std::to_string(fDeviceIndex), error}));
    return;
  }
  // Without a list service the outputs are released at the end of this method.
  if (TRef<IPlaybackDeviceList> list = Service<IPlaybackDeviceList>())
    for (const TRef<IPlaybackDevice>& device : devices) list->Add(TRef<IInterface>(static_cast<IAudioDevice*>(device.get())));
}

std::string TBassNativePhysicalPlaybackDevice::GetSummary() {
  TReadScope<TBassNativePhysicalPlaybackDevice> read(*this);
  return fDeviceName + ", SampleRate=" + std::to_string(fSampleRate) + ", BufferSize=" + std::to_string(fBufferSize) +
         ", MixerBufferSize=" + std::to_string(fMixerBufferSize) + ", Options=" + OptionSetText(fOptions);
}

TBassNativePlaybackDeviceMode TBassNativePhysicalPlaybackDevice::GetMode() {
  TReadScope<TBassNativePhysicalPlaybackDevice> read(*this);
  return fMode;
}

// An equal value returns before Invalidate, so setting the present mode again has no effect.
void TBassNativePhysicalPlaybackDevice::SetMode(TBassNativePlaybackDeviceMode iValue) {
  TUpdateScope<TBassNativePhysicalPlaybackDevice> update(*this);
  if (fMode == iValue) return;
  fMode = iValue;
  Invalidate();
}

int32_t TBassNativePhysicalPlaybackDevice::GetSampleRate() { return GetLocked(fSampleRate); }
// An unusable rate becomes 44100, as in the constructor. The field is read when the card is opened
// or a mixer is created, so streams that exist already keep their rate.
void TBassNativePhysicalPlaybackDevice::SetSampleRate(int32_t iValue) {
  TUpdateScope<TBassNativePhysicalPlaybackDevice> update(*this);
  SetLockedInteger(fSampleRate, WorkingSampleRate(iValue, 44100), 1);
}
int32_t TBassNativePhysicalPlaybackDevice::GetBufferSize() { return GetLocked(fBufferSize); }
// The new length is used by sources built after this call, which pass it to UseBufferSize.
void TBassNativePhysicalPlaybackDevice::SetBufferSize(int32_t iValue) {
  TUpdateScope<TBassNativePhysicalPlaybackDevice> update(*this);
  SetLockedInteger(fBufferSize, WorkingBufferMs(iValue, 500), 1);
}
int32_t TBassNativePhysicalPlaybackDevice::GetMixerBufferSize() { return GetLocked(fMixerBufferSize); }
void TBassNativePhysicalPlaybackDevice::SetMixerBufferSize(int32_t iValue) {
  TUpdateScope<TBassNativePhysicalPlaybackDevice> update(*this);
  SetLockedInteger(fMixerBufferSize, WorkingBufferMs(iValue, 100), 1);
}

TBassNativePlaybackDeviceOptions TBassNativePhysicalPlaybackDevice::GetOptions() {
  TReadScope<TBassNativePhysicalPlaybackDevice> read(*this);
  return fOptions;
}

void TBassNativePhysicalPlaybackDevice::SetOptions(TBassNativePlaybackDeviceOptions iValue) {
  TUpdateScope<TBassNativePhysicalPlaybackDevice> update(*this);
  if (fOptions == iValue) return;
  fOptions = iValue;
  Invalidate();
}

bool TBassNativePhysicalPlaybackDevice::GetDirectRendering() {
  TReadScope<TBassNativePhysicalPlaybackDevice> read(*this);
  return fDirectRendering;
}

// Reads the options through GetOptions and so under the lock; callers need not hold it.
uint32_t TBassNativePhysicalPlaybackDevice::GetStreamFlags() {
  return PlaybackDeviceOptionsToBassFlags(GetOptions());
}

// Counts one more user of the card and opens it for the first. The extra flags matter only to the
// call that opens the card: a later user gets the card as it was opened. Each successful call
// needs one Release.
void TBassNativePhysicalPlaybackDevice::Acquire(uint32_t iExtraFlags) {
  TUpdateScope<TBassNativePhysicalPlaybackDevice> update(*this);
  if (++fUseCount != 1) return;
  uint32_t flags = iExtraFlags;
  if (fOptions.Contains(bnpdoForceMultichannel)) flags |= alib::DEVICE_SPEAKERS;
  if (fOptions.Contains(bnpdoIgnoreSpeakers)) flags |= alib::DEVICE_NOSPEAKER;
  if (fDirectRendering) flags |= alib::DEVICE_DIRECT;
  // With the keep-open option the card is still open when the count goes from 0 to 1 again. Init
  // then reports ERROR_ALREADY, which counts as success here.
  if (!alib::Init(fDeviceIndex, uint32_t(fSampleRate), flags) && alib::ErrorGetCode() != alib::ERROR_ALREADY) {
    // The failed use is taken back before the exception, so the count is 0 again and the next
    // Acquire makes a new attempt to open the card.
    --fUseCount;
    RaiseBassError("BASS_Init(" + std::to_string(fDeviceIndex) + "," + std::to_string(fSampleRate) + ")");
  }
}

void TBassNativePhysicalPlaybackDevice::Release() {
  TUpdateScope<TBassNativePhysicalPlaybackDevice> update(*this);
  // A surplus call is ignored, which keeps the count from going below 0 and a later Acquire from
  // missing its first use.
  if (fUseCount <= 0) return;
  if (--fUseCount == 0 && !fOptions.Contains(bnpdoKeepOpen)) FreeDevice();
}

int32_t TBassNativePhysicalPlaybackDevice::GetUseCount() { return GetLocked(fUseCount); }

// Wraps one use of the card in an object: keeping the reference keeps the card open, and dropping
// it releases the use. If the card cannot be opened the exception comes out here and there is no
// locker.
TRef<IInterface> TBassNativePhysicalPlaybackDevice::CreateLocker(uint32_t iExtraFlags) {
  return TRef<IInterface>(static_cast<IDeviceLocker*>(
      new TBassNativePhysicalPlaybackDeviceLocker(TRef<TBassNativePhysicalPlaybackDevice>(this), iExtraFlags)));
}

// The selection holds for the calling thread only and fails for a card that is not open, so
// callers acquire the card first and create their stream on the same thread.
void TBassNativePhysicalPlaybackDevice::MakeCurrent() {
  if (!alib::SetDevice(uint32_t(fDeviceIndex))) RaiseSetDeviceError(fDeviceIndex);
}

// The library keeps buffer length and update period as global settings rather than per stream, so
// callers invoke this shortly before they create theirs.
void TBassNativePhysicalPlaybackDevice::UseBufferSize(uint32_t iSize) {
  TUpdateScope<TBassNativePhysicalPlaybackDevice> update(*this);
  const uint32_t period = alib::GetConfig(alib::CONFIG_UPDATEPERIOD);
  // The comparison is strict because a buffer must be longer than the update period: with a period
  // of 100 ms, a size of 500 passes and a size of 100 does not. A period that cannot be read is
  // treated as no obstacle.
  if (period == alib::NO_DATA || iSize > period) {
    alib::SetConfig(alib::CONFIG_BUFFER, iSize);
    return;
  }
  LogTo(fInstance, lcWarning,
        FormatArgs(Translate("BASS update period (%d) is too large for buffer size (%d) for device (%d) - decreasing"),
                   {std::to_string(period), std::to_string(iSize), std::to_string(fDeviceIndex)}));
  // Never 0: an update period of 0 would stop the library's processing.
  alib::SetConfig(alib::CONFIG_UPDATEPERIOD, std::max<uint32_t>(iSize / 2, 5));
}

// Returns the one mixer stream that covers all speakers of the card, creating it on first use.
// However many users the mixer has, together they take one use of the card. Acquire and
// UseBufferSize enter the update scope again from inside this one.
alib::Handle TBassNativePhysicalPlaybackDevice::AcquireMixer() {
  TUpdateScope<TBassNativePhysicalPlaybackDevice> update(*this);
  if (fMixerUseCount > 0) {
    ++fMixerUseCount;
    return fMixerChannel;
  }
  // Stands outside the try block on purpose: a failed Acquire has undone its own count, and the
  // Release in the handler would then take back a use that was never added.
  Acquire(0);
  alib::Handle mixer = 0;
  try {
    MakeCurrent();
    UseBufferSize(uint32_t(fMixerBufferSize));
    // A card that reports 0 or 1 speakers still gets a stereo mixer; one with 6 gets six channels.
    const uint32_t speakers = std::max<uint32_t>(fDeviceInfo.Speakers, 2);
    // MIXER_NONSTOP keeps the mixer running while no source is plugged in, so it does not end
    // between two items.
    mixer = alib::MixerStreamCreate(uint32_t(fSampleRate), speakers,
                                    PlaybackDeviceOptionsToBassFlags(fOptions) | alib::MIXER_NONSTOP);
    BassCheck("BASS_Mixer_StreamCreate", mixer != 0);
    BassCheck("BASS_ChannelPlay", alib::ChannelPlay(mixer, false));
  } catch (...) {
    // The stream is freed while the card is still held, then the use is returned.
    if (mixer) alib::StreamFree(mixer);
    Release();
    throw;
  }
  // The fields are set only once the mixer plays, so after a failure the next call starts afresh.
  fMixerChannel = mixer;
  fMixerUseCount = 1;
  return fMixerChannel;
}

// The last user frees the stream first and gives up the card after it, the reverse of
// AcquireMixer. Surplus calls are ignored.
void TBassNativePhysicalPlaybackDevice::ReleaseMixer() {
  TUpdateScope<TBassNativePhysicalPlaybackDevice> update(*this);
  if (fMixerUseCount <= 0) return;
  if (--fMixerUseCount > 0) return;
  alib::StreamFree(fMixerChannel);
  fMixerChannel = 0;
  Release();
}

// Gives 0 while nobody uses the mixer, and takes no use of it: the handle is valid only as long as
// some user holds one.
alib::Handle TBassNativePhysicalPlaybackDevice::GetMixerChannel() {
  TReadScope<TBassNativePhysicalPlaybackDevice> read(*this);
  return fMixerChannel;
}

// ---- TBassNativePhysicalPlaybackDeviceLocker ----

TBassNativePhysicalPlaybackDeviceLocker::TBassNativePhysicalPlaybackDeviceLocker(
    const TRef<TBassNativePhysicalPlaybackDevice>& iDevice, uint32_t iExtraFlags)
    : fDevice(iDevice) {
  // If this throws, the destructor does not run, so a use that was not obtained is not released.
  fDevice->Acquire(iExtraFlags);
  fSuccess = true;
}

TBassNativePhysicalPlaybackDeviceLocker::~TBassNativePhysicalPlaybackDeviceLocker() {
  if (fSuccess) fDevice->Release();
}

// ---- Mixer objects of the mixing devices ----

namespace {

// A mixer object that holds one use of a device's mixer stream.
template <class TDevice>
class TNativeMixer : public TBaseBassMixer {
 public:
  // Takes over a use of the mixer that the caller has already acquired; the constructor itself
  // acquires nothing.
  TNativeMixer(const TRef<IInstanceData>& iInstance, const TRef<TDevice>& iDevice, alib::Handle iChannel)
      : TBaseBassMixer(iInstance, iChannel), fDevice(iDevice) {}
  ~TNativeMixer() override { fDevice->ReleaseMixer(); }

  // The mixer is acquired before the object exists because the base class needs its channel. If
  // the object cannot be made, no destructor will return the use, so it is returned here.
  static TRef<IBassMixer> Make(const TRef<IInstanceData>& iInstance, const TRef<TDevice>& iDevice) {
    const alib::Handle channel = iDevice->AcquireMixer();
    try {
      return TRef<IBassMixer>(CreateObject<TNativeMixer>(iInstance, iDevice, channel).get());
    } catch (...) {
      iDevice->ReleaseMixer();
      throw;
    }
  }

 private:
  // Members are destroyed after the destructor's body, so the device is still there when
  // ReleaseMixer is called on it.
  TRef<TDevice> fDevice;
};

}  // namespace

// ---- TBaseBassNativeMixPlaybackDevice ----

TBaseBassNativeMixPlaybackDevice::TBaseBassNativeMixPlaybackDevice(
    const TRef<IInstanceData>& iInstance, const TRef<TBassNativePhysicalPlaybackDevice>& iPhysicalDevice,
    int32_t iSpeakers)
    : TBaseBassMixPlaybackDevice(iInstance), fPhysicalDevice(iPhysicalDevice), fSpeakers(iSpeakers) {}

// Card 2 with pair 1 gives "BASS:2:1". Direct outputs build the same text, so the ID of a card and
// pair does not depend on whether the card mixes or plays directly.
std::string TBaseBassNativeMixPlaybackDevice::GetID() {
  return "BASS:" + std::to_string(fPhysicalDevice->GetDeviceIndex()) + ":" + std::to_string(fSpeakers);
}

std::string TBaseBassNativeMixPlaybackDevice::GetDisplayName() {
  return "Sound card: " + fPhysicalDevice->GetDeviceName() + " - " + SpeakerPairName(fSpeakers);
}

// ---- TBassNativeSeparateMixPlaybackDevice ----

TBassNativeSeparateMixPlaybackDevice::~TBassNativeSeparateMixPlaybackDevice() {
  // Mixer objects keep this device alive until they have returned their use, so a stream is left
  // here only if AcquireMixer was called without a matching ReleaseMixer.
  if (fMixerChannel) alib::StreamFree(fMixerChannel);
}

// Gives this output a stereo mixer of its own, unlike the mixer of the physical device, which
// spans all speakers. Each output in use counts as one user of the card, so several pairs can play
// at once and the card closes after the last.
alib::Handle TBassNativeSeparateMixPlaybackDevice::AcquireMixer() {
  TUpdateScope<TBassNativeSeparateMixPlaybackDevice> update(*this);
  if (fUseCount > 0) {
    ++fUseCount;
    return fMixerChannel;
  }
  // Outside the try block, since a failed Acquire leaves nothing to release.
  fPhysicalDevice->Acquire(0);
  alib::Handle mixer = 0;
  try {
    fPhysicalDevice->MakeCurrent();
    fPhysicalDevice->UseBufferSize(uint32_t(fPhysicalDevice->GetMixerBufferSize()));
    mixer = alib::MixerStreamCreate(uint32_t(fPhysicalDevice->GetSampleRate()), 2,
                                    fPhysicalDevice->GetStreamFlags() | alib::MIXER_NONSTOP);
    // With pair 0 the speaker bits stay as created; for other pairs the mask limits the change
    // below to those bits and leaves the other flags alone.
    BassCheck("BASS_Mixer_StreamCreate", mixer != 0);
    // The mixer plays on its pair of the device.
    if (fSpeakers > 0)
      BassCheck("BASS_ChannelFlags",
                alib::ChannelFlags(mixer, SpeakerIndexToBassFlags(fSpeakers), alib::SPEAKER_MASK) != alib::NO_DATA);
    // Started only after the pair is set, so nothing is heard on other speakers first.
    BassCheck("BASS_ChannelPlay", alib::ChannelPlay(mixer, false));
  } catch (...) {
    if (mixer) alib::StreamFree(mixer);
    fPhysicalDevice->Release();
    throw;
  }
  fMixerChannel = mixer;
  fUseCount = 1;
  return fMixerChannel;
}

// Mirrors AcquireMixer: the last user frees the stream while the card is still open, then gives
// the card back.
void TBassNativeSeparateMixPlaybackDevice::ReleaseMixer() {
  TUpdateScope<TBassNativeSeparateMixPlaybackDevice> update(*this);
  if (fUseCount <= 0) return;
  if (--fUseCount > 0) return;
  alib::StreamFree(fMixerChannel);
  fMixerChannel = 0;
  fPhysicalDevice->Release();
}

alib::Handle TBassNativeSeparateMixPlaybackDevice::GetMixerChannel() {
  TReadScope<TBassNativeSeparateMixPlaybackDevice> read(*this);
  return fMixerChannel;
}

int32_t TBassNativeSeparateMixPlaybackDevice::GetMixerUseCount() { return GetLocked(fUseCount); }

TRef<IBassMixer> TBassNativeSeparateMixPlaybackDevice::DoGetMixer() {
  // The mixer object counts its use on this output, not directly on the card.
  return TNativeMixer<TBassNativeSeparateMixPlaybackDevice>::Make(
      fInstance, TRef<TBassNativeSeparateMixPlaybackDevice>(this));
}

// ---- TBassNativeSharedMixPlaybackDevice ----

TRef<IBassMixer> TBassNativeSharedMixPlaybackDevice::DoGetMixer() {
  // The mixer comes from the physical device, so the outputs of all pairs feed one multichannel
  // stream.
  return TNativeMixer<TBassNativePhysicalPlaybackDevice>::Make(fInstance, fPhysicalDevice);
}

// ---- TBassNativeDirectPlaybackDevice ----

namespace {

// A stand-alone stereo mixer stream playing on a pair of a direct device;
// it holds a lock on the physical device for its life.
class TBassNativeDirectPlaybackDeviceMixer : public TBaseBassMixer {
 public:
  // The locker must already hold the card on which the channel was created; the object then owns
  // both.
  TBassNativeDirectPlaybackDeviceMixer(const TRef<IInstanceData>& iInstance, TRef<IInterface> iLocker,
                                       alib::Handle iChannel)
      : TBaseBassMixer(iInstance, iChannel), fDeviceLocker(std::move(iLocker)) {}
  // The stream is freed in the body and the locker member is destroyed after it, so the card
  // cannot close under a playing stream.
  ~TBassNativeDirectPlaybackDeviceMixer() override { alib::StreamFree(fChannel); }

 private:
  TRef<IInterface> fDeviceLocker;
};

}  // namespace

TBassNativeDirectPlaybackDevice::TBassNativeDirectPlaybackDevice(
    const TRef<IInstanceData>& iInstance, const TRef<TBassNativePhysicalPlaybackDevice>& iPhysicalDevice,
    int32_t iSpeakers)
    : TBasePlaybackDevice(iInstance),
      fPhysicalDevice(iPhysicalDevice),
      fManager(FindBassManager(iInstance)),
      fSpeakers(iSpeakers) {}

std::string TBassNativeDirectPlaybackDevice::GetID() {
  return "BASS:" + std::to_string(fPhysicalDevice->GetDeviceIndex()) + ":" + std::to_string(fSpeakers);
}

std::string TBassNativeDirectPlaybackDevice::GetDisplayName() {
  return "Sound card: " + fPhysicalDevice->GetDeviceName() + " - " + SpeakerPairName(fSpeakers);
}

// Joins the flags of the audio module with those of the card. The result can contain pre-scan and
// asynchronous reading, which make sense for file data only; GetMixer and the stream data source
// mask them out.
uint32_t TBassNativeDirectPlaybackDevice::GetModuleAndDeviceFlags() {
  return BassOptionsToStreamFlags(fManager->GetOptions()) | fPhysicalDevice->GetStreamFlags();
}

// Creates a new mixer stream at each call, in contrast to the mixing outputs, which share a
// counted one.
TRef<IBassMixer> TBassNativeDirectPlaybackDevice::GetMixer() {
  const uint32_t flags = GetModuleAndDeviceFlags();
  // Held by this local until the mixer object takes its own reference, so an exception on the way
  // lets go of the card.
  TRef<IInterface> locker = fPhysicalDevice->CreateLocker(0);
  fPhysicalDevice->MakeCurrent();
  fPhysicalDevice->UseBufferSize(uint32_t(fPhysicalDevice->GetMixerBufferSize()));
  const alib::Handle mixer = alib::MixerStreamCreate(uint32_t(fPhysicalDevice->GetSampleRate()), 2,
                                                     (flags & ~(alib::STREAM_PRESCAN | alib::ASYNCFILE)) |
                                                         alib::MIXER_NONSTOP);
  // Checked before the try block because without a stream there is nothing to free; the locker
  // gives the card back.
  BassCheck("BASS_Mixer_StreamCreate", mixer != 0);
  try {
    if (fSpeakers > 0)
      BassCheck("BASS_ChannelFlags",
                alib::ChannelFlags(mixer, SpeakerIndexToBassFlags(fSpeakers), alib::SPEAKER_MASK) != alib::NO_DATA);
    BassCheck("BASS_ChannelPlay", alib::ChannelPlay(mixer, false));
    // From here on the mixer object frees the stream. The handler below covers the steps up to
    // this point.
    return TRef<IBassMixer>(CreateObject<TBassNativeDirectPlaybackDeviceMixer>(fInstance, locker, mixer).get());
  } catch (...) {
    alib::StreamFree(mixer);
    throw;
  }
}

// Pitching in the module's options decides whether the source gets a tempo stream. This is settled
// when the source is built, so a later change of the option affects new sources only.
TRef<IAudioSource> TBassNativeDirectPlaybackDevice::BuildFileSource(const TRef<IPlaylistItem>& iItem,
                                                                    const std::string& iURL) {
  const bool tempo = fManager->GetOptions().Contains(boPitching);
  fPhysicalDevice->UseBufferSize(uint32_t(fPhysicalDevice->GetBufferSize()));
  TBassNativeDirectCueableSource::TOpen open;
  open.Location = iURL;
  // The module's pre-scan and asynchronous reading are for file data only.
  return TRef<IAudioSource>(TBassNativeDirectCueableSource::Create(fInstance, iItem, open, fPhysicalDevice, fSpeakers,
                                                                   fPhysicalDevice->GetStreamFlags(), tempo)
                                .get());
}

TRef<IAudioSource> TBassNativeDirectPlaybackDevice::BuildFileDataSource(const TRef<IPlaylistItem>& iItem,
                                                                        const TRef<IFileData>& iData) {
  const bool tempo = fManager->GetOptions().Contains(boPitching);
  // The data is read as a file, so the pre-scan and asynchronous flags are kept here.
  const uint32_t flags = GetModuleAndDeviceFlags();
  fPhysicalDevice->UseBufferSize(uint32_t(fPhysicalDevice->GetBufferSize()));
  TBassNativeDirectCueableSource::TOpen open;
  open.Kind = TBassNativeDirectCueableSource::TOpen::okFileData;
  open.Data = iData;
  return TRef<IAudioSource>(
      TBassNativeDirectCueableSource::Create(fInstance, iItem, open, fPhysicalDevice, fSpeakers, flags, tempo).get());
}

// Uses the shorter mixer buffer for live data, where BuildNetworkStreamSource sets the longer
// playback buffer for its streams.
TRef<IAudioSource> TBassNativeDirectPlaybackDevice::BuildStreamDataSource(const TRef<IPlaylistItem>& iItem,
                                                                          const TRef<IBassStreamData>& iStreamData,
                                                                          TTimeValue iDelay) {
  const uint32_t flags = GetModuleAndDeviceFlags();
  fPhysicalDevice->UseBufferSize(uint32_t(fPhysicalDevice->GetMixerBufferSize()));
  return TRef<IAudioSource>(
      TBassNativeStreamDataSource::Create(fInstance, iItem, iStreamData, iDelay, fPhysicalDevice, fSpeakers, flags)
          .get());
}

TRef<IAudioSource> TBassNativeDirectPlaybackDevice::BuildNetworkStreamSource(const TRef<IPlaylistItem>& iItem,
                                                                             const std::string& iURL,
                                                                             TTimeValue iDelay, int32_t) {
  // One connection per address, shared by every player of the stream; the
  // stream data takes the item's own timeout and holds a mixer buffer.
  TRef<IBassHTTPStreamDataProvider> provider = GetHTTPStreamDataProvider(fInstance, iURL);
  // Without an item the timeout is 10.
  const int32_t timeout = iItem ? iItem->GetTimeout() : 10;
  TRef<IBassStreamData> data(CreateObject<TBassStreamData>(fInstance, TRef<IBassStreamDataProvider>(provider.get()),
                                                           uint32_t(fPhysicalDevice->GetMixerBufferSize()), timeout)
                                 .get());
  // The stream data was sized by the mixer buffer, while the channel that plays it is created with
  // the playback buffer: 100 ms and 500 ms with the default settings.
  const uint32_t flags = GetModuleAndDeviceFlags();
  fPhysicalDevice->UseBufferSize(uint32_t(fPhysicalDevice->GetBufferSize()));
  return TRef<IAudioSource>(
      TBassNativeStreamDataSource::Create(fInstance, iItem, data, iDelay, fPhysicalDevice, fSpeakers, flags).get());
}

TRef<IAudioSource> TBassNativeDirectPlaybackDevice::BuildRecordDeviceSource(const TRef<IPlaylistItem>& iItem,
                                                                            const TRef<IRecordDevice>& iDevice,
                                                                            TTimeValue iDelay) {
  // The card is opened (held until the source holds it itself) before it is
  // made current: an idle card is not open, and could not be selected.
  TRef<IInterface> locker = fPhysicalDevice->CreateLocker(0);
  fPhysicalDevice->MakeCurrent();
  TRef<IBassRecordDevice> record = Supports<IBassRecordDevice>(iDevice);
  // The exception also drops the locker, so a card opened just for this attempt is closed again.
  if (!record) throw Exception(Translate("The record device is not compatible with this output device"));
  TRef<IBassStreamDataProvider> provider(CreateObject<TBassRecordStreamDataProvider>(fInstance, record).get());
  TRef<IBassStreamData> data(CreateObject<TBassStreamData>(fInstance, provider,
                                                           uint32_t(fPhysicalDevice->GetMixerBufferSize()),
                                                           iItem ? iItem->GetTimeout() : 0)
                                 .get());
  // The source takes its own lock on the card inside this call, before the local one ends, so the
  // card stays open in between.
  return BuildStreamDataSource(iItem, data, iDelay);
}

TRef<IMultiAudioSource> TBassNativeDirectPlaybackDevice::BuildMultiSource(const TRef<IPlaylistItem>& iItem,
                                                                          const TRef<IMultiPlaylist>& iItems,
                                                                          const TByteSet& iRegions, bool iFailsafe) {
  const uint32_t flags = GetModuleAndDeviceFlags();
  fPhysicalDevice->UseBufferSize(uint32_t(fPhysicalDevice->GetMixerBufferSize()));
  // The container gets what it needs to play on the card by itself: a lock that keeps the card
  // open, the device index and the rate. The card is not made current here; the index tells the
  // container where to play.
  TBassMultiAudioSource::TNativeOutput output;
  output.DeviceLocker = fPhysicalDevice->CreateLocker(0);
  output.Device = uint32_t(fPhysicalDevice->GetDeviceIndex());
  output.SampleRate = uint32_t(fPhysicalDevice->GetSampleRate());
  // The container plays as a stream of its own on the card.
  return TRef<IMultiAudioSource>(
      TBassMultiAudioSource::CreateNative(fInstance, iItem, iItems, iRegions, output, fSpeakers, flags, iFailsafe)
          .get());
}

// ---- Moving direct channels ----

void MoveDirectChannel(alib::Handle iChannel, const TRef<IPlaybackDevice>& iTarget,
                       TRef<TBassNativePhysicalPlaybackDevice>& ioDevice, int32_t& ioSpeakers,
                       TRef<IInterface>& ioLocker) {
  // Moves a playing or idle channel to another card, another pair or both, and brings the caller's
  // device, pair and lock up to date. A target that is null or not a direct output is refused
  // before anything has changed.
  TRef<IBassNativeDirectPlaybackDevice> target = Supports<IBassNativeDirectPlaybackDevice>(iTarget);
  if (!target) throw Exception("ChangeDevice: not supported");
  TRef<TBassNativePhysicalPlaybackDevice> device = target->GetPhysicalDevice();
  const int32_t speakers = target->GetSpeakers();
  if (device == ioDevice && speakers == ioSpeakers) return;
  // The old lock goes only after the channel has left its device.
  TRef<IInterface> locker = ioLocker;
  // A change of pair on the same card needs no new lock, and the channel stays on its device.
  if (device != ioDevice) {
    // The new card is opened first, as a channel can only be moved to an initialized device.
    // ERROR_ALREADY below means the channel is on that device already, which is as good as a move.
    locker = device->CreateLocker(0);
    if (!alib::ChannelSetDevice(iChannel, uint32_t(device->GetDeviceIndex())) &&
        alib::ErrorGetCode() != alib::ERROR_ALREADY)
      throw Exception("BASS_ChannelSetDevice: Error " + std::to_string(alib::ErrorGetCode()));
  }
  // The mask confines the change to the speaker bits.
  if (alib::ChannelFlags(iChannel, SpeakerIndexToBassFlags(speakers), alib::SPEAKER_MASK) == alib::NO_DATA)
    throw Exception("BASS_ChannelFlags: Error " + std::to_string(alib::ErrorGetCode()));
  // An exception further up leaves these three as they were. The assignment drops a reference to
  // the old lock; both ChangeDevice methods hold another one, so the old card is not closed at
  // this point.
  ioLocker = locker;
  ioDevice = device;
  ioSpeakers = speakers;
}

// ---- TBassNativeDirectCueableSource ----

TBassNativeDirectCueableSource::TBassNativeDirectCueableSource(const TRef<IInstanceData>& iInstance,
                                                               const TRef<IPlaylistItem>& iItem, const TOpen& iOpen,
                                                               const TRef<TBassNativePhysicalPlaybackDevice>& iDevice,
                                                               int32_t iSpeakers, uint32_t iFlags, bool iTempo)
    : TBaseBassCueableSource(iInstance, iItem),
      fPhysicalDevice(iDevice),
      fFlags(iFlags),
      fSpeakers(iSpeakers),
      fTempo(iTempo) {
  // The order matters: the lock opens the card, only an open card can be made current, and the
  // file's channel is then created on the current device.
  fDeviceLocker = fPhysicalDevice->CreateLocker(0);
  fPhysicalDevice->MakeCurrent();
  // With tempo the file is decoded into a tempo stream that plays on the
  // device; without, the file's stream plays there itself.
  const uint32_t channelFlags = iTempo ? (fFlags | alib::STREAM_DECODE) : (fFlags | SpeakerIndexToBassFlags(fSpeakers));
  OpenFileChannel(iOpen, channelFlags);
}

// The channel is finished in a second step, once the object is complete, because PrepareChannel
// may still replace the channel that the constructor opened.
TRef<TBassNativeDirectCueableSource> TBassNativeDirectCueableSource::Create(
    const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, const TOpen& iOpen,
    const TRef<TBassNativePhysicalPlaybackDevice>& iDevice, int32_t iSpeakers, uint32_t iFlags, bool iTempo) {
  TRef<TBassNativeDirectCueableSource> source =
      CreateObject<TBassNativeDirectCueableSource>(iInstance, iItem, iOpen, iDevice, iSpeakers, iFlags, iTempo);
  source->PrepareChannel();
  return source;
}

// Turns the opened file into the channel that will really play. In tempo mode a file with one or
// two channels is wrapped in a tempo stream, and one with more is opened again as a plain stream.
void TBassNativeDirectCueableSource::PrepareChannel() {
  if (fTempo) {
    if (fChannel == 0) throw EBassAudio(BassErrorText(alib::ErrorGetCode()));
    alib::TChannelInfo info;
    alib::ChannelGetInfo(fChannel, &info);
    if (info.Chans <= 2) {
      // FX_FREESOURCE ties the decoding stream to the tempo stream: freeing the latter frees both,
      // so fChannel can be overwritten without losing the old handle.
      const alib::Handle tempo =
          alib::TempoCreate(fChannel, SpeakerIndexToBassFlags(fSpeakers) | fFlags | alib::FX_FREESOURCE);
      if (tempo == 0) throw EBassAudio(BassErrorText(alib::ErrorGetCode()));
      fChannel = tempo;
    } else {
      // A tempo stream takes at most two channels: a file with more plays
      // without tempo, as its own stream (a decoding stream could not play).
      fTempo = false;
      // The handle is cleared before the stream is freed, so if reopening fails fChannel is 0 and
      // not a dead handle. fFlags never received STREAM_DECODE, so the new stream can play.
      const alib::Handle decoding = fChannel;
      fChannel = 0;
      alib::StreamFree(decoding);
      // With a file name the file is opened again by name; without one the source's data stream is
      // read a second time.
      if (!info.FileName.empty())
        fChannel = alib::StreamCreateFile(false, info.FileName.c_str(), 0, 0,
                                          fFlags | SpeakerIndexToBassFlags(fSpeakers) | alib::UNICODE);
      else if (TRef<IStream> stream = Supports<IStream>(fStream)) {
        // The first opening has moved the read position, and the library must find the file's
        // header at the start. The library gets a bare pointer, so fStream has to outlive the
        // channel.
        stream->Seek(0, soFromBeginning);
        fChannel = alib::StreamCreateFileUser(alib::STREAMFILE_NOBUFFER, fFlags | SpeakerIndexToBassFlags(fSpeakers),
                                              &StreamFileProcs, stream.get());
      }
    }
  }
  // Runs last so that the base class sets up the channel that remains, not one that has been
  // replaced.
  TBaseBassCueableSource::PrepareChannel();
}

// Tempo and pitch attributes exist on tempo streams only. A file with more than two channels has
// had fTempo cleared, so the value is ignored for it.
void TBassNativeDirectCueableSource::ApplyTempo(float iValue) {
  if (fTempo) alib::ChannelSetAttribute(fChannel, alib::ATTRIB_TEMPO, iValue);
}

void TBassNativeDirectCueableSource::ApplyPitch(float iValue) {
  if (fTempo) alib::ChannelSetAttribute(fChannel, alib::ATTRIB_TEMPO_PITCH, iValue);
}

bool TBassNativeDirectCueableSource::CanChangeDevice(const TRef<IPlaybackDevice>& iDevice,
                                                     const TRef<IPlaybackDeviceList>&) {
  // The same test that MoveDirectChannel makes, so a target accepted here is not refused there for
  // its kind.
  return bool(Supports<IBassNativeDirectPlaybackDevice>(iDevice));
}

void TBassNativeDirectCueableSource::ChangeDevice(const TRef<IPlaybackDevice>& iDevice,
                                                  const TRef<IPlaybackDeviceList>&) {
  TRef<IInterface> oldLocker;
  {
    TUpdateScope<TBassNativeDirectCueableSource> update(*this);
    oldLocker = fDeviceLocker;
    // The same device and pair (a deck taking over a prebuffered source):
    // a placed start stays as it is, sounding or not.
    TRef<IBassNativeDirectPlaybackDevice> target = Supports<IBassNativeDirectPlaybackDevice>(iDevice);
    // A placed frame counts on the time line of the card it was given for and means nothing on
    // another one. So the placement is withdrawn before the channel moves.
    if (!target || target->GetPhysicalDevice() != fPhysicalDevice || target->GetSpeakers() != fSpeakers)
      CancelPlacement();
    MoveDirectChannel(fChannel, iDevice, fPhysicalDevice, fSpeakers, fDeviceLocker);
  }
  // The old device's lock is let go after the source's lock.
}

int32_t TBassNativeDirectCueableSource::GetSpeakers() {
  TReadScope<TBassNativeDirectCueableSource> read(*this);
  return fSpeakers;
}

// Device time lines are told apart from mixers' (whose time line is the
// mixer's handle, below 2^32).
uint64_t TBassNativeDirectCueableSource::GetTimeLine() {
  TReadScope<TBassNativeDirectCueableSource> read(*this);
  // Sources on the same card get the same number, so their frames can be compared. Card 3 gives
  // 4294967296 + 3 = 4294967299, above any 32-bit handle; without a device the result is 0.
  return fPhysicalDevice ? (uint64_t(1) << 32) | uint64_t(uint32_t(fPhysicalDevice->GetDeviceIndex())) : 0;
}

// Asks the library at which output frame a position of the source is heard. Negative positions
// count as the start. On failure oFrame is left untouched.
bool TBassNativeDirectCueableSource::GetFrameAt(TTimeValue iPosition, uint64_t& oFrame) {
  TReadScope<TBassNativeDirectCueableSource> read(*this);
  if (fCueMode) return false;
  const uint64_t at = alib::ChannelGetOutputFrame(fChannel, SecondsToBytes(std::max<TTimeValue>(iPosition, 0)));
  if (at == alib::NO_POSITION) return false;
  oFrame = at;
  return true;
}

// Works out where a position will be heard while the start is placed but not yet begun. Once the
// device has begun it, the library no longer reports a placed frame and the answer is false.
bool TBassNativeDirectCueableSource::GetPlacedFrameAt(TTimeValue iPosition, uint64_t& oFrame) {
  TReadScope<TBassNativeDirectCueableSource> read(*this);
  if (fPlacedAt == kNotPlaced || fPlacedFrom == alib::NO_POSITION ||
      alib::ChannelGetPlacedFrame(fChannel) == alib::NO_POSITION)
    return false;
  // The device's rate: its frames are the time line's.  The thread's
  // current device is put back.
  alib::TInfo info;
  const uint32_t device = alib::ChannelGetDevice(fChannel);
  const uint32_t previous = alib::GetDevice();
  const bool known = device != alib::NO_DATA && alib::SetDevice(device) && alib::GetInfo(&info);
  if (previous != alib::NO_DATA && previous != device) alib::SetDevice(previous);
  if (!known || info.Freq == 0) return false;
  // Counted from the position at which the placed start begins. With a start at 2.0 s placed on
  // frame 96000 of a 48000 Hz card, position 2.5 s is heard at 96000 + 0.5 * 48000 = 120000. An
  // earlier position is not part of this playback.
  const double seconds = iPosition - BytesToSeconds(fPlacedFrom);
  if (seconds < 0) return false;
  oFrame = fPlacedAt + uint64_t(std::llround(seconds * double(info.Freq)));
  return true;
}

// Asks the device to begin the stopped source by itself on the given frame. The source does not
// count as playing until DoStart adopts the placement; until then CancelPlacement can undo it.
bool TBassNativeDirectCueableSource::PlaceStart(uint64_t iFrame) {
  TUpdateScope<TBassNativeDirectCueableSource> update(*this);
  if (fIsPlaying || fCueMode) return false;
  // The same frame again succeeds without touching the library.
  if (fPlacedAt == iFrame) return true;
  // A refused move returns false and leaves the earlier frame recorded, matching what the device
  // still has.
  if (fPlacedAt != kNotPlaced) {
    // Moved while the device has not begun it (a placement that sounds
    // already is not moved under the listener).
    if (!alib::ChannelPlayAt(fChannel, iFrame)) return false;
    fPlacedAt = iFrame;
    return true;
  }
  // Asks the library as well, since the channel can be sounding while the source itself does not
  // count as playing.
  if (alib::ChannelIsActive(fChannel) == alib::ACTIVE_PLAYING) return false;
  // CancelPlacement returns to this position, and GetPlacedFrameAt measures from it.
  fPlacedFrom = alib::ChannelGetPosition(fChannel, alib::POS_BYTE);
  // The volume has to be right beforehand, because the device starts the channel without any
  // further call from here.
  alib::ChannelSetAttribute(fChannel, alib::ATTRIB_VOL, DecibelToLinear(fVolume));
  // What the library reports once the source sounds belongs to the
  // playback that Start is about to number.
  fCallbackInfo.Generation.store(GetGeneration() + 1, std::memory_order_release);
  if (!alib::ChannelPlayAt(fChannel, iFrame)) {
    // Puts back the number raised above: with a generation of 7 the reports were marked 8 in
    // advance and are marked 7 again.
    fCallbackInfo.Generation.store(GetGeneration(), std::memory_order_release);
    return false;
  }
  fPlacedAt = iFrame;
  return true;
}

// A stricter PlaceStart for a source that takes over from another at an exact frame. A frame too
// close for the device to prepare is refused instead of sounding late.
bool TBassNativeDirectCueableSource::PlaceCut(uint64_t iFrame) {
  TUpdateScope<TBassNativeDirectCueableSource> update(*this);
  // A cut must sound on its frame: a device that renders ahead needs its
  // lead to prepare the source's first block.
  const uint64_t placeable = alib::ChannelGetPlaceableFrame(fChannel);
  if (placeable == alib::NO_POSITION || iFrame < placeable) return false;
  if (!PlaceStart(iFrame)) return false;
  // Tells DoStart to keep the placement even if its frame is still ahead.
  fPlacedForCut = true;
  return true;
}

// Finds a position in this sounding source, at least the margin ahead of what is heard, and the
// output frame on which it will be heard. The next source can be placed on that frame while this
// one fades from that position. oPoint is written only on success.
bool TBassNativeDirectCueableSource::GetCutPoint(uint32_t iMarginMs, TCutPoint& oPoint) {
  TReadScope<TBassNativeDirectCueableSource> read(*this);
  if (fCueMode || fPlacedAt != kNotPlaced) return false;
  // From what is heard now: a sound card that renders ahead fades what it
  // holds rendered from the cut's frame (a fade placed on a rendered
  // position), so the cut need not wait until all of that is heard.
  const uint64_t heard = alib::ChannelGetPosition(fChannel, alib::POS_BYTE);
  if (heard == alib::NO_POSITION) return false;
  // For stereo float at 48000 Hz a margin of 200 ms adds 48000 * 8 * 0.2 = 76800 bytes.
  uint64_t position = heard + alib::ChannelSeconds2Bytes(fChannel, double(iMarginMs) / 1000.0);
  uint64_t at = alib::ChannelGetOutputFrame(fChannel, position);
  const uint64_t placeable = alib::ChannelGetPlaceableFrame(fChannel);
  if (at == alib::NO_POSITION || placeable == alib::NO_POSITION) return false;
  // What the source has rendered may end just ahead of the output (it has
  // just begun, or its data came late): the item that cuts it is placed
  // where the device can still prepare it, and the fade begins there.
  if (at < placeable) {
    // The output's frames per second of the source, from its own mapping.
    alib::TChannelInfo info;
    if (!alib::ChannelGetInfo(fChannel, &info) || info.Freq == 0) return false;
    // Bytes of one frame of the source: stereo float takes 2 * 4 = 8.
    const uint64_t frameBytes = uint64_t(info.Chans) * ((info.Flags & alib::SAMPLE_FLOAT) ? 4 : 2);
    // Mapping a position one second later shows how many output frames a second of the source
    // fills. This includes any resampling: a 44100 Hz source on a 48000 Hz card gives 48000.
    const uint64_t later = alib::ChannelGetOutputFrame(fChannel, position + uint64_t(info.Freq) * frameBytes);
    // Without a forward distance there is no usable ratio, and the division below would be by
    // zero.
    if (frameBytes == 0 || later == alib::NO_POSITION || later <= at) return false;
    // Converts the missing output frames into source frames. If the frame is 480 too early, 480 *
    // 44100 / 48000 = 441 source frames are added, or 3528 bytes in stereo float. Rounding up
    // keeps the result from falling short.
    const double frames = std::ceil(double(placeable - at) * double(info.Freq) / double(later - at));
    position += uint64_t(frames) * frameBytes;
    // Asked again rather than calculated, so the position and the frame that are returned belong
    // together.
    at = alib::ChannelGetOutputFrame(fChannel, position);
    if (at == alib::NO_POSITION) return false;
  }
  oPoint.Position = position;
  oPoint.Frame = at;
  return true;
}

// Only the position of the point is used, since the library maps it to the output itself; the
// source that follows is not needed. A source that is not playing has nothing to fade.
bool TBassNativeDirectCueableSource::FadeOutAt(const TCutPoint& iPoint, TTimeValue iDuration,
                                               const TRef<IPlacedStartSource>&) {
  TUpdateScope<TBassNativeDirectCueableSource> update(*this);
  if (!fIsPlaying) return false;
  return DoFadeOutAt(iPoint.Position, iDuration);
}

// Only reports whether a start is still recorded; the placement remains in force.
bool TBassNativeDirectCueableSource::ReleaseCut() {
  TUpdateScope<TBassNativeDirectCueableSource> update(*this);
  return fPlacedAt != kNotPlaced;
}

void TBassNativeDirectCueableSource::DoTakeBackPlacement() { CancelPlacement(); }

// Undoes PlaceStart: it stops the channel, restores the report number and seeks back. It takes no
// lock itself, so the caller must hold the update scope. Without a placement it just clears the
// cut mark and the early reports, so callers need not check first.
void TBassNativeDirectCueableSource::CancelPlacement() {
  fPlacedForCut = false;
  DropEarlyReports();
  if (fPlacedAt == kNotPlaced) return;
  fPlacedAt = kNotPlaced;
  alib::ChannelStop(fChannel);
  // PlaceStart had marked reports with the next generation; that playback will not come from this
  // placement.
  fCallbackInfo.Generation.store(GetGeneration(), std::memory_order_release);
  // The device may have rendered ahead from it: back to where it was.
  if (fPlacedFrom != alib::NO_POSITION) alib::ChannelSetPosition(fChannel, fPlacedFrom, alib::POS_BYTE);
}

void TBassNativeDirectCueableSource::CancelStart() {
  TUpdateScope<TBassNativeDirectCueableSource> update(*this);
  CancelPlacement();
}

// Withdraws a start only while it is still ahead, where CancelStart also stops one that sounds
// already. False means that nothing was placed or that the device has begun it.
bool TBassNativeDirectCueableSource::TakeBackStart() {
  TUpdateScope<TBassNativeDirectCueableSource> update(*this);
  if (fPlacedAt == kNotPlaced) return false;
  // No device begins a withdrawn placement before the stop that follows;
  // only a begun one stays.
  if (!alib::ChannelWithdrawPlacement(fChannel) && alib::ErrorGetCode() == alib::ERROR_ALREADY) return false;
  CancelPlacement();
  return true;
}

bool TBassNativeDirectCueableSource::GetPlacedStart(uint64_t& oFrame, bool& oBegun) {
  TReadScope<TBassNativeDirectCueableSource> read(*this);
  if (fPlacedAt == kNotPlaced) return false;
  oFrame = fPlacedAt;
  // The library names a placed frame only while the start is pending. With fPlacedAt still
  // recorded, no frame therefore means the device has begun.
  oBegun = alib::ChannelGetPlacedFrame(fChannel) == alib::NO_POSITION;
  return true;
}

void TBassNativeDirectCueableSource::DoStart() {
  // A placement the device has begun plays on as placed (its volume and
  // the generation of its reports were set when it was placed; the device
  // may have rendered it to its end already); one still ahead (the start
  // comes from elsewhere) is taken back, and the source starts now.
  if (fPlacedAt != kNotPlaced) {
    const bool begun = alib::ChannelGetPlacedFrame(fChannel) == alib::NO_POSITION;
    // A start placed for a cut is kept even while it is ahead, because the other source fades at
    // that very frame and starting now would sound too early.
    if (begun || fPlacedForCut) {
      // From here it is an ordinary playback, so a later pause or stop must not treat it as a
      // placement and seek back.
      fPlacedAt = kNotPlaced;
      fPlacedForCut = false;
      fCallbackInfo.Generation.store(GetGeneration(), std::memory_order_release);
      // Passes on what was reported before this start, where CancelPlacement drops it. The
      // generation is stored first, so that later reports carry the number of this playback.
      HandOnEarlyReports();
      return;
    }
    CancelPlacement();
  }
  TBaseBassCueableSource::DoStart();
}

void TBassNativeDirectCueableSource::DoPause() {
  // Otherwise the device would begin the source on its frame in spite of the pause.
  CancelPlacement();
  TBaseBassCueableSource::DoPause();
}

void TBassNativeDirectCueableSource::DoStop() {
  CancelPlacement();
  TBaseBassCueableSource::DoStop();
}

void TBassNativeDirectCueableSource::DoSetPosition(TTimeValue iValue) {
  // Must come before the seek: the cancellation itself goes back to the position of the placement
  // and would overwrite the new one.
  CancelPlacement();
  TBaseBassCueableSource::DoSetPosition(iValue);
}

// ---- TBassNativeStreamDataSource ----

TBassNativeStreamDataSource::TBassNativeStreamDataSource(const TRef<IInstanceData>& iInstance,
                                                         const TRef<IPlaylistItem>& iItem,
                                                         const TRef<IBassStreamData>& iStreamData, TTimeValue iDelay,
                                                         const TRef<TBassNativePhysicalPlaybackDevice>& iDevice,
                                                         int32_t iSpeakers, uint32_t iFlags)
    : TBaseBassStreamDataSource(iInstance, iItem, iStreamData, iDelay), fPhysicalDevice(iDevice), fSpeakers(iSpeakers) {
  // The card is opened and then selected before the channel is created on it, as in the file
  // source.
  fDeviceLocker = fPhysicalDevice->CreateLocker(0);
  fPhysicalDevice->MakeCurrent();
  // The sample format follows the data, not the card's options, because the callback hands over
  // the data's own samples. So the float bit is removed first and set again only for float data.
  uint32_t flags = (iFlags & ~(alib::SAMPLE_FLOAT | alib::STREAM_PRESCAN | alib::ASYNCFILE)) |
                   SpeakerIndexToBassFlags(iSpeakers);
  if (iStreamData->GetSampleFormat() == sfFloat) flags |= alib::SAMPLE_FLOAT;
  // The callback receives the user value as an untyped pointer, so it is cast to exactly the
  // interface the callback expects. The stream data must live as long as the channel.
  fChannel = alib::StreamCreate(uint32_t(iStreamData->GetSamplerate()), uint32_t(iStreamData->GetChannelCount()), flags,
                                StreamDataProc, static_cast<IBassStreamData*>(iStreamData.get()));
}

TRef<TBassNativeStreamDataSource> TBassNativeStreamDataSource::Create(
    const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, const TRef<IBassStreamData>& iStreamData,
    TTimeValue iDelay, const TRef<TBassNativePhysicalPlaybackDevice>& iDevice, int32_t iSpeakers, uint32_t iFlags) {
  TRef<TBassNativeStreamDataSource> source =
      CreateObject<TBassNativeStreamDataSource>(iInstance, iItem, iStreamData, iDelay, iDevice, iSpeakers, iFlags);
  // Called once the object is complete, as for the file source.
  source->PrepareChannel();
  return source;
}

bool TBassNativeStreamDataSource::CanChangeDevice(const TRef<IPlaybackDevice>& iDevice,
                                                  const TRef<IPlaybackDeviceList>&) {
  return bool(Supports<IBassNativeDirectPlaybackDevice>(iDevice));
}

// This source has no placed start to withdraw, so the channel is moved at once.
void TBassNativeStreamDataSource::ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>&) {
  // Declared outside the inner block so that the last reference to the old card's lock goes after
  // the source's own lock; closing a card inside that scope would hold the source up.
  TRef<IInterface> oldLocker;
  {
    TUpdateScope<TBassNativeStreamDataSource> update(*this);
    oldLocker = fDeviceLocker;
    MoveDirectChannel(fChannel, iDevice, fPhysicalDevice, fSpeakers, fDeviceLocker);
  }
}

}  // namespace tessaron
