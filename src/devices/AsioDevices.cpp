/*
 * Exposes ASIO drivers as playback and record devices by way of BASSASIO. At start-up each driver
 * is opened briefly, its channels are split into groups, and a device object is made for each
 * group, named by its first (master) channel. These objects hold a reference to their physical
 * device, which keeps a use count: the first use opens the driver and the last one closes it and
 * frees the mixers. Playback is pulled by the driver from a decoding mixer, while recorded samples
 * go from the driver callback through a ring to a delivery thread. Changes to the channel setup
 * happen with the driver stopped, followed by a restart.
 */
#include "devices/AsioDevices.h"

#include <algorithm>
#include <cstring>

#include "audio/BassHelpers.h"
#include "audio/BassSource.h"
#include "audiolib/BassUtils.h"
#include "devices/DeviceSettings.h"
#include "framework/SimpleThread.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Clock.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"

namespace tessaron {

namespace {

std::string AsioSection(int32_t iDevice) { return "ASIO Device " + std::to_string(iDevice); }

// EBassAudio "<context>: <text of the driver layer's last error>".
[[noreturn]] void RaiseBassASIOError(const std::string& iContext) {
  throw EBassAudio(iContext + ": " + BassErrorText(alib::ASIOErrorGetCode()));
}
// The error code is read only after a failed call, so the check has to follow its driver call
// directly; another call in between could replace the code.
void BassASIOCheck(const std::string& iContext, bool iSuccess) {
  if (!iSuccess) RaiseBassASIOError(iContext);
}

// How long the record device's thread waits between deliveries.
constexpr uint32_t kDeliveryIntervalMs = 10;

}  // namespace

// Turns configured group sizes into groups that do not overlap: a master channel holds the size,
// the channels it covers hold 0. Sizes are cut to the channels that remain, so {2,0,2} becomes
// {2,0,1}. Zero or negative sizes start no group.
std::vector<int32_t> ResolveChannelGroups(const std::vector<int32_t>& iConfiguredSizes) {
  const int32_t count = int32_t(iConfiguredSizes.size());
  std::vector<int32_t> effective(iConfiguredSizes.size(), 0);
  // Going from the last channel down lets a lower channel override the groups it covers. With
  // {4,0,2,0}, channel 2 first gets 2, then channel 0 takes 4 and clears channels 1 to 3, giving
  // {4,0,0,0}.
  for (int32_t c = count - 1; c >= 0; --c) {
    const int32_t d = std::min(iConfiguredSizes[size_t(c)], count - c);
    if (d <= 0) continue;
    effective[size_t(c)] = d;
    for (int32_t k = c + 1; k < c + d; ++k) effective[size_t(k)] = 0;
  }
  return effective;
}

// ---- TBassASIOPhysicalDevice ----

TBassASIOPhysicalDevice::TBassASIOPhysicalDevice(const TRef<IInstanceData>& iInstance, int32_t iDeviceIndex)
    : TUpdateObject(iInstance), fDeviceIndex(iDeviceIndex) {
  TRef<IConfiguration> config = ServiceOf<IConfiguration>(iInstance);
  const std::string section = AsioSection(iDeviceIndex);
  if (config) {
    fSampleRate = WorkingSampleRate(config->ReadInteger("bass", section, "Samplerate", 44100), 44100);
    // A negative size becomes 0, with which BASSASIO uses the driver's preferred buffer length.
    fBufferSize = std::max<int32_t>(0, config->ReadInteger("bass", section, "BufferSize", 0));
  }
  // Also runs without a configuration; the set given last is the default, which means float
  // samples.
  fOptions = ReadOptionSet<TBassASIODeviceOption>(config, "bass", section, {badoSampleFloat});
}

// Closes the driver whatever the use count says. The group devices and mixers hold references to
// this object, so it outlives them.
TBassASIOPhysicalDevice::~TBassASIOPhysicalDevice() { Close(); }

// Probing is kept out of the constructor because it hands out counted references to this object,
// which must already be owned by a reference at that point.
TRef<TBassASIOPhysicalDevice> TBassASIOPhysicalDevice::Create(const TRef<IInstanceData>& iInstance,
                                                              int32_t iDeviceIndex) {
  TRef<TBassASIOPhysicalDevice> device = CreateObject<TBassASIOPhysicalDevice>(iInstance, iDeviceIndex);
  device->Probe();
  return device;
}

// Opens the driver just long enough to read its names and channels and to create the group
// devices. Standard exceptions end up in the log, not with the caller. If the driver can't be
// opened, the group tables stay empty, so group sizes read as 0 and AcquireMixer and
// StartRecording reject every channel.
void TBassASIOPhysicalDevice::Probe() {
  if (fOptions.Contains(badoIgnoreDevice)) {
    alib::TASIODeviceInfo info;
    fDeviceName = (alib::ASIOGetDeviceInfo(uint32_t(fDeviceIndex), &info) ? info.Name : std::string("?")) + " " +
                  Translate("(ignored)");
    return;
  }
  TRef<IConfiguration> config = Service<IConfiguration>();
  const std::string section = AsioSection(fDeviceIndex);
  std::string error;
  try {
    alib::TASIODeviceInfo info;
    BassASIOCheck("BASS_ASIO_GetDeviceInfo()", alib::ASIOGetDeviceInfo(uint32_t(fDeviceIndex), &info));
    fDeviceName = info.Name;
    fDriverName = info.Driver;
    BassASIOCheck("BASS_ASIO_Init", alib::ASIOInit(fDeviceIndex, alib::ASIO_THREAD));
    // Frees the driver on leaving the try block, by an exception too. From then on it stays closed
    // until Acquire opens it for a first use.
    struct TFree {
      ~TFree() { alib::ASIOFree(); }
    } free;
    BassASIOCheck("BASS_ASIO_GetInfo", alib::ASIOGetInfo(&fDeviceInfo));
    // Without configured sizes the channels are paired: five channels start as {2,0,2,0,2} and
    // resolve to {2,0,2,0,1}, leaving the last one mono.
    auto groups = [&](const char* iKey, uint32_t iCount) {
      std::vector<int32_t> sizes(iCount);
      for (uint32_t c = 0; c < iCount; ++c)
        sizes[c] = config ? config->ReadInteger("bass", section, iKey + std::to_string(c), c % 2 == 0 ? 2 : 0)
                          : (c % 2 == 0 ? 2 : 0);
      return ResolveChannelGroups(sizes);
    };
    fEffectiveOutputGroupSize = groups("OutputChannelGroupSize", fDeviceInfo.Outputs);
    fEffectiveInputGroupSize = groups("InputChannelGroupSize", fDeviceInfo.Inputs);
    // Indexed by channel like the group sizes; 0 means that the group has no mixer yet.
    fMixers.assign(fDeviceInfo.Outputs, 0);
    // The driver keeps the address of a slot as its user pointer, so this array must stay in place
    // while an input group is enabled. At least one slot is allocated, even without inputs.
    fRecordingCallbacks.reset(new TBassASIORecordingCallback[std::max<uint32_t>(fDeviceInfo.Inputs, 1)]);
    // Joins the channel names of a group with " + ", so two channels "Left" and "Right" give "Left
    // + Right".
    auto groupName = [&](bool iInput, int32_t iChannel, int32_t iSize) {
      std::string name;
      for (int32_t k = iChannel; k < iChannel + iSize; ++k) {
        alib::TASIOChannelInfo channel;
        alib::ASIOChannelGetInfo(iInput, uint32_t(k), &channel);
        if (!name.empty()) name += " + ";
        name += channel.Name;
      }
      return name;
    };
    TRef<TBassASIOPhysicalDevice> self(this);
    TRef<IPlaybackDeviceList> playback = Service<IPlaybackDeviceList>();
    for (int32_t c = 0; c < int32_t(fEffectiveOutputGroupSize.size()); ++c) {
      const int32_t n = fEffectiveOutputGroupSize[size_t(c)];
      // Channels covered by another group have size 0 and get no device of their own.
      if (n <= 0) continue;
      TRef<TBassASIOPlaybackDevice> device =
          CreateObject<TBassASIOPlaybackDevice>(fInstance, groupName(false, c, n), c, self);
      if (playback) playback->Add(TRef<IInterface>(static_cast<IAudioDevice*>(device.get())));
    }
    TRef<IRecordDeviceList> record = Service<IRecordDeviceList>();
    for (int32_t c = 0; c < int32_t(fEffectiveInputGroupSize.size()); ++c) {
      const int32_t n = fEffectiveInputGroupSize[size_t(c)];
      if (n <= 0) continue;
      TRef<TBassASIORecordDevice> device = CreateObject<TBassASIORecordDevice>(fInstance, groupName(true, c, n), c, self);
      if (record) record->Add(TRef<IInterface>(static_cast<IAudioDevice*>(device.get())));
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty())
    LogTo(fInstance, lcError,
          FormatArgs(Translate("Error initializing JACK device %d: %s"), {std::to_string(fDeviceIndex), error}));
}

std::string TBassASIOPhysicalDevice::GetSummary() {
  TReadScope<TBassASIOPhysicalDevice> read(*this);
  return fDeviceName + ", SampleRate=" + std::to_string(fSampleRate) + ", Channels=" +
         std::to_string(fDeviceInfo.Outputs) + ", BufferSize=" + std::to_string(fBufferSize) +
         ", Options=" + OptionSetText(fOptions);
}

int32_t TBassASIOPhysicalDevice::GetSampleRate() { return GetLocked(fSampleRate); }
// Takes effect when a mixer is created or a recording starts. A mixer that already exists keeps
// its rate until the last use is released and Close frees it.
void TBassASIOPhysicalDevice::SetSampleRate(int32_t iValue) {
  TUpdateScope<TBassASIOPhysicalDevice> update(*this);
  SetLockedInteger(fSampleRate, WorkingSampleRate(iValue, 44100), 1);
}
int32_t TBassASIOPhysicalDevice::GetBufferSize() { return GetLocked(fBufferSize); }
// The new size is used at the next start of the driver, which covers all enabled groups and not
// just the one being set up.
void TBassASIOPhysicalDevice::SetBufferSize(int32_t iValue) {
  TUpdateScope<TBassASIOPhysicalDevice> update(*this);
  SetLockedInteger(fBufferSize, std::max<int32_t>(0, iValue), 1);
}
TBassASIODeviceOptions TBassASIOPhysicalDevice::GetOptions() {
  TReadScope<TBassASIOPhysicalDevice> read(*this);
  return fOptions;
}
void TBassASIOPhysicalDevice::SetOptions(TBassASIODeviceOptions iValue) {
  TUpdateScope<TBassASIOPhysicalDevice> update(*this);
  // Setting equal options returns early, so Invalidate runs only on a real change.
  if (fOptions == iValue) return;
  fOptions = iValue;
  Invalidate();
}

// Gives 0 both for a channel out of range and for one that is not a master, so callers need no
// range check.
int32_t TBassASIOPhysicalDevice::GetEffectiveOutputGroupSize(int32_t iChannel) {
  TReadScope<TBassASIOPhysicalDevice> read(*this);
  return iChannel >= 0 && size_t(iChannel) < fEffectiveOutputGroupSize.size() ? fEffectiveOutputGroupSize[size_t(iChannel)]
                                                                              : 0;
}

int32_t TBassASIOPhysicalDevice::GetEffectiveInputGroupSize(int32_t iChannel) {
  TReadScope<TBassASIOPhysicalDevice> read(*this);
  return iChannel >= 0 && size_t(iChannel) < fEffectiveInputGroupSize.size() ? fEffectiveInputGroupSize[size_t(iChannel)]
                                                                             : 0;
}

int32_t TBassASIOPhysicalDevice::GetUseCount() { return GetLocked(fUseCount); }

// The count rises only after the driver has opened. A failed first use therefore leaves it at 0,
// and the caller has nothing to release. AcquireMixer calls this inside its own update scope, so
// that scope must allow nesting on one thread.
void TBassASIOPhysicalDevice::Acquire() {
  TUpdateScope<TBassASIOPhysicalDevice> update(*this);
  if (fUseCount == 0)
    BassASIOCheck("BASS_ASIO_Init",
                  alib::ASIOInit(fDeviceIndex, fOptions.Contains(badoSeparateThread) ? alib::ASIO_THREAD : 0));
  ++fUseCount;
}

// Each call gives back one Acquire. Calls at count 0 do nothing, and the step from 1 to 0 closes
// the driver together with all mixers.
void TBassASIOPhysicalDevice::Release() {
  TUpdateScope<TBassASIOPhysicalDevice> update(*this);
  if (fUseCount <= 0) return;
  if (--fUseCount == 0) Close();
}

void TBassASIOPhysicalDevice::Close() {
  // BASSASIO calls act on the calling thread's current device, so this one is selected first.
  // Selecting fails if the driver is not initialised, and then there is nothing to free.
  if (alib::ASIOSetDevice(uint32_t(fDeviceIndex))) alib::ASIOFree();
  // No callback runs after the driver is freed: the mixers can go.
  for (alib::Handle& mixer : fMixers)
    if (mixer) {
      alib::StreamFree(mixer);
      mixer = 0;
    }
}

// Called by the driver to fill a period for one output group. The user pointer carries the mixer
// handle itself, not an address.
uint32_t TBassASIOPhysicalDevice::ASIOOutputProc(bool, uint32_t, void* iBuffer, uint32_t iLength, void* iUser) {
  const alib::Handle mixer = alib::Handle(reinterpret_cast<uintptr_t>(iUser));
  uint32_t n = alib::ChannelGetData(mixer, iBuffer, iLength);
  // NO_DATA is an error code, not a length. Left as it is, it would break the comparison below
  // that decides how much silence to add.
  if (n == alib::NO_DATA) n = 0;
  // Lengths are in bytes, and zero bytes are silence in float and 16-bit alike. If 1024 of 4096
  // bytes arrive, the other 3072 are cleared, so the driver never plays stale buffer contents.
  if (n < iLength) std::memset(static_cast<uint8_t*>(iBuffer) + n, 0, iLength - n);
  return iLength;
}

// Returns the mixer of a master channel, creating it at first use. Every successful call takes one
// use of the driver, also when the mixer exists already, and must be matched by one ReleaseMixer.
alib::Handle TBassASIOPhysicalDevice::AcquireMixer(int32_t iChannel) {
  TUpdateScope<TBassASIOPhysicalDevice> update(*this);
  if (iChannel < 0 || size_t(iChannel) >= fMixers.size()) throw Exception("Invalid channel.");
  const int32_t size = fEffectiveOutputGroupSize[size_t(iChannel)];
  if (size == 0) throw Exception(FormatArgs("Channel %d is not a master channel", {std::to_string(iChannel)}));
  // Stands before the try block because a failed Acquire has taken no use, and the handler below
  // would release one.
  Acquire();
  if (fMixers[size_t(iChannel)]) return fMixers[size_t(iChannel)];
  alib::Handle mixer = 0;
  try {
    BassASIOCheck("BASS_ASIO_SetDevice", alib::ASIOSetDevice(uint32_t(fDeviceIndex)));
    const bool isFloat = fOptions.Contains(badoSampleFloat);
    // The mixer only decodes, as the driver callback pulls its data. MIXER_NONSTOP keeps it
    // producing output while no source is active.
    mixer = alib::MixerStreamCreate(uint32_t(fSampleRate), uint32_t(size),
                                    alib::STREAM_DECODE | alib::MIXER_NONSTOP | (isFloat ? alib::SAMPLE_FLOAT : 0));
    BassCheck("BASS_Mixer_StreamCreate", mixer != 0);
    // BASSASIO refuses to enable or join channels on a running device, so the other groups pause
    // until the start below.
    alib::ASIOStop();
    BassASIOCheck("BASS_ASIO_ChannelEnable(" + std::to_string(iChannel) + ")",
                  alib::ASIOChannelEnable(false, uint32_t(iChannel), &ASIOOutputProc,
                                          reinterpret_cast<void*>(uintptr_t(mixer))));
    // The remaining channels follow the master: a group of 2 at channel 4 joins channel 5 to it,
    // and one callback then serves both with interleaved samples.
    for (int32_t i = 1; i < size; ++i)
      BassASIOCheck("BASS_ASIO_ChannelJoin(" + std::to_string(iChannel + i) + ")",
                    alib::ASIOChannelJoin(false, uint32_t(iChannel + i), iChannel));
    // Must agree with the mixer's sample type, since the callback lets the mixer write straight
    // into the driver's buffer.
    BassASIOCheck("BASS_ASIO_ChannelSetFormat",
                  alib::ASIOChannelSetFormat(false, uint32_t(iChannel),
                                             isFloat ? alib::ASIO_FORMAT_FLOAT : alib::ASIO_FORMAT_16BIT));
    BassASIOCheck("BASS_ASIO_SetRate", alib::ASIOChannelSetRate(false, uint32_t(iChannel), double(fSampleRate)));
    BassASIOCheck("BASS_ASIO_ChannelReset", alib::ASIOChannelReset(false, iChannel, alib::ASIO_RESET_PAUSE));
    BassASIOCheck("BASS_ASIO_Start", alib::ASIOStart(uint32_t(fBufferSize), 0));
  } catch (...) {
    // The group stays without a mixer, and the use taken above is given
    // back: a failed attempt must not keep the driver open.
    if (mixer) {
      // The channel is disabled before its mixer is freed, so the callback is not left with a dead
      // handle.
      alib::ASIOChannelEnable(false, uint32_t(iChannel), nullptr, nullptr);
      alib::StreamFree(mixer);
    }
    // The count still includes this failed attempt, so more than 1 means that other users need the
    // driver running again.
    if (alib::ASIOSetDevice(uint32_t(fDeviceIndex)) && !alib::ASIOIsStarted() && fUseCount > 1)
      alib::ASIOStart(uint32_t(fBufferSize), 0);
    Release();
    throw;
  }
  // Stored only once the driver has started, so a handle in this table belongs to a group that was
  // set up completely.
  fMixers[size_t(iChannel)] = mixer;
  return mixer;
}

// Gives back one use but keeps the mixer, which stays enabled for the next AcquireMixer until the
// count reaches 0 and Close frees it. A group without a mixer has no use to give back.
void TBassASIOPhysicalDevice::ReleaseMixer(int32_t iChannel) {
  TUpdateScope<TBassASIOPhysicalDevice> update(*this);
  if (iChannel < 0 || size_t(iChannel) >= fMixers.size()) throw Exception("Invalid channel.");
  if (!fMixers[size_t(iChannel)]) return;
  Release();
}

// Passes the driver's call on to the callback in the slot that the user pointer refers to; with an
// empty slot the data is dropped.
uint32_t TBassASIOPhysicalDevice::ASIOInputProc(bool iInput, uint32_t iChannel, void* iBuffer, uint32_t iLength,
                                                void* iUser) {
  const auto* callback = static_cast<const TBassASIORecordingCallback*>(iUser);
  return callback && callback->Proc ? callback->Proc(iInput, iChannel, iBuffer, iLength, callback->User) : iLength;
}

// Takes one use of the driver and routes an input group to the callback. After success the caller
// owes one StopRecording; after an exception it owes none.
void TBassASIOPhysicalDevice::StartRecording(int32_t iChannel, const TBassASIORecordingCallback& iCallback) {
  TUpdateScope<TBassASIOPhysicalDevice> update(*this);
  if (iChannel < 0 || size_t(iChannel) >= fEffectiveInputGroupSize.size()) throw Exception("Invalid channel.");
  const int32_t size = fEffectiveInputGroupSize[size_t(iChannel)];
  if (size == 0) throw Exception(FormatArgs("Channel %d is not a master channel", {std::to_string(iChannel)}));
  Acquire();
  try {
    alib::ASIOStop();
    // Copied into the member slot because the driver keeps the address beyond this call, when the
    // parameter may be gone.
    fRecordingCallbacks[size_t(iChannel)] = iCallback;
    BassASIOCheck("BASS_ASIO_ChannelEnable(" + std::to_string(iChannel) + ")",
                  alib::ASIOChannelEnable(true, uint32_t(iChannel), &ASIOInputProc,
                                          &fRecordingCallbacks[size_t(iChannel)]));
    for (int32_t i = 1; i < size; ++i)
      BassASIOCheck("BASS_ASIO_ChannelJoin(" + std::to_string(iChannel + i) + ")",
                    alib::ASIOChannelJoin(true, uint32_t(iChannel + i), iChannel));
    // The ring between the driver and the record device takes float.
    BassASIOCheck("BASS_ASIO_ChannelSetFormat",
                  alib::ASIOChannelSetFormat(true, uint32_t(iChannel), alib::ASIO_FORMAT_FLOAT));
    BassASIOCheck("BASS_ASIO_SetRate", alib::ASIOChannelSetRate(true, uint32_t(iChannel), double(fSampleRate)));
    BassASIOCheck("BASS_ASIO_Start", alib::ASIOStart(uint32_t(fBufferSize), 0));
  } catch (...) {
    alib::ASIOChannelEnable(true, uint32_t(iChannel), nullptr, nullptr);
    Release();
    throw;
  }
}

// Gives back a use without checking that the channel was recording, so it may be called only after
// a successful StartRecording.
void TBassASIOPhysicalDevice::StopRecording(int32_t iChannel) {
  TUpdateScope<TBassASIOPhysicalDevice> update(*this);
  if (iChannel < 0 || size_t(iChannel) >= fEffectiveInputGroupSize.size()) throw Exception("Invalid channel.");
  // The group delivers nothing more; it stays enabled until the driver goes.
  if (fUseCount > 1 && alib::ASIOSetDevice(uint32_t(fDeviceIndex))) {
    // Disabling a channel needs a stopped driver, so other groups pause briefly. If this is the
    // last use, the block is skipped and the release below closes the driver instead.
    alib::ASIOStop();
    alib::ASIOChannelEnable(true, uint32_t(iChannel), nullptr, nullptr);
    alib::ASIOStart(uint32_t(fBufferSize), 0);
  }
  Release();
}

// ---- TBassASIOPlaybackDevice ----

namespace {

// Ties one use of the driver to the lifetime of a mixer object: DoGetMixer acquires it, the
// destructor gives it back.
class TBassASIOPlaybackMixer : public TBaseBassMixer {
 public:
  TBassASIOPlaybackMixer(const TRef<IInstanceData>& iInstance, const TRef<TBassASIOPhysicalDevice>& iDevice,
                         int32_t iChannel, alib::Handle iMixer)
      : TBaseBassMixer(iInstance, iMixer), fDevice(iDevice), fMasterChannel(iChannel) {}
  ~TBassASIOPlaybackMixer() override { fDevice->ReleaseMixer(fMasterChannel); }

 private:
  // Keeps the physical device alive until the destructor body has released the mixer.
  TRef<TBassASIOPhysicalDevice> fDevice;
  int32_t fMasterChannel;
};

}  // namespace

TBassASIOPlaybackDevice::TBassASIOPlaybackDevice(const TRef<IInstanceData>& iInstance, const std::string& iName,
                                                 int32_t iChannel, const TRef<TBassASIOPhysicalDevice>& iPhysicalDevice)
    : TBaseBassMixPlaybackDevice(iInstance), fPhysicalDevice(iPhysicalDevice), fChannel(iChannel), fDeviceName(iName) {}

std::string TBassASIOPlaybackDevice::GetID() {
  // Built from indexes, not names: device 0 with master channel 2 gives "BASSASIO:0:2".
  return "BASSASIO:" + std::to_string(fPhysicalDevice->GetDeviceIndex()) + ":" + std::to_string(fChannel);
}

TRef<IBassMixer> TBassASIOPlaybackDevice::DoGetMixer() {
  const alib::Handle mixer = fPhysicalDevice->AcquireMixer(fChannel);
  try {
    return TRef<IBassMixer>(CreateObject<TBassASIOPlaybackMixer>(fInstance, fPhysicalDevice, fChannel, mixer).get());
  } catch (...) {
    // If the mixer object was not created, no destructor will return the use taken above, so it is
    // returned here.
    fPhysicalDevice->ReleaseMixer(fChannel);
    throw;
  }
}

// ---- TBassASIORecordDevice ----

TBassASIORecordDevice::TBassASIORecordDevice(const TRef<IInstanceData>& iInstance, const std::string& iName,
                                             int32_t iChannel, const TRef<TBassASIOPhysicalDevice>& iPhysicalDevice)
    : TBaseBassRecordDevice(iInstance),
      fPhysicalDevice(iPhysicalDevice),
      fChannel(iChannel),
      fDeviceName(iName),
      // A second of the group's frames: far more than one delivery interval.
      fRing(size_t(std::max(iPhysicalDevice->GetSampleRate(), 8000)),
            uint32_t(std::max(iPhysicalDevice->GetEffectiveInputGroupSize(iChannel), 1))) {
  // Rate, channel count and format are copied once, when the device is built. A group size of 0
  // counts as one channel.
  fSamplerate = fPhysicalDevice->GetSampleRate();
  fChannels = std::max(fPhysicalDevice->GetEffectiveInputGroupSize(iChannel), 1);
  // Chooses the format passed to HandleInput; the ring holds float in either case, and Deliver
  // converts when needed.
  fSampleFormat = fPhysicalDevice->GetOptions().Contains(badoSampleFloat) ? sfFloat : sf16bit;
  CreateLevelChannel();
}

TBassASIORecordDevice::~TBassASIORecordDevice() {
  // A std::thread destroyed while joinable ends the program, so the thread is told to stop and
  // joined first.
  fRunning.store(false);
  if (fThread.joinable()) fThread.join();
}

std::string TBassASIORecordDevice::GetID() {
  return "BASSASIO:" + std::to_string(fPhysicalDevice->GetDeviceIndex()) + ":" + std::to_string(fChannel);
}

// Runs in the driver's callback and only copies into the ring, without locks or waiting. It is the
// ring's writer; the delivery thread is its reader.
uint32_t TBassASIORecordDevice::ASIORecordingProc(bool, uint32_t, void* iBuffer, uint32_t iLength, void* iUser) {
  auto* self = static_cast<TBassASIORecordDevice*>(iUser);
  const uint32_t channels = self->fRing.Channels();
  // Four bytes per float sample: 4096 bytes of stereo are 512 frames.
  size_t frames = iLength / (4 * channels);
  const auto* in = static_cast<const float*>(iBuffer);
  // WriteRegion may offer less room than the period needs. With 200 of 512 frames free in the
  // first region, the next pass tries to place the other 312.
  while (frames > 0) {
    size_t room = 0;
    float* out = self->fRing.WriteRegion(room);
    if (room == 0) {
      // The delivery thread fell behind: this period is lost, nothing waits.
      self->fOverruns.fetch_add(1, std::memory_order_relaxed);
      break;
    }
    const size_t n = std::min(room, frames);
    std::memcpy(out, in, n * channels * sizeof(float));
    self->fRing.Commit(n);
    in += n * channels;
    frames -= n;
  }
  return iLength;
}

// Body of the delivery thread: wakes at each interval and hands everything that has arrived to
// HandleInput in one block. The buffers hold a full ring, so the loop itself allocates nothing
// here.
void TBassASIORecordDevice::Deliver() {
  const uint32_t channels = fRing.Channels();
  std::vector<float> block(size_t(fRing.Capacity()) * channels);
  std::vector<int16_t> block16(block.size());
  while (fRunning.load()) {
    ClockSleep(kDeliveryIntervalMs);
    const uint64_t from = fRing.ReadIndex();
    const size_t frames = size_t(fRing.PublishedWriteIndex() - from);
    if (frames == 0) continue;
    fRing.CopyOut(from, block.data(), frames);
    // Moving the read index frees the space for the driver callback, so it comes after the copy;
    // the other way round, frames could be overwritten while being read.
    fRing.SetReadIndex(from + frames);
    const size_t samples = frames * channels;
    if (fSampleFormat == sfFloat) {
      HandleInput(block.data(), uint32_t(samples * sizeof(float)));
    } else {
      // The upper limit is just under 1 because 1.0 * 32768 does not fit in 16 bits. So 1.0
      // becomes 32767, 0.5 becomes 16384 and -1.0 becomes -32768.
      for (size_t i = 0; i < samples; ++i)
        block16[i] = int16_t(std::clamp(block[i], -1.0f, 32767.0f / 32768.0f) * 32768.0f);
      HandleInput(block16.data(), uint32_t(samples * sizeof(int16_t)));
    }
  }
}

// The previous capture must have been stopped, as assigning to a joinable std::thread ends the
// program.
void TBassASIORecordDevice::StartCapture() {
  // Skips frames left over from an earlier capture. This is done before the thread starts, while
  // nobody else moves the read index.
  fRing.SetReadIndex(fRing.PublishedWriteIndex());
  // Set before the thread is created; otherwise Deliver could see false and return at once.
  fRunning.store(true);
  fThread = std::thread([this] {
    SetCurrentThreadName("ASIORecord");
    Deliver();
  });
  try {
    fPhysicalDevice->StartRecording(fChannel, TBassASIORecordingCallback{&ASIORecordingProc, this});
  } catch (...) {
    // Without a recording the thread has no work, and it is joined so that a later StartCapture
    // can assign a new one.
    fRunning.store(false);
    fThread.join();
    throw;
  }
}

// The driver side stops first, so nothing writes to the ring any more when the thread is joined.
// The join can take about one delivery interval, plus any HandleInput call in progress.
void TBassASIORecordDevice::StopCapture() {
  fPhysicalDevice->StopRecording(fChannel);
  fRunning.store(false);
  if (fThread.joinable()) fThread.join();
}

// ---- Start-up ----

std::vector<TRef<TBassASIOPhysicalDevice>> CreateASIODevices(const TRef<IInstanceData>& iInstance) {
  // Devices are numbered from 0 without gaps, so counting ends at the first index that has no
  // info. A device that is ignored or fails to open still gets an entry, which keeps the position
  // in the list equal to the device index.
  std::vector<TRef<TBassASIOPhysicalDevice>> devices;
  alib::TASIODeviceInfo info;
  int32_t count = 0;
  while (alib::ASIOGetDeviceInfo(uint32_t(count), &info)) ++count;
  for (int32_t i = 0; i < count; ++i) devices.push_back(TBassASIOPhysicalDevice::Create(iInstance, i));
  return devices;
}

}  // namespace tessaron
