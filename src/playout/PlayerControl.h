// TPlayerControl: one player deck.
//
// A deck loads one item at a time into an on-air source control, builds a
// pre-listen (PFL) control on demand and runs the player states (empty,
// loading, loaded, playing, fading, EOF, error, paused, stopped).  What a
// command means (whether STOP fades, whether a closed item goes to the
// history) belongs to the owner: Start, Stop, Pause, Reset, Close and SetPFL
// and the text commands ("PLAYER 1-1 START") only hand a TPlayerCommand to
// the owner's command handler, and the owner calls DoOpen, DoStart, DoStop,
// DoPause, DoReset, DoFadeOut, DoClose and DoSetPFL.
//
// Every state change sends "PLAYERCONTROL_STATECHANGE" (type, parent, index,
// old state, new state); on-air starts and stops send "PLAYERCONTROL_START"
// (type, parent, index, item) and "PLAYERCONTROL_STOP" (type, parent, index,
// playback seconds, item).
//
// Threads: the deck shares its owner's lock; its queue is served by the
// dispatch thread (source-control reports, build results, device changes,
// text commands).  An asynchronous open builds the control on a short build
// thread of its own, outside the lock; each open has a build record of its
// own, so the late result of an open that was closed meanwhile is released
// and never lands in the deck.  The deck is owned (not reference counted):
// its owner frees it, which waits for running build threads (a build waiting
// for a file is cancelled first, so that wait is short).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "framework/GuardedFile.h"
#include "framework/UpdateObject.h"
#include "interfaces/Playout.h"

namespace tessaron {

// Whether a deck's state is one of iStates.
inline bool IsOneOf(TPlayerState iState, std::initializer_list<TPlayerState> iStates) {
  for (TPlayerState s : iStates)
    if (s == iState) return true;
  return false;
}

// Change bits of a deck.
constexpr uint32_t PLAYER_CHANGE_STATE = 1;
constexpr uint32_t PLAYER_CHANGE_VOLUME = 2;
constexpr uint32_t PLAYER_CHANGE_SETTINGS = 8;
constexpr uint32_t PLAYER_CHANGE_SOURCE = 16;

class TPlayerControl : public TUpdateObject, public virtual IPlayerControl, public virtual ILevelInfo {
 public:
  static constexpr bool IsRefCounted() { return false; }

  TPlayerControl(const TRef<IInstanceData>& iInstance, TPlayerType iPlayerType, int32_t iParentIndex,
                 int32_t iIndex);
  ~TPlayerControl() override;

  // IObservable, one implementation for every base.
  void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
  void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
  TObjectID GetObjectID() override { return TUpdateObject::GetObjectID(); }

  // IPlayerControl
  TPlayerState GetState() override;
  TRef<IPlaylistItem> GetItem() override;
  std::string GetCaption() override;
  void SetCaption(const std::string& iValue) override;
  TColor GetColor() override;
  void SetColor(TColor iValue) override;
  bool GetPFL() override;
  void SetPFL(bool iValue) override;
  TTimeValue GetPosition() override;
  bool GetIsNext() override;
  void SetIsNext(bool iValue) override;
  bool GetAutoFadeOut() override;
  void SetAutoFadeOut(bool iValue) override;
  bool GetHookMode() override;
  int32_t GetIndex() override { return fIndex; }
  int32_t GetPlaybackControlIndex() override { return fParentIndex; }
  std::string GetCommandID() override;
  TRef<IAudioSource> GetSource() override;
  TRef<ISourceControl> GetOnAirSourceControl() override;
  TRef<ISourceControl> GetPFLSourceControl() override;
  TRef<IAudioSource> GetPFLSource() override;
  TTimeValue GetEOFWarning() override;
  void SetEOFWarning(TTimeValue iValue) override;
  TTimeValue GetFadeDuration() override;
  void SetFadeDuration(TTimeValue iValue) override;
  float GetVolume() override;
  void SetVolume(float iValue) override;
  TPlayerControlOptions GetOptions() override;
  void SetOptions(TPlayerControlOptions iValue) override;
  bool IsActive() override;
  bool IsAfterStartNext() override;
  bool IsAfterEOFWarning() override;
  void Open(const TRef<IPlaylistItem>& iItem, const TRef<ISourceControl>& iSourceControl) override;
  void Close() override;
  void ReleaseItem() override;
  void Start() override;
  void Stop() override;
  void Pause() override;
  void Reset() override;
  void FadeOut() override;
  void CanOpen(const TRef<IPlaylistItem>& iItem, bool& oAccept) override;
  std::string GetErrorMessage() override;
  void ExecutePlayerCommand(TPlayerCommand iCommand) override;

  // ILevelInfo: the PFL control's levels while PFL is on, else the on-air control's.
  int32_t GetLevelChannelCount() override;
  bool GetLevels(std::vector<float>& oLevels) override;

  // The owner's operations (each inside one update of the deck).
  void DoOpen(const TRef<IPlaylistItem>& iItem, bool iAsync, const TRef<ISourceControl>& iPrebufferSourceControl);
  // Whether DoOpen would take iControl over as it is (its source plays on the
  // deck's devices or can move there) instead of opening the item anew.
  bool CanTakeOver(const TRef<ISourceControl>& iControl);
  void DoInheritSourceControl(const TRef<ISourceControl>& iSourceControl);
  bool DoStart();
  bool DoPause();
  void DoStop();
  void DoReset();
  void DoFadeOut();
  // DoFadeOut with the fade beginning at a cut point of the on-air source,
  // on the frame where iCutFor, placed held for the cut, begins, and
  // letting iCutFor go; false, with nothing changed, when it cannot begin
  // there (iCutFor then never begins from its placement).  The deck fades
  // only once both are placed.
  bool DoFadeOutAt(const TCutPoint& iPoint, const TRef<IPlacedStartSource>& iCutFor);
  // DoFadeOutAt for a cut whose start another one, placed on the same frame
  // before, may still win (PlaceCutInsteadOf: the output begins one of the
  // two): the fade is placed and iCutFor let go as there, but the deck
  // fades only once DoSettleFadeOutAt says the cut takes place, so it is
  // never marked fading for a cut that did not happen.
  bool DoPlaceFadeOutAt(const TCutPoint& iPoint, const TRef<IPlacedStartSource>& iCutFor);
  // After DoPlaceFadeOutAt: iCut, the cut takes place and the deck fades;
  // else the other start has begun, the cut's start never begins nor does
  // the fade, which the on-air control takes back, and the deck plays on.
  void DoSettleFadeOutAt(bool iCut);
  // Stop and Pause of a loaded deck whose source is placed to begin on a
  // frame of its output: a placement not begun is taken back (true);
  // one that sounds already starts the deck, which then stops or pauses
  // as a playing deck does.
  bool TakeBackPlacedStart();
  void DoClose();
  void DoSetPFL(bool iValue);

  // The owner's handlers.
  void SetOnPlayerCommand(TPlayerControlPlayerCommandEvent iHandler);
  void SetOnCanOpen(TPlayerControlCanOpenEvent iHandler);
  void SetOnOpen(TPlayerControlOpenEvent iHandler);

  // Builds of asynchronous opens whose thread has not been freed yet.
  size_t GetPendingBuildCount();
  // The build threads' file calls (cancelled when the deck ends).  An owner
  // that ends with the deck cancels it before it joins threads of its own:
  // one of them may wait for a build's open of the same file.
  const TGuardedCancel& GetFileCancel() const { return fFileCancel; }
  TPlayerType GetPlayerType() const { return fPlayerType; }

 protected:
  virtual void SetState(TPlayerState iValue);
  // A text command (the first data value of an "EXECUTE" message).
  virtual void ExecuteCommand(const std::string& iCommand);
  // Adds the playback and PFL nodes to the device assignment.
  virtual void RegisterDeviceConfigNodes() = 0;

  void CreateMessageQueue() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  void UpdateEnding() override;
  void PostChangeMessage() override;

  // Set by the descendants' constructors.
  std::string fCommandID;
  TPlayerControlOptions fRuntimeOptions;

  // Under the lock.
  std::string fCaption;
  TColor fColor = 0x000000FF;
  TPlayerState fState = psEmpty;
  TTimeValue fFadeDuration = 0;
  TTimeValue fEOFWarning = 10;
  bool fIsNext = false;
  float fVolume = 0;
  bool fPFL = false;
  TPlayerControlOptions fOptions = TPlayerControlOptions::FromBits(DefaultPlayerControlOptions);
  std::string fErrorMessage;
  bool fAutoFadeOut = false;
  bool fWasManualFade = false;
  bool fHookMode = false;

 private:
  struct TBuild;

  void RouteDevices();
  void ApplySourceSettings();
  TRef<ISourceControl> GetPFLSourceControlLocked();
  void DropPFLSourceControl();
  void BuildReady(uint64_t iSerial);
  TVariantArray Header() const;
  void Send(const std::string& iType, TVariantArray iExtra = {});
  void Observe(const TRef<IObservable>& iObject);
  void Unobserve(const TRef<IObservable>& iObject);

  const TPlayerType fPlayerType;
  const int32_t fParentIndex;
  const int32_t fIndex;
  TMessageHandle fHandle = 0;

  TRef<IPlaybackDevice> fOnAirDevice;
  TRef<IInterface> fOnAirDeviceLocker;
  TRef<IPlaybackDeviceList> fOnAirRegionDevices;
  std::vector<TRef<IInterface>> fOnAirRegionDevicesLocker;
  TRef<IPlaybackDevice> fPFLDevice;
  TRef<IInterface> fPFLDeviceLocker;
  TRef<IPlaybackDeviceList> fPFLRegionDevices;
  std::vector<TRef<IInterface>> fPFLRegionDevicesLocker;
  TRef<ISourceControl> fOnAirSourceControl;
  TRef<ISourceControl> fPFLSourceControl;
  TRef<IPlaylistItem> fItem;

  TPlayerControlPlayerCommandEvent fOnPlayerCommand;
  TPlayerControlCanOpenEvent fOnCanOpen;
  TPlayerControlOpenEvent fOnOpen;

  // The build of the open now loading, and builds of opens closed meanwhile
  // whose threads still run or whose result has not been released.
  std::shared_ptr<TBuild> fBuild;
  std::vector<std::shared_ptr<TBuild>> fStaleBuilds;
  uint64_t fNextBuildSerial = 1;
  // The build threads' file calls; cancelled when the deck ends.
  TGuardedCancel fFileCancel;
};

}  // namespace tessaron
