// TBaseAudioSource: the bookkeeping every audio source shares.
//
// - Playing state: Start, Pause and Stop act only on a change of the
//   source's own playing state (a mixer source plugged in for the cue-mode
//   loop is not "playing"), so every logged start has exactly one stop.
// - Each start draws a new playback identifier (a GUID) for the logger and
//   advances the playback generation.  Messages that the audio library's
//   threads post about a playback carry its generation; a message of an
//   earlier playback (the source was stopped and started again meanwhile)
//   is dropped, so it can never end the new one.
// - Observers hear "AUDIOSOURCE_EOF", "AUDIOSOURCE_ENDOFFADE" and the cue
//   messages only after the update that caused them ended: they wait in a
//   queue of pending messages.
// - Calls to other objects (logger, item, action lists, factory) are made
//   after the source's lock is released: the update collects them and the
//   end of the outermost update runs them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/UpdateObject.h"
#include "interfaces/AudioSource.h"
#include "interfaces/CueData.h"
#include "interfaces/Envelope.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

class TBaseAudioSource : public TUpdateObject, public virtual IAudioSource {
 public:
  TBaseAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem);
  ~TBaseAudioSource() override;

  // IUpdateObject: the outermost end runs the calls collected in the update.
  void EndUpdate() override;

  // IAudioSource
  TRef<IPlaylistItem> GetItem() override;
  uint8_t GetRegion() override;
  void SetRegion(uint8_t iValue) override;
  TAudioSourceCapabilities GetCapabilities() override { return {}; }
  TAudioSourceOptions GetOptions() override { return TAudioSourceOptions::FromBits(fOptions.load()); }
  void SetOptions(TAudioSourceOptions iValue) override;
  float GetAmplification() override;
  void SetAmplification(float iValue) override;
  float GetVolume() override;
  void SetVolume(float iValue) override;
  bool GetIsPlaying() override;
  void Start() override;
  void Pause() override;
  void Stop() override;
  void FadeOut(TTimeValue iDuration) override;
  void Reset(bool iHookMode) override;
  bool CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override {
    return false;
  }
  void ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  void SetCueData(const TRef<ICueData>& iValue) override;
  TTimeValue GetDuration() override;
  TTimeValue GetPosition() override;
  void SetPosition(TTimeValue iValue) override;
  float GetPitch() override;
  void SetPitch(float iValue) override;
  float GetTempo() override;
  void SetTempo(float iValue) override;
  void SetVolumeEnvelope(const TRef<IEnvelope>& iValue) override;
  std::string GetDynamicTitle() override;
  bool IsCueable() override { return GetCapabilities().Contains(ascCueable); }
  void CueModeOn(TTimeValue iPosition) override {}
  void CueModeOff() override {}

  // The source's own cue data (shares the source's lock).
  TRef<ICueData> GetCueDataList() const { return fCueData; }
  // The number of the playback now running (advances at every start and
  // every end of a playback).
  uint32_t GetGeneration() const noexcept { return fGeneration.load(std::memory_order_acquire); }

 protected:
  // A new cue data list on the source's lock (library sources: one that
  // sets position syncs).  Called by the constructor of TBaseAudioSource:
  // overrides must not use the subclass's fields.
  using TCueDataCreator = std::function<TRef<ICueData>(const TRef<IInstanceData>&, const TRef<IMutex>&)>;
  TBaseAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                   const TCueDataCreator& iCueDataCreator);

  virtual void DoStart() {}
  virtual void DoPause() {}
  virtual void DoStop() {}
  virtual void DoFadeOut(TTimeValue iDuration) {}
  // A source placed to begin on a frame of its output (not playing yet):
  // Pause and Stop take the placement back, so that nothing of it sounds.
  virtual void DoTakeBackPlacement() {}
  // Cueable items: to Hook In in hook mode, else to Cue In.
  virtual void DoReset(bool iHookMode);
  // The item reported a change.
  virtual void ItemChanged() {}
  virtual void ApplyVolume(float iValue) {}
  virtual void ApplyAmplification(float iValue) {}
  virtual void ApplyTempo(float iValue) {}
  virtual void ApplyPitch(float iValue) {}
  virtual TTimeValue DoGetDuration();
  virtual TTimeValue DoGetPosition();
  virtual void DoSetPosition(TTimeValue iValue);
  virtual std::string DoGetDynamicTitle();
  virtual void DoSetVolumeEnvelope(const TRef<IEnvelope>& iValue) {}
  // The end of the audio and the end of a fade, inside an update: a playing
  // source stops, then the message is queued.
  virtual void DoEOF();
  virtual void DoEndOfFade();

  // A cue data entry the playback passed (inside an update).
  void HandleCueDataItem(const TRef<ICueDataItem>& iItem);
  // Queues a message for the observers, sent at the end of the update.
  void QueueMessage(const std::string& iType, TVariantArray iData = {});
  // Runs iCall after the outermost update has released the lock.
  void CallAfterUpdate(std::function<void()> iCall);
  // The playback ended (inside an update): closes the track marker, logs
  // the stop, runs the stop actions; the generation advances.
  void PlaybackEnded();
  // Starts a new generation without a logged playback (the cue-mode loop).
  uint32_t NextGeneration() noexcept { return fGeneration.fetch_add(1, std::memory_order_acq_rel) + 1; }

  void CreateMessageQueue() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  void PostChangeMessage() override;

  // Under the source's lock.
  TRef<IPlaylistItem> fItem;
  std::atomic<uint8_t> fOptions{0};
  uint64_t fStartTime = 0;
  TRef<ICueData> fCueData;
  bool fIsPlaying = false;
  float fVolume = 0;
  float fAmplification = 0;
  float fTempo = 0;
  float fPitch = 0;
  uint8_t fRegion = 0;
  std::string fPlaybackUniqueID;
  // The track marker now playing (its item is made after the update that
  // passed the marker); null when none.
  std::shared_ptr<TRef<IPlaylistItem>> fCurrentTrackMarkerItem;
  uint64_t fCurrentTrackMarkerItemStartTS = 0;
  std::string fCurrentTrackMarkerItemPlaybackUniqueID;

 private:
  void CloseTrackMarker();
  bool Logging() const { return TAudioSourceOptions::FromBits(fOptions.load()).Contains(asoLogging); }

  TObjectID fItemID = 0;
  TObjectID fCueDataID = 0;
  std::vector<TRef<IBaseMessage>> fPendingMessages;
  std::vector<std::function<void()>> fAfterUpdate;
  std::atomic<uint32_t> fGeneration{0};
};

// A new GUID in its braced text form.
std::string NewGUIDText();

}  // namespace tessaron
