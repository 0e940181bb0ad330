// The no-audio devices ("NOAUDIO"): a playback device whose mixer a thread
// of its own ("NoAudioPullThread") advances at the speed of the program's
// clock, so that sources play, fade, reach their cue points and end as on a
// sound card while their audio is discarded; and a record device that
// delivers endless silence.  The mixer and its thread exist from the
// device's first use on: a station that plays on a sound card has no
// thread pulling silence.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "audio/BassSource.h"
#include "audiolib/NoAudioPull.h"
#include "devices/BassMixPlaybackDevice.h"

namespace tessaron {

// The shared mixer of the no-audio playback device: 44.1 kHz stereo float,
// pulled at most iBufferSizeMs of audio per pass every iUpdateIntervalMs.
class TBassNoAudioMixer : public TInterfacedObject, public virtual IBassMixer {
 public:
  TBassNoAudioMixer(uint32_t iBufferSizeMs, uint32_t iUpdateIntervalMs);
  ~TBassNoAudioMixer() override;

  uint32_t GetChannel() override { return fPull->Mixer(); }
  int32_t GetChannelCount() override { return 2; }
  int32_t GetSamplerate() override { return 44100; }

  // Frames taken from the mixer so far.
  uint64_t PulledFrames() const { return fPull->PulledFrames(); }
  uint64_t GetMixerStartTime() const { return fPull->StartTick(); }

 private:
  std::unique_ptr<alib::TNoAudioPull> fPull;
};

class TBassNoPlaybackDevice : public TBaseBassMixPlaybackDevice, public virtual INoAudioDevice {
 public:
  // Reads "UpdateInterval" (100) and "BufferSize" (500) of category "bass",
  // section "NoAudio"; the mixer starts at the first use.
  explicit TBassNoPlaybackDevice(const TRef<IInstanceData>& iInstance);
  ~TBassNoPlaybackDevice() override;

  std::string GetID() override { return "NOAUDIO"; }
  std::string GetDisplayName() override;

  // The one mixer every source of the device shares (started by the
  // first call).
  const TRef<TBassNoAudioMixer>& Mixer() const;
  // Whether the mixer (and its thread) was started.
  bool MixerStarted() const;

 protected:
  TRef<IBassMixer> DoGetMixer() override { return TRef<IBassMixer>(Mixer().get()); }

 private:
  uint32_t fBufferSizeMs = 500;
  uint32_t fUpdateIntervalMs = 100;
  mutable std::once_flag fMixerMade;
  mutable std::atomic<bool> fMixerStarted{false};
  mutable TRef<TBassNoAudioMixer> fMixer;
};

// Endless silence: every client stream is independent and never ends.
class TBassNoRecordDevice : public TUpdateObject,
                            public virtual IBassRecordDevice,
                            public virtual ILevelInfo,
                            public virtual INoAudioDevice {
 public:
  using TUpdateObject::TUpdateObject;

  std::string GetID() override { return "NOAUDIO"; }
  std::string GetDisplayName() override;
  std::string GetSummary() override { return GetDisplayName(); }
  TRef<IInterface> GetLocker() override { return TRef<IInterface>(new TEmptyLocker()); }
  // IObservable, one implementation for every base.
  void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
  void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
  TObjectID GetObjectID() override { return TUpdateObject::GetObjectID(); }

  // Nothing to open: silence needs no capture.
  void Acquire() override {}
  void Release() override {}
  int32_t GetSamplerate() override { return 44100; }
  int32_t GetChannelCount() override { return 2; }
  TSampleFormat GetSampleFormat() override { return sf16bit; }
  // Nothing is captured, so nothing is appended.
  void StartRecordingToStreamData(const TRef<IWritableFileData>&) override {}
  void StopRecordingToStreamData(const TRef<IWritableFileData>&) override {}
  // A decoding float stream of silence; freed with FreeClientStream.
  uint32_t CreateClientStream() override;
  void FreeClientStream(uint32_t iHandle) override;

  // ILevelInfo: every entry of the caller's array 0.
  int32_t GetLevelChannelCount() override { return GetChannelCount(); }
  bool GetLevels(TLevelArray& oLevels) override;
};

}  // namespace tessaron
