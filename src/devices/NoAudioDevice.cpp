/*
 * Implements playback and recording without a sound card. The playback device reads its timing
 * settings once, at construction, and passes them to a mixer built on the first call to Mixer().
 * Recording clients each get their own decoding stream, fed by a callback that writes zeros.
 */
#include "devices/NoAudioDevice.h"

#include <algorithm>
#include <cstring>

#include "framework/Translation.h"
#include "interfaces/Configuration.h"

namespace tessaron {

namespace {

// Zero bytes are also 0.0 in float samples, and returning the full length without an end flag
// keeps the stream running.
uint32_t NoAudioSilenceProc(alib::Handle, void* iBuffer, uint32_t iLength, void*) {
  std::memset(iBuffer, 0, iLength);
  return iLength;
}

int32_t ReadNoAudioSetting(const TRef<IInstanceData>& iInstance, const char* iKey, int32_t iDefault) {
  TRef<IConfiguration> config = ServiceOf<IConfiguration>(iInstance);
  return config ? config->ReadInteger("bass", "NoAudio", iKey, iDefault) : iDefault;
}

}  // namespace

// ---- TBassNoAudioMixer ----

TBassNoAudioMixer::TBassNoAudioMixer(uint32_t iBufferSizeMs, uint32_t iUpdateIntervalMs)
    : fPull(std::make_unique<alib::TNoAudioPull>(iBufferSizeMs, iUpdateIntervalMs)) {}

TBassNoAudioMixer::~TBassNoAudioMixer() = default;

// ---- TBassNoPlaybackDevice ----

TBassNoPlaybackDevice::TBassNoPlaybackDevice(const TRef<IInstanceData>& iInstance)
    : TBaseBassMixPlaybackDevice(iInstance) {
  // Clamped while still signed: a configured -5 becomes 1, whereas casting first would give
  // 4294967291.
  fUpdateIntervalMs = uint32_t(std::max<int32_t>(1, ReadNoAudioSetting(iInstance, "UpdateInterval", 100)));
  fBufferSizeMs = uint32_t(std::max<int32_t>(1, ReadNoAudioSetting(iInstance, "BufferSize", 500)));
}

TBassNoPlaybackDevice::~TBassNoPlaybackDevice() = default;

// Concurrent first callers wait for one construction; if it throws, the next call tries again.
const TRef<TBassNoAudioMixer>& TBassNoPlaybackDevice::Mixer() const {
  std::call_once(fMixerMade, [this] {
    fMixer = TRef<TBassNoAudioMixer>(new TBassNoAudioMixer(fBufferSizeMs, fUpdateIntervalMs));
    // Stored after fMixer is assigned, so MixerStarted can answer without creating the mixer.
    fMixerStarted.store(true, std::memory_order_release);
  });
  return fMixer;
}

bool TBassNoPlaybackDevice::MixerStarted() const { return fMixerStarted.load(std::memory_order_acquire); }

std::string TBassNoPlaybackDevice::GetDisplayName() { return Translate("No audio output"); }

// ---- TBassNoRecordDevice ----

std::string TBassNoRecordDevice::GetDisplayName() { return Translate("No audio input"); }

// The device keeps no record of the handle, so the caller must free it.
uint32_t TBassNoRecordDevice::CreateClientStream() {
  return alib::StreamCreate(44100, 2, alib::STREAM_DECODE | alib::SAMPLE_FLOAT, NoAudioSilenceProc, nullptr);
}

void TBassNoRecordDevice::FreeClientStream(uint32_t iHandle) { alib::StreamFree(iHandle); }

bool TBassNoRecordDevice::GetLevels(TLevelArray& oLevels) {
  std::fill(oLevels.begin(), oLevels.end(), 0.0f);
  return true;
}

}  // namespace tessaron
