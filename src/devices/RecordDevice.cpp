/*
 * Shares one audio input among several consumers: the first user opens it, the last one closes it,
 * and captured buffers are fanned out in between. A buffer enters through HandleInput on the
 * capture thread, updates the peak levels, is pushed into the client streams and is then appended
 * to the record streams. That path takes the two list locks but not the device lock, which Acquire
 * holds while it waits for the first buffer. A concrete device has to settle its sample format
 * before CreateLevelChannel copies it for the level meter.
 */
#include "devices/RecordDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/BassHelpers.h"
#include "audiolib/BassUtils.h"
#include "devices/DeviceSettings.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Clock.h"
#include "interfaces/Configuration.h"

namespace tessaron {

// ---- TBaseRecordDevice ----

void TBaseRecordDevice::Acquire() {
  TUpdateScope<TBaseRecordDevice> update(*this);
  if (fAcquireCount == 0) {
    // The flag is cleared before the capture starts, since a buffer may arrive while StartCapture
    // is still running; clearing it afterwards could wipe out that signal and prolong the wait.
    fDataAvailable.store(false, std::memory_order_release);
    StartCapture();
    // The first buffer shows that the input runs; an input that delivers
    // nothing is still taken into use after a second.
    for (int i = 0; i < 100 && !fDataAvailable.load(std::memory_order_acquire); ++i) ClockSleep(10);
  }
  // Counted only after StartCapture has returned: if that throws, the count stays 0 and the next
  // Acquire tries to open the input again.
  ++fAcquireCount;
}

void TBaseRecordDevice::Release() {
  TUpdateScope<TBaseRecordDevice> update(*this);
  if (fAcquireCount <= 0) return;
  if (--fAcquireCount == 0) StopCapture();
}

int32_t TBaseRecordDevice::GetAcquireCount() {
  TReadScope<TBaseRecordDevice> read(*this);
  return fAcquireCount;
}

void TBaseRecordDevice::StartRecordingToStreamData(const TRef<IWritableFileData>& iStreamData) {
  if (!iStreamData) return;
  TUpdateScope<TBaseRecordDevice> update(*this);
  std::unique_lock g(fClientMutex);
  // The list is not checked for duplicates: a stream added twice gets each buffer twice and needs
  // two stops, as StopRecordingToStreamData removes one entry at a time.
  fRecordStreams.push_back(iStreamData);
}

void TBaseRecordDevice::StopRecordingToStreamData(const TRef<IWritableFileData>& iStreamData) {
  TRef<IWritableFileData> removed;  // released after the locks
  TUpdateScope<TBaseRecordDevice> update(*this);
  std::unique_lock g(fClientMutex);
  auto it = std::find(fRecordStreams.begin(), fRecordStreams.end(), iStreamData);
  if (it == fRecordStreams.end()) return;
  // This second reference keeps the erase from being the last release, so a stream's destructor
  // cannot run while the capture thread is locked out.
  removed = *it;
  fRecordStreams.erase(it);
}

void TBaseRecordDevice::HandleInput(const void* iBuffer, uint32_t iLength) {
  {
    std::shared_lock g(fClientMutex);
    for (const TRef<IWritableFileData>& stream : fRecordStreams) {
      try {
        stream->Append(iBuffer, int32_t(std::min<uint32_t>(iLength, 0x7FFFFFFF)));
      } catch (...) {
        // One failing recorder never keeps the buffer from the others.
      }
    }
  }
  fDataAvailable.store(true, std::memory_order_release);
}

// ---- TBaseBassRecordDevice ----

TBaseBassRecordDevice::~TBaseBassRecordDevice() {
  std::vector<uint32_t> streams;
  {
    std::lock_guard g(fClientStreamLock);
    streams.swap(fClientStreams);
  }
  for (uint32_t stream : streams) alib::StreamFree(stream);
}

void TBaseBassRecordDevice::CreateLevelChannel() {
  // The level meter works from these copies instead of fChannels and fSampleFormat, so a later
  // SetChannels cannot lead MeasureLevels past the 32 slots of its peaks array.
  fLevelChannels = std::clamp<int32_t>(fChannels, 0, kMaxLevelChannels);
  fLevelFormat = fSampleFormat;
  for (auto& level : fLevels) level.store(0.0f, std::memory_order_relaxed);
}

uint32_t TBaseBassRecordDevice::CreateClientStream() {
  const uint32_t flags = alib::STREAM_DECODE | (fSampleFormat == sfFloat ? alib::SAMPLE_FLOAT : 0);
  const alib::Handle stream =
      alib::StreamCreate(uint32_t(fSamplerate), uint32_t(fChannels), flags, alib::StreamProcPush(), nullptr);
  if (stream == 0)
    throw EBassAudio("BASS_StreamCreate for client stream failed: " + BassErrorText(alib::ErrorGetCode()));
  std::lock_guard g(fClientStreamLock);
  fClientStreams.push_back(stream);
  return stream;
}

void TBaseBassRecordDevice::FreeClientStream(uint32_t iStream) {
  {
    std::lock_guard g(fClientStreamLock);
    auto it = std::find(fClientStreams.begin(), fClientStreams.end(), iStream);
    if (it == fClientStreams.end()) return;
    // Once the handle is off the list no later buffer is pushed into it, and a push in progress
    // has ended because HandleInput holds the same lock; only then is the stream freed. An unknown
    // handle has already returned above.
    fClientStreams.erase(it);
  }
  alib::StreamFree(iStream);
}

bool TBaseBassRecordDevice::GetLevels(TLevelArray& oLevels) {
  oLevels.assign(size_t(std::max<int32_t>(fChannels, 0)), 0.0f);
  for (size_t i = 0; i < oLevels.size() && i < fLevels.size(); ++i)
    oLevels[i] = fLevels[i].load(std::memory_order_relaxed);
  return true;
}

// Samples are interleaved, so channel cycles through 0 to channels - 1 while the peaks are
// collected. With two channels the samples 0.1, -0.5, 0.3, 0.2 give the peaks 0.3 and 0.5. The
// result replaces the old levels, so a quieter buffer brings them down at once.
void TBaseBassRecordDevice::MeasureLevels(const void* iBuffer, uint32_t iLength) {
  const int32_t channels = fLevelChannels;
  if (channels <= 0 || !iBuffer) return;
  const bool isFloat = fLevelFormat == sfFloat;
  const uint32_t sampleSize = isFloat ? 4 : 2;
  const uint32_t samples = iLength / sampleSize;
  // A buffer shorter than one sample leaves the levels as they are.
  if (samples == 0) return;
  std::array<float, kMaxLevelChannels> peaks{};
  int32_t channel = 0;
  if (isFloat) {
    const auto* data = static_cast<const float*>(iBuffer);
    for (uint32_t i = 0; i < samples; ++i) {
      const float v = std::fabs(data[i]);
      if (v > peaks[size_t(channel)]) peaks[size_t(channel)] = v;
      if (++channel == channels) channel = 0;
    }
  } else {
    const auto* data = static_cast<const int16_t*>(iBuffer);
    for (uint32_t i = 0; i < samples; ++i) {
      // Dividing by 32768 maps the 16-bit range to 0 to 1: -16384 becomes 0.5, and the lowest
      // value, -32768, becomes exactly 1.
      const float v = std::fabs(float(data[i]) / 32768.0f);
      if (v > peaks[size_t(channel)]) peaks[size_t(channel)] = v;
      if (++channel == channels) channel = 0;
    }
  }
  for (int32_t c = 0; c < channels; ++c) fLevels[size_t(c)].store(peaks[size_t(c)], std::memory_order_relaxed);
}

void TBaseBassRecordDevice::HandleInput(const void* iBuffer, uint32_t iLength) {
  MeasureLevels(iBuffer, iLength);
  {
    std::lock_guard g(fClientStreamLock);
    for (uint32_t stream : fClientStreams) alib::StreamPutData(stream, iBuffer, iLength);
  }
  TBaseRecordDevice::HandleInput(iBuffer, iLength);
}

// ---- TBassNativeRecordDevice ----

namespace {

std::string RecordSection(int32_t iDevice) { return "Record Device " + std::to_string(iDevice); }

}  // namespace

TBassNativeRecordDevice::TBassNativeRecordDevice(const TRef<IInstanceData>& iInstance, int32_t iDevice)
    : TBaseBassRecordDevice(iInstance), fDevice(iDevice) {
  TRef<IConfiguration> config = ServiceOf<IConfiguration>(iInstance);
  const std::string section = RecordSection(iDevice);
  if (config) {
    fSamplerate = WorkingSampleRate(config->ReadInteger("bass", section, "Samplerate", 44100), 44100);
    const int32_t channels = config->ReadInteger("bass", section, "Channels", 2);
    // A stored count outside 1 to 32 falls back to stereo instead of being cut to the nearest
    // limit, so 40 becomes 2.
    fChannels = (channels >= 1 && channels <= kMaxLevelChannels) ? channels : 2;
  }
  fOptions = ReadOptionSet<TBassNativeRecordDeviceOption>(config, "bass", section, {bnrdoSampleFloat});
  // The sample type is chosen once, here. SetOptions changes only fOptions, so the levels, client
  // streams and capture of this object keep agreeing on it.
  fSampleFormat = fOptions.Contains(bnrdoSampleFloat) ? sfFloat : sf16bit;
  alib::TDeviceInfo info;
  if (iDevice < 0 || !alib::RecordGetDeviceInfo(uint32_t(iDevice), &info))
    throw EBassAudio("BASS_RecordDeviceInfo(" + std::to_string(iDevice) + "): " + BassErrorText(alib::ErrorGetCode()));
  fDeviceName = info.Name;
  CreateLevelChannel();
}

TBassNativeRecordDevice::~TBassNativeRecordDevice() {
  // The library calls back with a raw pointer to this object, so the channel is stopped before the
  // base destructor frees the client streams.
  if (fRecordChannel) alib::ChannelStop(fRecordChannel);
  fRecordChannel = 0;
}

std::string TBassNativeRecordDevice::GetDisplayName() { return "Sound card: " + fDeviceName; }

std::string TBassNativeRecordDevice::GetSummary() {
  TReadScope<TBassNativeRecordDevice> read(*this);
  return fDeviceName + ", Options=" + OptionSetText(fOptions);
}

int32_t TBassNativeRecordDevice::GetSampleRate() {
  TReadScope<TBassNativeRecordDevice> read(*this);
  return fSamplerate;
}

void TBassNativeRecordDevice::SetSampleRate(int32_t iValue) {
  TUpdateScope<TBassNativeRecordDevice> update(*this);
  if (fSamplerate != iValue) SetLockedInteger(fSamplerate, iValue, 1);
}

int32_t TBassNativeRecordDevice::GetChannels() {
  TReadScope<TBassNativeRecordDevice> read(*this);
  return fChannels;
}

void TBassNativeRecordDevice::SetChannels(int32_t iValue) {
  TUpdateScope<TBassNativeRecordDevice> update(*this);
  if (fChannels != iValue) SetLockedInteger(fChannels, iValue, 1);
}

TBassNativeRecordDeviceOptions TBassNativeRecordDevice::GetOptions() {
  TReadScope<TBassNativeRecordDevice> read(*this);
  return fOptions;
}

void TBassNativeRecordDevice::SetOptions(TBassNativeRecordDeviceOptions iValue) {
  TUpdateScope<TBassNativeRecordDevice> update(*this);
  if (fOptions == iValue) return;
  fOptions = iValue;
  Invalidate();
}

bool TBassNativeRecordDevice::NativeRecordProc(alib::Handle, const void* iBuffer, uint32_t iLength, void* iUser) {
  static_cast<TBassNativeRecordDevice*>(iUser)->HandleInput(iBuffer, iLength);
  return true;
}

void TBassNativeRecordDevice::StartCapture() {
  // ERROR_ALREADY counts as success, since the input is then initialised and can be used as it is.
  if (!alib::RecordInit(fDevice) && alib::ErrorGetCode() != alib::ERROR_ALREADY)
    throw EBassAudio("BASS_RecordInit(" + std::to_string(fDevice) + "): " + BassErrorText(alib::ErrorGetCode()));
  alib::RecordSetDevice(uint32_t(fDevice));
  // The level and the client streams keep the format of construction, so
  // the capture does too.
  const uint32_t flags = alib::RecordPeriod(10) | (fSampleFormat == sfFloat ? alib::SAMPLE_FLOAT : 0);
  fRecordChannel = alib::RecordStart(uint32_t(fSamplerate), uint32_t(fChannels), flags, NativeRecordProc, this);
}

void TBassNativeRecordDevice::StopCapture() {
  if (!fRecordChannel || !alib::ChannelStop(fRecordChannel)) alib::RecordSetDevice(uint32_t(fDevice));
  fRecordChannel = 0;
  // RecordFree closes whichever record device is current, so this one is selected right before it.
  alib::RecordSetDevice(uint32_t(fDevice));
  alib::RecordFree();
}

// ---- TBassRecordStreamDataProvider ----

TBassRecordStreamDataProvider::TBassRecordStreamDataProvider(const TRef<IInstanceData>& iInstance,
                                                             const TRef<IBassRecordDevice>& iDevice)
    : TUpdateObject(iInstance), fDevice(iDevice) {
  // An Acquire that throws leaves nothing to undo. If CreateClientStream throws, the catch block
  // gives the use back itself, because the destructor does not run for an object whose constructor
  // failed.
  fDevice->Acquire();
  fSuccess = true;
  try {
    fClientStream = fDevice->CreateClientStream();
  } catch (...) {
    fDevice->Release();
    fSuccess = false;
    throw;
  }
}

TBassRecordStreamDataProvider::~TBassRecordStreamDataProvider() {
  // The stream goes first, while this provider still counts as a user; Release may then stop the
  // input.
  if (fClientStream) fDevice->FreeClientStream(fClientStream);
  if (fSuccess) fDevice->Release();
}

std::string TBassRecordStreamDataProvider::GetDescription() { return fDevice->GetDisplayName(); }

}  // namespace tessaron
