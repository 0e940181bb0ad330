// Neutral implementations of the audio source and playback device
// operations, for test doubles that only care about a few of them: a fake
// derives from its object base and from these, and overrides what it uses.
#pragma once

#include <string>

#include "interfaces/AudioSource.h"
#include "interfaces/Exceptions.h"

namespace tessaron::test {

// Every operation of a source a test does not care about: nothing happens.
class TFakeSourceOps : public virtual IAudioSource {
 public:
  TRef<IPlaylistItem> GetItem() override { return {}; }
  uint8_t GetRegion() override { return 0; }
  void SetRegion(uint8_t) override {}
  TAudioSourceCapabilities GetCapabilities() override { return {}; }
  TAudioSourceOptions GetOptions() override { return {}; }
  void SetOptions(TAudioSourceOptions) override {}
  float GetAmplification() override { return 0; }
  void SetAmplification(float) override {}
  float GetVolume() override { return 0; }
  void SetVolume(float) override {}
  bool GetIsPlaying() override { return false; }
  void Start() override {}
  void Pause() override {}
  void Stop() override {}
  void FadeOut(TTimeValue) override {}
  void Reset(bool) override {}
  bool CanChangeDevice(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override { return false; }
  void ChangeDevice(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override {}
  void SetCueData(const TRef<ICueData>&) override {}
  TTimeValue GetDuration() override { return 0; }
  TTimeValue GetPosition() override { return 0; }
  void SetPosition(TTimeValue) override {}
  float GetPitch() override { return 0; }
  void SetPitch(float) override {}
  float GetTempo() override { return 0; }
  void SetTempo(float) override {}
  void SetVolumeEnvelope(const TRef<IEnvelope>&) override {}
  std::string GetDynamicTitle() override { return {}; }
  bool IsCueable() override { return false; }
  void CueModeOn(TTimeValue) override {}
  void CueModeOff() override {}
};

class TFakeLock : public TInterfacedObject {};

// The device operations of IAudioDevice beyond its identity: a lock object
// that holds nothing.
class TFakeLockerOps : public virtual IAudioDevice {
 public:
  TRef<IInterface> GetLocker() override { return TRef<IInterface>(new TFakeLock()); }
};

// The build operations of a playback device: every one refuses.
class TFakeBuildOps : public virtual IPlaybackDevice {
 public:
  TPlaybackDeviceCapabilities GetCapabilities() override { return {}; }
  TRef<IAudioSource> BuildFileSource(const TRef<IPlaylistItem>&, const std::string&) override {
    throw Exception("not here");
  }
  TRef<IAudioSource> BuildFileDataSource(const TRef<IPlaylistItem>&, const TRef<IFileData>&) override {
    throw Exception("not here");
  }
  TRef<IAudioSource> BuildNetworkStreamSource(const TRef<IPlaylistItem>&, const std::string&, TTimeValue,
                                              int32_t) override {
    throw Exception("not here");
  }
  TRef<IAudioSource> BuildRecordDeviceSource(const TRef<IPlaylistItem>&, const TRef<IRecordDevice>&,
                                             TTimeValue) override {
    throw Exception("not here");
  }
  TRef<IMultiAudioSource> BuildMultiSource(const TRef<IPlaylistItem>&, const TRef<IMultiPlaylist>&, const TByteSet&,
                                           bool) override {
    throw Exception("not here");
  }
  TRef<IMultiAudioSource> BuildMultiRegionSource(const TRef<IPlaylistItem>&, const TRef<IMultiPlaylist>&,
                                                 bool) override {
    throw Exception("not here");
  }
};

}  // namespace tessaron::test
