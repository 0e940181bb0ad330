// TSilenceAudioSource: plays nothing for a given duration and keeps time
// with a clock thread on the program's clock: it reports its cue points,
// the end of a fade and its end like any other source.  The thread sleeps
// while the source does not play, and while it plays wakes when the next of
// these is due (and a few times a second, for cue points changed meanwhile).
//
// TSlaveAudioSource: a silence source of a given duration that drives one or
// several other sources in step (start, pause, stop, fade, position, volume)
// and stops them when it ends.  When every source it drives has ended by
// itself (a stream whose data stopped), it ends too: what is left of its
// time would be dead air.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "audio/BaseAudioSource.h"
#include "framework/SimpleThread.h"
#include "interfaces/Factory.h"

namespace tessaron {

class TSilenceAudioSource : public TBaseAudioSource, public virtual ILevelInfo {
 public:
  TSilenceAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, TTimeValue iDuration);
  ~TSilenceAudioSource() override;

  TAudioSourceCapabilities GetCapabilities() override { return {ascCueable}; }
  bool CanChangeDevice(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override { return true; }
  void ChangeDevice(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) override {}

  // ILevelInfo: one level, always 0.
  int32_t GetLevelChannelCount() override { return 1; }
  bool GetLevels(TLevelArray& oLevels) override;

  // IObservable (one implementation for both bases)
  void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
  void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
  TObjectID GetObjectID() override { return TUpdateObject::GetObjectID(); }

  void SetCueData(const TRef<ICueData>& iValue) override;

  // The longest the clock sleeps while the source plays.
  static constexpr uint32_t kClockInterval = 100;

 protected:
  TTimeValue DoGetDuration() override { return fDuration; }
  TTimeValue DoGetPosition() override;
  void DoSetPosition(TTimeValue iValue) override;
  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  void DoFadeOut(TTimeValue iDuration) override;
  // The clock thread looks again at once (the next point may now be due sooner).
  void WakeClock();

  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Under the source's lock.
  double fDuration;
  double fPosition = 0;
  double fLastPosition = -1.0;
  int64_t fVirtualStartTime = 0;
  double fFadeEnd = -1.0;

 private:
  void ClockThreadExecute(TThreadControl& iControl);
  // One round of the clock (inside an update).
  void ClockRound();
  // Inside an update: how long the clock may sleep after a round.
  uint32_t NextRoundIn();
  // The position the clock has reached since the (virtual) start.
  double ClockPosition() const;

  std::unique_ptr<TSimpleThread> fThread;
  std::mutex fStartLock;
  std::condition_variable fStartChanged;
  bool fStarted = false;
};

class TSlaveAudioSource : public TSilenceAudioSource {
 public:
  TSlaveAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, TTimeValue iDuration,
                    const TAudioSourceArray& iSlaves);

  void SetOptions(TAudioSourceOptions iValue) override;
  bool CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  void ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  TAudioSourceCapabilities GetCapabilities() override;
  int32_t GetLevelChannelCount() override;
  bool GetLevels(TLevelArray& oLevels) override;

  const TAudioSourceArray& GetSlaves() const { return fSlaveSources; }

 protected:
  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  void DoFadeOut(TTimeValue iDuration) override;
  void DoEOF() override;
  void DoEndOfFade() override;
  void ApplyVolume(float iValue) override;
  void DoSetPosition(TTimeValue iValue) override;
  std::string DoGetDynamicTitle() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  const TAudioSourceArray fSlaveSources;
  std::vector<TObjectID> fSlaveIDs;
  // Under the source's lock: the slaves that ended in this playback.
  std::vector<TObjectID> fEndedSlaves;
  std::vector<TRef<ILevelInfo>> fSlaveSourcesLevelInfo;
};

// Registers the slave source under ISlaveAudioSourceClass, so that items
// (streams, live feeds, containers) can play sources for a set time.
void RegisterSlaveAudioSourceClass(const TRef<IFactory>& iFactory);

}  // namespace tessaron
