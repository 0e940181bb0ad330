// Source controls: one playlist item on one audio source.
//
// A source control owns the item's audio source while the item is loaded,
// gives it the item's cue data (with a marker entry per set cue position and
// the EOF warning point), amplification, tempo, pitch and envelope, and turns
// what the source reports into the playout's vocabulary:
// "SOURCECONTROL_STARTNEXT", "SOURCECONTROL_EOFWARNING",
// "SOURCECONTROL_FADE" and "SOURCECONTROL_EOF" (with the playback duration).
//
// Threads: every operation may come from any thread and runs under the
// control's own lock (getters read, the rest inside one update).  The
// source's reports arrive on the dispatch thread through the control's queue,
// never on an audio-library thread.  Calls to the logger and the instance's
// counters are made after the outermost update has released the lock.
//
// TOnAirSourceControl writes "Start: %s" and "Stop: %s (%d seconds)" to the
// system log; an item that ends by itself writes its stop line at its end as
// well.  TPFLSourceControl and TExtPFLSourceControl count themselves in the
// instance's pre-listen counters while they play.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "framework/UpdateObject.h"
#include "interfaces/Playout.h"

namespace tessaron {

class TBaseSourceControl : public TUpdateObject, public virtual ISourceControl, public virtual ILevelInfo {
 public:
  // Builds the item's source on iDevice (and iRegionDevices); raises the
  // item's or the device's error when it cannot.
  TBaseSourceControl(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                     const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices);
  ~TBaseSourceControl() override;

  // IObservable, one implementation for every base.
  void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
  void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
  TObjectID GetObjectID() override { return TUpdateObject::GetObjectID(); }
  // The outermost end runs the calls collected in the update.
  void EndUpdate() override;

  // ISourceControl
  TRef<IPlaylistItem> GetItem() override;
  TRef<IAudioSource> GetSource() override;
  bool IsCueable() override { return fIsCueable; }
  bool IsPlaying() override;
  TTimeValue GetDuration() override;
  TTimeValue GetPosition() override;
  void SetPosition(TTimeValue iValue) override;
  TSourceControlState GetState() override;
  TSourceControlOptions GetOptions() override;
  void SetOptions(TSourceControlOptions iValue) override;
  TDateTime GetStartTime() override;
  TTimeValue GetStartPosition() override;
  float GetVolume() override;
  void SetVolume(float iValue) override;
  TTimeValue GetEOFWarning() override;
  void SetEOFWarning(TTimeValue iValue) override;
  TTimeValue GetFadeDuration() override;
  void SetFadeDuration(TTimeValue iValue) override;
  TTimeValue GetPlaybackDuration() override;
  bool IsAfterStartNext() override;
  void Play() override;
  void Pause() override;
  void Stop() override;
  void FadeOut() override;
  bool FadeOutAt(const TCutPoint& iPoint, const TRef<IPlacedStartSource>& iCutFor) override;
  void EndMon(TTimeValue iDuration) override;

  // ILevelInfo: the source's levels; none when it has no level interface.
  int32_t GetLevelChannelCount() override;
  bool GetLevels(std::vector<float>& oLevels) override;

  // Whether the source plays on iDevice (and iRegionDevices) already or can
  // move there without being rebuilt.  A source that cannot move at all
  // still serves a deck on the devices it was built on.
  bool CanPlayOn(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices);
  // Moves the source there unless it plays there already; false (and
  // nothing changed) when it cannot.
  bool MoveTo(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices);
  // The fade FadeOutAt placed for a cut that does not take place after all
  // (another start placed on the cut's frame has begun there instead of the
  // cut's own): the caller knows it never sounds, and the control plays on
  // as before the cut.  The source keeps the fade armed, void (a mixer
  // begins it only with the cut's start, which never begins); the next
  // fade or stop replaces it.  False, with nothing changed, when the
  // control does not fade for a cut.
  bool TakeBackFadeOutAt();

 protected:
  // After every start of playback (inside the update).
  virtual void PlaybackStarted();
  // When playback that was running or fading stops or pauses (inside the
  // update), and at destruction of a playing control.
  virtual void PlaybackStopped() {}
  // A marker the source passed.
  virtual void HandleCuePoint(TCuePositionType iType);

  void CreateMessageQueue() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;

  // Runs iCall once the outermost update has released the lock.
  void CallAfterUpdate(std::function<void()> iCall);

  // Under the lock.
  TRef<IAudioSource> fSource;
  TRef<ILevelInfo> fSourceLevelInfo;
  TRef<IPlaylistItem> fItem;
  bool fIsCueable = false;
  TSourceControlState fState = scsStopped;
  TSourceControlOptions fOptions;
  TTimeValue fEOFWarning = 0;
  TTimeValue fDuration = 0;
  TDateTime fStartTime = 0;
  TTimeValue fStartPosition = 0;
  uint64_t fStartTickCount = 0;
  float fVolume = 0;
  bool fAfterStartNext = false;
  uint64_t fPlaybackStartTime = 0;
  TTimeValue fFadeDuration = 0;
  // The fade of fState scsFading is one placed for a cut (FadeOutAt).
  bool fFadeAtCut = false;

 private:
  void UpdateCueData();
  // iPoint: the fade begins at that cut point of the source, with iCutFor,
  // the start placed held for the cut, which it lets go (false, with
  // nothing changed, when it cannot).
  bool StartFadeOut(bool iManual, const TCutPoint* iPoint = nullptr,
                    const TRef<IPlacedStartSource>& iCutFor = nullptr);
  // The common tail of every end of playback.
  void Ending(bool iPauseSource);
  void SourceEnded();
  void FadeEnded();
  // Cue Out or Hook Out reached.
  void CueOutReached();
  void RestartLoop();
  TTimeValue PlaybackDurationLocked() const;
  bool HookMode() const { return fOptions.Contains(scoHookMode); }

  // Rewinds a stopped source to its start point (Hook In in hook mode, else
  // Cue In) unless it was rewound there already: a rewind seeks the file.
  void Rewind(bool iForce);

  bool PlaysOn(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices);

  std::vector<std::function<void()>> fAfterUpdate;
  // Where the source plays (under fPlacementLock, which guards nothing
  // else and is never held while another object is called).
  std::mutex fPlacementLock;
  TRef<IPlaybackDevice> fDevice;
  TRef<IPlaybackDeviceList> fRegionDevices;
  // The start point of the last rewind; NaN once playback moved the source.
  TTimeValue fRewoundTo;
  bool fObserving = false;
};

// Whether two region device lists name the same devices (both absent counts).
bool SameRegionDevices(const TRef<IPlaybackDeviceList>& iA, const TRef<IPlaybackDeviceList>& iB);

class TOnAirSourceControl : public TBaseSourceControl {
 public:
  // Options {scoAutoCueOut, scoWorkActionLists}.
  TOnAirSourceControl(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                      const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices);

 protected:
  // "Start: %s"; a fixed-time item with pioAdjustTime sets the clock.
  void PlaybackStarted() override;
  // "Stop: %s (%d seconds)".
  void PlaybackStopped() override;
};

class TPFLSourceControl : public TBaseSourceControl {
 public:
  // Options {scoAutoCueOut, scoAutoRewind}.
  TPFLSourceControl(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                    const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices);

 protected:
  // Raise / lower the instance's PFL count; "PFLSOURCECONTROL_START" / "_STOP".
  void PlaybackStarted() override;
  void PlaybackStopped() override;
};

// The pre-listen of windows outside the players: counted in the external
// PFL count as well ("EXTPFLSOURCECONTROL_START" / "_STOP").
class TExtPFLSourceControl : public TPFLSourceControl {
 public:
  using TPFLSourceControl::TPFLSourceControl;

 protected:
  void PlaybackStarted() override;
  void PlaybackStopped() override;
};

}  // namespace tessaron
