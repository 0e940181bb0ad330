// The infinite silence (class ID "InfiniteSilence"): plays nothing until it
// is stopped or faded out, and its source, which ends a fade after exactly
// the fade time although there is no audio to fade.
#pragma once

#include <atomic>

#include "framework/UpdateObject.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/ItemKinds.h"
#include "model/PlayablePlaylistItem.h"

namespace tessaron {

class TInfiniteSilencePlaylistItem : public TPlayablePlaylistItem, public virtual IInfiniteSilencePlaylistItem {
 public:
  TESSARON_CLASS_ATTRIBUTES(TInfiniteSilencePlaylistItem, .ID = "InfiniteSilence",
                            .Description = "Silence (infinite)");
  explicit TInfiniteSilencePlaylistItem(const TRef<IInstanceData>& iInstance);

  // A new silence source; iDevice is not used.
  TRef<IAudioSource> BuildSource(const TRef<IPlaybackDevice>& iDevice,
                                 const TRef<IPlaybackDeviceList>& iRegionDevices) override;
};

// Plays nothing.  A fade-out posts "ENDOFFADE" with a new fade ID to the
// source's own queue, delayed by the fade time; when it arrives while the
// source plays and the ID is still the current one, the source stops and
// tells its observers "AUDIOSOURCE_ENDOFFADE".  A later fade-out replaces
// the ID, so only the last fade ends the source.
class TInfiniteSilenceAudioSource : public TUpdateObject, public virtual IAudioSource {
 public:
  TInfiniteSilenceAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem);

  // IAudioSource
  TRef<IPlaylistItem> GetItem() override { return fItem; }
  uint8_t GetRegion() override { return fRegion; }
  void SetRegion(uint8_t iValue) override { fRegion = iValue; }
  // Raises ERangeError when the fade time in milliseconds leaves the 32-bit range.
  void FadeOut(TTimeValue iDuration) override;
  TTimeValue GetDuration() override { return 0; }
  TTimeValue GetPosition() override { return 0; }
  bool IsCueable() override { return false; }
  TAudioSourceCapabilities GetCapabilities() override { return {}; }
  TAudioSourceOptions GetOptions() override { return {}; }
  void SetOptions(TAudioSourceOptions) override {}
  float GetAmplification() override { return 0; }
  void SetAmplification(float) override {}
  float GetVolume() override { return 0; }
  void SetVolume(float) override {}
  bool GetIsPlaying() override { return IsPlaying(); }
  void Start() override { Play(); }
  void Pause() override { Stop(); }
  void Reset(bool) override {}
  // Plays nothing anywhere, so it plays on any device.
  bool CanChangeDevice(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override { return true; }
  void ChangeDevice(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override {}
  void SetCueData(const TRef<ICueData>&) override {}
  void SetPosition(TTimeValue) override { throw Exception("Source is not cueable"); }
  float GetPitch() override { return 0; }
  void SetPitch(float) override {}
  float GetTempo() override { return 0; }
  void SetTempo(float) override {}
  void SetVolumeEnvelope(const TRef<IEnvelope>&) override {}
  std::string GetDynamicTitle() override { throw Exception("Source does not support dynamic titles."); }
  void CueModeOn(TTimeValue) override {}
  void CueModeOff() override {}

  // Started and stopped by its player.
  void Play();
  void Stop() override;
  bool IsPlaying() {
    TReadScope read(*this);
    const bool playing = fIsPlaying;
    read.End();
    return playing;
  }

 protected:
  void CreateMessageQueue() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  // Stops when playing, then tells the observers the fade is over.
  virtual void EndOfFade();

 private:
  TRef<IPlaylistItem> fItem;
  std::atomic<uint8_t> fRegion{0};
  // Under the source's lock.
  bool fIsPlaying = false;
  int32_t fFadeID = 0;
};

}  // namespace tessaron
