/*
 * Runs one playlist item through one audio source, from building the source to the last stop or
 * end. Commands such as Play, Stop and FadeOut act on the source inside an update scope and move
 * fState. The source answers by message: HandleMessage turns its end, fade end and cue markers
 * into a loop restart, an automatic fade or Ending. Starts and stops also call PlaybackStarted and
 * PlaybackStopped, where the on-air and pre-listen descendants queue log lines, clock correction
 * and counters until the outermost update has ended. The fState checks keep late reports and
 * repeated commands from running those hooks twice.
 */
#include "playout/SourceControl.h"

#include <algorithm>
#include <cmath>

#include "audio/CueMarkers.h"
#include "framework/MessageQueue.h"
#include "framework/TextFormat.h"
#include "framework/UpdateScope.h"
#include "interfaces/Clock.h"
#include "interfaces/Logger.h"
#include "model/CueData.h"
#include "model/PlaylistTimeline.h"

namespace tessaron {

namespace {

// A null item counts as not cueable, so callers need no check of their own.
bool Cueable(const TRef<IPlaylistItem>& iItem) { return iItem && iItem->IsCueable(); }

// Keeps the fraction of the day: 2.75 gives 0.75. Because floor rounds down, -0.25 also gives
// 0.75, so the result stays in the range from 0 up to 1.
TDateTime TimeOfDay(TDateTime iValue) { return iValue - std::floor(iValue); }

}  // namespace

// ---- construction and destruction ----

TBaseSourceControl::TBaseSourceControl(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                       const TRef<IPlaybackDevice>& iDevice,
                                       const TRef<IPlaybackDeviceList>& iRegionDevices)
    : TUpdateObject(iInstance), fDevice(iDevice), fRegionDevices(iRegionDevices), fRewoundTo(std::nan("")) {
  // fRewoundTo starts as NaN, which equals no position, so it cannot be mistaken for a start point
  // the source has already been reset to.
  fChangeMessage = SOURCECONTROL_CHANGE;
  fItem = iItem;
  // Has to come before BuildSource, which is called on the item. A control that gets past the
  // constructor has both an item and a source.
  if (!fItem) throw Exception("No item");
  fSource = fItem->BuildSource(iDevice, iRegionDevices);
  if (!fSource) throw Exception("The item built no audio source");
  fSourceLevelInfo = Supports<ILevelInfo>(fSource);
  fIsCueable = Cueable(fItem);
  if (fIsCueable) {
    // The source is put on its start point before its length is read. The length then goes back
    // into the item; this control does not observe the item until AfterConstruction, so its own
    // SetDuration does not come back to it as an item change.
    Rewind(true);
    fDuration = fSource->GetDuration();
    fItem->SetDuration(fDuration);
  }
  UpdateCueData();
}

TBaseSourceControl::~TBaseSourceControl() = default;

// ---- placement on devices ----

bool SameRegionDevices(const TRef<IPlaybackDeviceList>& iA, const TRef<IPlaybackDeviceList>& iB) {
  // No list and an empty list mean the same here. Null against a list of zero devices is equal,
  // null against a list of one is not, and Equals is reached only when both lists hold devices.
  const bool emptyA = !iA || iA->GetCount() == 0;
  const bool emptyB = !iB || iB->GetCount() == 0;
  if (emptyA || emptyB) return emptyA && emptyB;
  return iA->Equals(TRef<IAudioDeviceList>(iB.get()));
}

bool TBaseSourceControl::PlaysOn(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) {
  TRef<IPlaybackDevice> device;
  TRef<IPlaybackDeviceList> regions;
  {
    // The placement has a lock of its own, held just long enough to copy both references; the
    // comparison then works on the copies.
    std::lock_guard g(fPlacementLock);
    device = fDevice;
    regions = fRegionDevices;
  }
  return device.get() == iDevice.get() && SameRegionDevices(regions, iRegionDevices);
}

bool TBaseSourceControl::CanPlayOn(const TRef<IPlaybackDevice>& iDevice,
                                   const TRef<IPlaybackDeviceList>& iRegionDevices) {
  // The present placement counts as playable without asking the source whether it can change
  // devices.
  if (PlaysOn(iDevice, iRegionDevices)) return true;
  TRef<IAudioSource> source = GetSource();
  return source && source->CanChangeDevice(iDevice, iRegionDevices);
}

bool TBaseSourceControl::MoveTo(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) {
  if (PlaysOn(iDevice, iRegionDevices)) return true;
  TRef<IAudioSource> source = GetSource();
  if (!source || !source->CanChangeDevice(iDevice, iRegionDevices)) return false;
  // The source moves first and the recorded placement follows, so PlaysOn reports the new devices
  // only once the change has been made. If ChangeDevice throws, the old placement stays on record.
  source->ChangeDevice(iDevice, iRegionDevices);
  std::lock_guard g(fPlacementLock);
  fDevice = iDevice;
  fRegionDevices = iRegionDevices;
  return true;
}

void TBaseSourceControl::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

void TBaseSourceControl::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  const TMessageHandle handle = GetMessageHandle();
  fSource->AddObserver(handle);
  fItem->AddObserver(handle);
  // Set once both observers are registered; BeforeDestruction removes them only if this is set.
  fObserving = true;
}

// Ends a running playback while the object is still whole. PlaybackStopped is virtual, and from
// the base destructor it would no longer reach a descendant's version, so the stop line or counter
// would be lost. The inner scope ends before the observers go, which lets the queued calls run
// first.
void TBaseSourceControl::BeforeDestruction() {
  {
    TUpdateScope update(*this);
    if (fState == scsPlaying || fState == scsFading) {
      fState = scsStopped;
      PlaybackStopped();
    }
  }
  TRef<IAudioSource> source;
  TRef<IPlaylistItem> item;
  {
    // Copies are taken under the lock so that the observers can be removed without holding it.
    TWriteScope write(*Lock());
    source = fSource;
    item = fItem;
  }
  if (fObserving && GetMessageQueue()) {
    const TMessageHandle handle = GetMessageHandle();
    if (source) source->RemoveObserver(handle);
    if (item) item->RemoveObserver(handle);
  }
  TUpdateObject::BeforeDestruction();
  {
    // The members let go under the lock while the local reference still holds the source.
    // fSourceLevelInfo has to go too, since it is a second reference to the same source.
    TWriteScope write(*Lock());
    fSource = nullptr;
    fSourceLevelInfo = nullptr;
  }
  // The source's own teardown stops its audio, outside the control's lock.
  source = nullptr;
}

// Queued calls run after the base class has ended the outermost update. With Play nested in EndMon
// the count is 2 when Play ends, so its calls wait until EndMon ends with a count of 1. Swapping
// them into a local list lets a call open an update and queue more without disturbing this loop.
void TBaseSourceControl::EndUpdate() {
  std::vector<std::function<void()>> calls;
  if (fUpdateCount == 1) calls.swap(fAfterUpdate);
  TUpdateObject::EndUpdate();
  for (auto& call : calls) call();
}

// Meant to be used inside an update; a call queued outside one waits until the next outermost
// update ends.
void TBaseSourceControl::CallAfterUpdate(std::function<void()> iCall) { fAfterUpdate.push_back(std::move(iCall)); }

// ---- cue data ----

void TBaseSourceControl::UpdateCueData() {
  // Builds a complete new cue list and hands it over in one piece, so a cue removed from the item
  // disappears from the source too. The warning marker counts back from the outro if the option
  // asks for it and an outro is set, else from the effective end: an end of 180 with a warning of
  // 10 puts it at 170.
  if (!fIsCueable || !fSource) return;
  const TGlobalOptions global = fInstance->GetOptions();
  TTimeValue warning;
  const TTimeValue outro = fItem->GetCuePosition(ptOutro);
  if (global.Contains(goOutroEOFWarning) && outro > 0)
    warning = outro - fEOFWarning;
  else
    warning = fItem->GetEffectivePlaybackEnd() - fEOFWarning;
  // An item shorter than the warning gets its marker at the start: an end of 6 and a warning of 10
  // give -4, which becomes 0.
  warning = std::max<TTimeValue>(warning, 0);

  TRef<ICueData> cues = CreateObject<TCueData>(fInstance);
  if (TRef<ICueData> own = fItem->GetCueData()) cues->Append(TRef<IBaseList>(own.get()), false);
  // A warning time of zero or less adds no marker, so no warning is reported for it.
  if (fEOFWarning > 0)
    cues->Add(TRef<IInterface>(
        static_cast<ICueDataItem*>(CreateObject<TEOFWarningCueDataItem>(fInstance, warning).get())));
  // Relies on the enum order: a cue type outside ptCueIn to ptAnchor would get no marker.
  // Positions of 0 count as unset and are skipped.
  for (int t = ptCueIn; t <= ptAnchor; ++t) {
    const auto type = TCuePositionType(t);
    const TTimeValue position = fItem->GetCuePosition(type);
    if (position > 0)
      cues->Add(TRef<IInterface>(
          static_cast<ICueDataItem*>(CreateObject<TMarkerCueDataItem>(fInstance, type, position).get())));
  }
  fSource->SetCueData(cues);
  // Only a stopped control follows a moved start point; a playing or paused one keeps its
  // position. Unforced, this does nothing if the start point is unchanged.
  if (fState == scsStopped) Rewind(false);
  fSource->SetAmplification(fItem->GetAmplification());
  if (fSource->IsCueable()) {
    fSource->SetTempo(fItem->GetTempo());
    fSource->SetPitch(fItem->GetPitch());
    fSource->SetVolumeEnvelope(fItem->GetVolumeEnvelope());
  }
}

void TBaseSourceControl::Rewind(bool iForce) {
  const TTimeValue start = fItem->GetCuePosition(HookMode() ? ptHookIn : ptCueIn);
  if (!iForce && start == fRewoundTo) return;
  fSource->Reset(HookMode());
  fRewoundTo = start;
}

// ---- getters ----

TRef<IPlaylistItem> TBaseSourceControl::GetItem() {
  TReadScope read(*this);
  return fItem;
}

TRef<IAudioSource> TBaseSourceControl::GetSource() {
  TReadScope read(*this);
  return fSource;
}

bool TBaseSourceControl::IsPlaying() {
  TRef<IAudioSource> source = GetSource();
  return source && source->GetIsPlaying();
}

TTimeValue TBaseSourceControl::GetDuration() {
  TReadScope read(*this);
  return fDuration;
}

TTimeValue TBaseSourceControl::GetPosition() {
  TReadScope read(*this);
  return fIsCueable && fSource ? fSource->GetPosition() : 0;
}

void TBaseSourceControl::SetPosition(TTimeValue iValue) {
  TUpdateScope update(*this);
  if (!fIsCueable || !fSource) return;
  fSource->SetPosition(iValue);
  fRewoundTo = std::nan("");
  // Play accepts only stopped or paused, so an ended control that is moved becomes paused and can
  // go on from the new position.
  if (fState == scsEOF) {
    fState = scsPaused;
    fChanged |= 1;
  }
}

TSourceControlState TBaseSourceControl::GetState() {
  TReadScope read(*this);
  return fState;
}

TSourceControlOptions TBaseSourceControl::GetOptions() {
  TReadScope read(*this);
  return fOptions;
}

void TBaseSourceControl::SetOptions(TSourceControlOptions iValue) {
  TUpdateScope update(*this);
  if (iValue == fOptions) return;
  const TSourceControlOptions old = fOptions;
  fOptions = iValue;
  // The other mode has its own start point, so a stopped source is reset at once. It is forced
  // because the two start points may be equal, and an unforced Rewind would then skip the reset
  // that passes on the new mode.
  if (old.Contains(scoHookMode) != iValue.Contains(scoHookMode) && fState == scsStopped && fSource &&
      fSource->IsCueable())
    Rewind(true);
  if (fSource && (old.Contains(scoLogging) != iValue.Contains(scoLogging) ||
                  old.Contains(scoWorkActionLists) != iValue.Contains(scoWorkActionLists))) {
    // Starts from the source's present options, so that only the two mirrored ones change.
    TAudioSourceOptions options = fSource->GetOptions();
    if (iValue.Contains(scoLogging))
      options.Include(asoLogging);
    else
      options.Exclude(asoLogging);
    if (iValue.Contains(scoWorkActionLists))
      options.Include(asoWorkActionLists);
    else
      options.Exclude(asoWorkActionLists);
    fSource->SetOptions(options);
  }
  fChanged |= 1;
}

TDateTime TBaseSourceControl::GetStartTime() {
  TReadScope read(*this);
  return fStartTime;
}

TTimeValue TBaseSourceControl::GetStartPosition() {
  TReadScope read(*this);
  return fStartPosition;
}

float TBaseSourceControl::GetVolume() {
  TReadScope read(*this);
  return fVolume;
}

void TBaseSourceControl::SetVolume(float iValue) {
  TUpdateScope update(*this);
  if (iValue == fVolume) return;
  fVolume = iValue;
  // During a fade the new volume is only stored, so it does not disturb the running fade.
  // CueOutReached and RestartLoop apply the stored value later.
  if (fState != scsFading && fSource) fSource->SetVolume(iValue);
  fChanged |= 1;
}

TTimeValue TBaseSourceControl::GetEOFWarning() {
  TReadScope read(*this);
  return fEOFWarning;
}

void TBaseSourceControl::SetEOFWarning(TTimeValue iValue) {
  TUpdateScope update(*this);
  if (iValue == fEOFWarning) return;
  fEOFWarning = iValue;
  // The marker's position is worked out from fEOFWarning, so the cue list has to be rebuilt with
  // it.
  UpdateCueData();
  fChanged |= 1;
}

TTimeValue TBaseSourceControl::GetFadeDuration() {
  TReadScope read(*this);
  return fFadeDuration;
}

void TBaseSourceControl::SetFadeDuration(TTimeValue iValue) {
  TUpdateScope update(*this);
  if (iValue == fFadeDuration) return;
  fFadeDuration = iValue;
  fChanged |= 1;
}

// Ticks are milliseconds, so 4500 gives 4.5 seconds. It counts from the last Play, which means
// that resuming after a pause starts again from zero.
TTimeValue TBaseSourceControl::PlaybackDurationLocked() const {
  return double(GetTickCount64() - fPlaybackStartTime) / 1000.0;
}

TTimeValue TBaseSourceControl::GetPlaybackDuration() {
  TReadScope read(*this);
  return PlaybackDurationLocked();
}

bool TBaseSourceControl::IsAfterStartNext() {
  TReadScope read(*this);
  return fAfterStartNext;
}

int32_t TBaseSourceControl::GetLevelChannelCount() {
  TRef<ILevelInfo> levels;
  {
    // The reference is copied under the lock and the source is asked for its levels outside it.
    TReadScope read(*this);
    levels = fSourceLevelInfo;
  }
  return levels ? levels->GetLevelChannelCount() : 0;
}

bool TBaseSourceControl::GetLevels(std::vector<float>& oLevels) {
  TRef<ILevelInfo> levels;
  {
    TReadScope read(*this);
    levels = fSourceLevelInfo;
  }
  if (!levels) {
    oLevels.clear();
    return false;
  }
  return levels->GetLevels(oLevels);
}

// ---- playback ----

void TBaseSourceControl::PlaybackStarted() { fStartTickCount = GetTickCount64(); }

// Starts from stopped or paused and ignores the call in other states. The position is read before
// the source starts, so fStartPosition is where playback began. fState changes only after Start
// has returned, so an exception there leaves the old state.
void TBaseSourceControl::Play() {
  TUpdateScope update(*this);
  if (fState != scsStopped && fState != scsPaused) return;
  fStartTime = fInstance->FakeNow();
  if (fIsCueable) fStartPosition = fSource->GetPosition();
  fAfterStartNext = false;
  fSource->Start();
  fRewoundTo = std::nan("");
  fPlaybackStartTime = GetTickCount64();
  PlaybackStarted();
  fState = scsPlaying;
  fChanged |= 1;
}

// A pause counts as a stop for the hooks and a later Play as a new start, so log lines and
// counters stay paired across it.
void TBaseSourceControl::Pause() {
  TUpdateScope update(*this);
  if (fState != scsPlaying && fState != scsFading) return;
  fSource->Pause();
  PlaybackStopped();
  fState = scsPaused;
  fChanged |= 1;
}

// Also leaves paused and EOF, where it rewinds but skips PlaybackStopped, because Pause or Ending
// has run it already.
void TBaseSourceControl::Stop() {
  TUpdateScope update(*this);
  if (fState == scsStopped) return;
  const TSourceControlState old = fState;
  {
    // Groups the stop and the rewind into one update of the source.
    TUpdateScope sourceUpdate(*fSource);
    if (fSource->GetIsPlaying()) fSource->Stop();
    if (fIsCueable) Rewind(true);
  }
  // The stop line and the counters go with the state they leave.
  fState = scsStopped;
  if (old == scsPlaying || old == scsFading) PlaybackStopped();
  fChanged |= 1;
}

void TBaseSourceControl::FadeOut() {
  TUpdateScope update(*this);
  StartFadeOut(true);
}

bool TBaseSourceControl::FadeOutAt(const TCutPoint& iPoint, const TRef<IPlacedStartSource>& iCutFor) {
  TUpdateScope update(*this);
  return StartFadeOut(true, &iPoint, iCutFor);
}

// Returns false unless playing. The item's own fade time comes first, then the control's, then the
// instance default. A manual fade is limited only by what is left of the source; an automatic one
// also respects hook-out or cue-out. A looping or uncueable source gets no such limit.
bool TBaseSourceControl::StartFadeOut(bool iManual, const TCutPoint* iPoint, const TRef<IPlacedStartSource>& iCutFor) {
  if (fState != scsPlaying) return false;
  TTimeValue length = 0;
  const TTimeValue own = fItem->GetFadeDuration();
  if (own > 0)
    length = own;
  else if (fFadeDuration > 0)
    length = fFadeDuration;
  else
    length = fInstance->GetDefaultFadeDuration();
  if (fIsCueable && !fOptions.Contains(scoLoop)) {
    const TTimeValue p = fSource->GetPosition();
    // With a duration of 180 and a position of 177, a fade of 5 becomes 3.
    length = std::min(length, fSource->GetDuration() - p);
    if (!iManual) {
      const TTimeValue hookOut = fItem->GetCuePosition(ptHookOut);
      const TTimeValue cueOut = fItem->GetCuePosition(ptCueOut);
      if (HookMode()) {
        // An automatic hook fade ends exactly at hook-out, which may lengthen it as well as
        // shorten it: position 20 and hook-out 28 give 8, even for a fade time of 5.
        if (hookOut > p) length = hookOut - p;
      } else if (cueOut > p) {
        // At position 180 with cue-out at 190 and a fade time of 5, this option gives 10 and the
        // other branch keeps 5.
        if (fInstance->GetOptions().Contains(goFadeOutToCueOut))
          length = cueOut - p;
        else
          length = std::min(length, cueOut - p);
      }
    }
  }
  length = std::max<TTimeValue>(length, 0);
  if (iPoint) {
    // Fading only once the fade is placed and has let the start it goes
    // with go.
    TRef<IPlacedStartSource> placed = Supports<IPlacedStartSource>(fSource);
    // A source without placed starts, or one that refuses the point, returns here before the state
    // changes or the fade is reported.
    if (!placed || !placed->FadeOutAt(*iPoint, length, iCutFor)) return false;
  } else {
    fSource->FadeOut(length);
  }
  fState = scsFading;
  // Remembered so that TakeBackFadeOutAt undoes a placed fade but never an ordinary one.
  fFadeAtCut = iPoint != nullptr;
  fChanged |= 1;
  NotifyObservers(SOURCECONTROL_FADE);
  return true;
}

bool TBaseSourceControl::TakeBackFadeOutAt() {
  TUpdateScope update(*this);
  if (fState != scsFading || !fFadeAtCut) return false;
  // Its report has gone out already: the deck that reads it finds the
  // control playing and keeps playing too.
  fState = scsPlaying;
  fFadeAtCut = false;
  fChanged |= 1;
  return true;
}

// Jumps to the last part of the item and plays it. A negative duration selects the instance's
// default length. An effective end of 180 with a length of 10 starts at 170; with an end of 6 the
// result is limited to 0.
void TBaseSourceControl::EndMon(TTimeValue iDuration) {
  TUpdateScope update(*this);
  if (!fIsCueable) return;
  {
    TUpdateScope sourceUpdate(*fSource);
    const TTimeValue length = iDuration >= 0 ? iDuration : fInstance->GetEndMonDuration();
    TTimeValue position = fItem->GetEffectivePlaybackEnd() - length;
    position = std::max<TTimeValue>(position, 0);
    fSource->SetPosition(position);
    fRewoundTo = std::nan("");
  }
  if (!fSource->GetIsPlaying()) {
    // Play acts from stopped or paused only: an ended control is paused first.
    if (fState != scsStopped && fState != scsPaused) fState = scsPaused;
    // The position is already set at this point, so Play records it as the start position. Its
    // queued calls wait for this method's own update to end.
    Play();
  }
  fState = scsPlaying;
  fChanged |= 1;
}

// The volume comes first, because a fade may have left the source turned down. Neither playback
// hook runs, so all passes of a loop count as one playback with one start line.
void TBaseSourceControl::RestartLoop() {
  fSource->SetVolume(fVolume);
  fSource->Reset(HookMode());
  fSource->Start();
  fRewoundTo = std::nan("");
}

// Reports EOF before the state changes. With automatic rewind, Stop still finds playing or fading
// and so runs PlaybackStopped itself, and scsEOF is never set. iPauseSource is for endings at
// which the source may still be running, such as the end of a fade or a cue-out.
void TBaseSourceControl::Ending(bool iPauseSource) {
  NotifyObserversWithData(SOURCECONTROL_EOF, {TVariant(PlaybackDurationLocked())});
  if (fOptions.Contains(scoAutoRewind)) {
    Stop();
    return;
  }
  if (iPauseSource && fSource->GetIsPlaying()) fSource->Pause();
  // An item that ends by itself has stopped playing as much as one that was
  // stopped: its stop line and counters follow now, not at a later close.
  const TSourceControlState old = fState;
  fState = scsEOF;
  if (old == scsPlaying || old == scsFading) PlaybackStopped();
  fChanged |= 1;
}

void TBaseSourceControl::SourceEnded() {
  // The report comes as a message, so a stop or pause may have overtaken it; it is then dropped.
  if (fState != scsPlaying && fState != scsFading) return;
  if (fOptions.Contains(scoLoop) && fIsCueable) {
    RestartLoop();
    return;
  }
  Ending(false);
}

// Does not look at scoLoop, unlike the other two endings: a completed fade ends a looping item
// too.
void TBaseSourceControl::FadeEnded() {
  if (fState != scsPlaying && fState != scsFading) return;
  Ending(true);
}

void TBaseSourceControl::CueOutReached() {
  if (fState != scsPlaying && fState != scsFading) return;
  // A fade may still be under way at the cue-out; the source gets its full volume back for the
  // next start.
  fSource->SetVolume(fVolume);
  if (fOptions.Contains(scoLoop) && fIsCueable) {
    RestartLoop();
    return;
  }
  Ending(true);
}

// Hook mode and normal mode each obey their own fade and out markers. All markers are in the
// source's cue list, so in hook mode a cue-out passing by must not end playback, nor a hook-out in
// normal mode.
void TBaseSourceControl::HandleCuePoint(TCuePositionType iType) {
  switch (iType) {
    case ptHookFade:
      if (fState == scsPlaying && fOptions.Contains(scoAutoFadeOut) && HookMode()) StartFadeOut(false);
      break;
    case ptHookOut:
      if (fOptions.Contains(scoAutoCueOut) && HookMode()) CueOutReached();
      break;
    case ptStartNext:
      NotifyObservers(SOURCECONTROL_STARTNEXT);
      // Stays set until the next Play clears it.
      fAfterStartNext = true;
      fChanged |= 1;
      break;
    case ptFadeOut:
      if (fState == scsPlaying && fOptions.Contains(scoAutoFadeOut) && !HookMode()) StartFadeOut(false);
      break;
    case ptCueOut:
      if (fOptions.Contains(scoAutoCueOut) && !HookMode()) CueOutReached();
      break;
    default:
      break;
  }
}

void TBaseSourceControl::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  if (IsDeleting() || !fSource) return;
  // A message from the item, whatever its type, rebuilds the cue data and applies the item's
  // settings again.
  if (fItem && iMessage->GetSender() == fItem->GetObjectID()) {
    UpdateCueData();
    fChanged |= 1;
    return;
  }
  if (iMessage->GetSender() != fSource->GetObjectID()) return;
  const std::string& type = iMessage->GetMessageType();
  if (type == "AUDIOSOURCE_EOF")
    SourceEnded();
  else if (type == "AUDIOSOURCE_ENDOFFADE")
    FadeEnded();
  else if (type == "AUDIOSOURCE_CUEDATA_MARKER") {
    // A marker report without data names no cue type and is ignored.
    if (iMessage->GetDataCount() > 0) HandleCuePoint(TCuePositionType(iMessage->GetData(0).AsInteger()));
  } else if (type == "AUDIOSOURCE_CUEDATA_EOFWARNING")
    NotifyObservers(SOURCECONTROL_EOFWARNING);
}

// ---- on air ----

TOnAirSourceControl::TOnAirSourceControl(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                         const TRef<IPlaybackDevice>& iDevice,
                                         const TRef<IPlaybackDeviceList>& iRegionDevices)
    : TBaseSourceControl(iInstance, iItem, iDevice, iRegionDevices) {
  // Automatic fade-out is not in this set, so the fade markers do nothing until SetOptions adds
  // it.
  SetOptions({scoAutoCueOut, scoWorkActionLists});
}

void TOnAirSourceControl::PlaybackStarted() {
  TBaseSourceControl::PlaybackStarted();
  const std::string line = FormatMessageText("Start: %s", {fItem->GetSummary()});
  bool adjust = false;
  TDateTime fixTime = 0;
  const TTiming timing = fItem->GetTiming();
  if (fItem->GetOptions().Contains(pioAdjustTime) && (timing == timHard || timing == timSoft)) {
    adjust = true;
    fixTime = fItem->GetFixTime();
  }
  TRef<IInstanceData> instance = fInstance;
  // Captures values and the instance but not the control, so the call does not depend on the
  // control's later state.
  CallAfterUpdate([instance, line, adjust, fixTime] {
    LogTo(instance.get(), lcPlaylist, line);
    if (!adjust) return;
    // The fixed time's occurrence nearest to now: an item due at 00:00:00
    // that starts at 23:59:59.5 is half a second early, not a day late.
    const TDateTime now = Now();
    // The unit is days: an item fixed for 12:00:00 that starts at 12:00:02 gives minus 2 seconds,
    // about -0.000023.
    instance->SetTimeCorrection(NearestTimeOfDay(TimeOfDay(fixTime), now) - now);
  });
}

void TOnAirSourceControl::PlaybackStopped() {
  TBaseSourceControl::PlaybackStopped();
  // Whole seconds, rounded down: 4999 ms is logged as 4.
  const int64_t seconds = int64_t((GetTickCount64() - fStartTickCount) / 1000);
  const std::string line = FormatMessageText("Stop: %s (%d seconds)", {fItem->GetSummary(), std::to_string(seconds)});
  TRef<IInstanceData> instance = fInstance;
  CallAfterUpdate([instance, line] { LogTo(instance.get(), lcPlaylist, line); });
}

// ---- pre-listen ----

TPFLSourceControl::TPFLSourceControl(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                     const TRef<IPlaybackDevice>& iDevice,
                                     const TRef<IPlaybackDeviceList>& iRegionDevices)
    : TBaseSourceControl(iInstance, iItem, iDevice, iRegionDevices) {
  // Automatic rewind takes a finished pre-listen back to stopped at its start point, ready to be
  // played again.
  SetOptions({scoAutoCueOut, scoAutoRewind});
}

void TPFLSourceControl::PlaybackStarted() {
  TBaseSourceControl::PlaybackStarted();
  TRef<IInstanceData> instance = fInstance;
  TRef<IPlaylistItem> item = fItem;
  // The count changes outside the update, and observers receive the value that this very change
  // returned. Capturing this is possible because EndUpdate of the same object runs the call.
  CallAfterUpdate([this, instance, item] {
    const int32_t count = instance->IncPFLCount();
    NotifyObserversWithData("PFLSOURCECONTROL_START", {TVariant(TRef<IInterface>(item.get())), TVariant(count)});
  });
}

void TPFLSourceControl::PlaybackStopped() {
  TBaseSourceControl::PlaybackStopped();
  TRef<IInstanceData> instance = fInstance;
  TRef<IPlaylistItem> item = fItem;
  CallAfterUpdate([this, instance, item] {
    const int32_t count = instance->DecPFLCount();
    NotifyObserversWithData("PFLSOURCECONTROL_STOP", {TVariant(TRef<IInterface>(item.get())), TVariant(count)});
  });
}

// The base class queues its call first, so observers get the PFL start before the EXTPFL start,
// and such a control counts in both counters.
void TExtPFLSourceControl::PlaybackStarted() {
  TPFLSourceControl::PlaybackStarted();
  TRef<IInstanceData> instance = fInstance;
  TRef<IPlaylistItem> item = fItem;
  CallAfterUpdate([this, instance, item] {
    const int32_t count = instance->IncExtPFLCount();
    NotifyObserversWithData("EXTPFLSOURCECONTROL_START", {TVariant(TRef<IInterface>(item.get())), TVariant(count)});
  });
}

// Keeps the same order as the start: the general counter drops first, then the external one.
void TExtPFLSourceControl::PlaybackStopped() {
  TPFLSourceControl::PlaybackStopped();
  TRef<IInstanceData> instance = fInstance;
  TRef<IPlaylistItem> item = fItem;
  CallAfterUpdate([this, instance, item] {
    const int32_t count = instance->DecExtPFLCount();
    NotifyObserversWithData("EXTPFLSOURCECONTROL_STOP", {TVariant(TRef<IInterface>(item.get())), TVariant(count)});
  });
}

}  // namespace tessaron
