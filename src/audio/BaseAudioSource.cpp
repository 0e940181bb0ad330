/*
 * Carries out the shared playing state of an audio source. Public calls open an update or read
 * scope on the source, change or read the fields, and leave the audio work to virtual Do and Apply
 * hooks. Starting sets up a playback identifier, a generation and a start time; Pause, Stop, end
 * of audio and end of fade all clear the playing flag first and then meet in PlaybackEnded.
 * Effects on others wait in two lists: pending messages go out in PostChangeMessage, and collected
 * calls run in EndUpdate once the inherited part has returned.
 */
#include "audio/BaseAudioSource.h"

#include <utility>

#include "framework/UpdateScope.h"
#include "framework/BaseMessage.h"
#include "framework/MessageQueue.h"
#include "framework/TextHelpers.h"
#include "interfaces/Actions.h"
#include "interfaces/Clock.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"
#include "model/CueData.h"
#include "model/FilePlaylistItem.h"

namespace tessaron {

namespace {

using TSourceUpdate = TUpdateScope<TBaseAudioSource>;
using TSourceRead = TReadScope<TBaseAudioSource>;

// The default creator for sources that bring none of their own. The list is built on the lock
// passed in, so the source and its cue data are guarded by one mutex.
TRef<ICueData> NewPlainCueData(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iLock) {
  return TRef<ICueData>(CreateObjectWithSharedLock<TCueData>(iLock, iInstance));
}

TRef<ILogger> LoggerOf(const TRef<IInstanceData>& iInstance) {
  return ServiceOf<ILogger>(iInstance);
}

// False for a null item, so callers may use the item freely after a true result. It asks the item
// itself, which is why it is called from the deferred calls and not under the source's lock.
bool ItemLogs(const TRef<IPlaylistItem>& iItem) { return iItem && !iItem->GetOptions().Contains(pioNoLogging); }

}  // namespace

std::string NewGUIDText() { return CreateGUIDString(); }

TBaseAudioSource::TBaseAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem)
    : TBaseAudioSource(iInstance, iItem, NewPlainCueData) {}

TBaseAudioSource::TBaseAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                   const TCueDataCreator& iCueDataCreator)
    : TUpdateObject(iInstance), fItem(iItem) {
  fCueData = iCueDataCreator(iInstance, GetLock());
  // The identifier is kept so that HandleMessage can compare senders without calling the item; 0
  // stands for a source without an item.
  fItemID = fItem ? fItem->GetObjectID() : 0;
  fCueDataID = fCueData ? fCueData->GetObjectID() : 0;
}

TBaseAudioSource::~TBaseAudioSource() = default;

void TBaseAudioSource::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

void TBaseAudioSource::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  if (!fMessageQueue) return;
  if (fItem) fMessageQueue->BeginObserve(TRef<IObservable>(fItem.get()));
  if (fCueData) fMessageQueue->BeginObserve(TRef<IObservable>(fCueData.get()));
}

// Undoes AfterConstruction in reverse: observing ends first, while the queue, the item and the cue
// data are still there, and the inherited teardown follows.
void TBaseAudioSource::BeforeDestruction() {
  if (fMessageQueue) {
    if (fItem) fMessageQueue->EndObserve(TRef<IObservable>(fItem.get()));
    if (fCueData) fMessageQueue->EndObserve(TRef<IObservable>(fCueData.get()));
  }
  TUpdateObject::BeforeDestruction();
}

// The collected calls are taken at the outermost end, when the count is still 1; a nested end
// finds a higher count, leaves the list alone and runs nothing. Because they move into a local
// vector, a call that opens a new update on this source fills a fresh list and does not disturb
// the loop.
void TBaseAudioSource::EndUpdate() {
  std::vector<std::function<void()>> calls;
  // Still ours: the write lock is held until the inherited EndUpdate returns.
  if (fUpdateCount == 1) calls.swap(fAfterUpdate);
  TUpdateObject::EndUpdate();
  for (auto& call : calls) {
    try {
      call();
    } catch (const std::exception&) {
      // A failing logger or action list must not stop the audio.
    }
  }
}

// The list has no lock of its own, so this must be called inside an update. iCall runs when the
// fields may already have changed: capture values, not the fields themselves.
void TBaseAudioSource::CallAfterUpdate(std::function<void()> iCall) { fAfterUpdate.push_back(std::move(iCall)); }

TRef<IPlaylistItem> TBaseAudioSource::GetItem() {
  TSourceRead read(*this);
  return fItem;
}

uint8_t TBaseAudioSource::GetRegion() {
  TSourceRead read(*this);
  return fRegion;
}

void TBaseAudioSource::SetRegion(uint8_t iValue) {
  TSourceUpdate update(*this);
  if (fRegion == iValue) return;
  fRegion = iValue;
  fChanged = 0xFFFFFFFFu;
}

void TBaseAudioSource::SetOptions(TAudioSourceOptions iValue) {
  TSourceUpdate update(*this);
  // Stored atomically because GetOptions and Logging read it without taking the lock. The cast
  // keeps the low eight option bits.
  fOptions.store(uint8_t(iValue.Bits()));
}

float TBaseAudioSource::GetAmplification() {
  TSourceRead read(*this);
  return fAmplification;
}

// The four setters for amplification, volume, tempo and pitch work alike: an equal value returns
// early, otherwise the field is set first and the Apply hook runs inside the update. The fields
// begin at 0, so setting 0 on a new source does not reach the hook.
void TBaseAudioSource::SetAmplification(float iValue) {
  TSourceUpdate update(*this);
  if (fAmplification == iValue) return;
  fAmplification = iValue;
  ApplyAmplification(iValue);
}

float TBaseAudioSource::GetVolume() {
  TSourceRead read(*this);
  return fVolume;
}

void TBaseAudioSource::SetVolume(float iValue) {
  TSourceUpdate update(*this);
  if (fVolume == iValue) return;
  fVolume = iValue;
  ApplyVolume(iValue);
}

float TBaseAudioSource::GetTempo() {
  TSourceRead read(*this);
  return fTempo;
}

void TBaseAudioSource::SetTempo(float iValue) {
  TSourceUpdate update(*this);
  if (fTempo == iValue) return;
  fTempo = iValue;
  ApplyTempo(iValue);
}

float TBaseAudioSource::GetPitch() {
  TSourceRead read(*this);
  return fPitch;
}

void TBaseAudioSource::SetPitch(float iValue) {
  TSourceUpdate update(*this);
  if (fPitch == iValue) return;
  fPitch = iValue;
  ApplyPitch(iValue);
}

bool TBaseAudioSource::GetIsPlaying() {
  TSourceRead read(*this);
  return fIsPlaying;
}

void TBaseAudioSource::Start() {
  TSourceUpdate update(*this);
  // A second Start during a playback changes nothing: identifier, generation and start time stay
  // those of the running one.
  if (fIsPlaying) return;
  fPlaybackUniqueID = NewGUIDText();
  const bool logging = Logging();
  TRef<IPlaylistItem> item = fItem;
  TRef<IAudioSource> self(this);
  if (logging)
    if (TRef<INotifyItemStarted> notify = Supports<INotifyItemStarted>(item))
      CallAfterUpdate([notify, self] { notify->ItemStarted(self); });
  // Advanced before DoStart, so that anything DoStart sets up can already read the number of the
  // new playback.
  NextGeneration();
  DoStart();
  fIsPlaying = true;
  fStartTime = GetTickCount64();
  // Region and identifier are copied for the deferred call, since another update may change the
  // fields before it runs.
  const uint8_t region = fRegion;
  const std::string id = fPlaybackUniqueID;
  TRef<IInstanceData> instance = fInstance;
  if (logging)
    CallAfterUpdate([instance, item, region, id] {
      if (!ItemLogs(item)) return;
      if (TRef<ILogger> logger = LoggerOf(instance)) logger->StartLog(item, region, id);
    });
  // Action lists do not depend on logging. This call is queued last, so the start is logged before
  // the actions are launched.
  if (GetOptions().Contains(asoWorkActionLists) && item)
    CallAfterUpdate([item] {
      if (TRef<IActionList> actions = item->GetStartActions()) actions->ExecuteAsync(-1, 0);
    });
}

// A pause ends the playback as far as the bookkeeping goes: the stop is logged and the next Start
// draws a new identifier.
void TBaseAudioSource::Pause() {
  TSourceUpdate update(*this);
  if (!fIsPlaying) {
    DoTakeBackPlacement();
    return;
  }
  fIsPlaying = false;
  DoPause();
  PlaybackEnded();
}

void TBaseAudioSource::Stop() {
  TSourceUpdate update(*this);
  // A Stop after a Pause lands here too, so DoStop is not run and no second stop is logged.
  if (!fIsPlaying) {
    DoTakeBackPlacement();
    return;
  }
  fIsPlaying = false;
  DoStop();
  PlaybackEnded();
}

void TBaseAudioSource::PlaybackEnded() {
  // Whatever the library posts from now on belongs to the old playback.
  NextGeneration();
  // Comes before the item's own stop is queued, so the log closes the track first and then the
  // item that contains it.
  CloseTrackMarker();
  TRef<IPlaylistItem> item = fItem;
  if (Logging()) {
    // Ticks are milliseconds and the logger gets seconds: a start at 10000 and an end at 13500
    // give 3.5.
    const double duration = double(GetTickCount64() - fStartTime) / 1000.0;
    const uint8_t region = fRegion;
    const std::string id = fPlaybackUniqueID;
    TRef<IInstanceData> instance = fInstance;
    CallAfterUpdate([instance, item, region, duration, id] {
      if (!ItemLogs(item)) return;
      if (TRef<ILogger> logger = LoggerOf(instance)) logger->StopLog(item, region, duration, id);
    });
  }
  if (GetOptions().Contains(asoWorkActionLists) && item)
    CallAfterUpdate([item] {
      if (TRef<IActionList> actions = item->GetStopActions()) actions->ExecuteAsync(-1, 0);
    });
}

void TBaseAudioSource::FadeOut(TTimeValue iDuration) {
  TSourceUpdate update(*this);
  // The source still counts as playing while it fades; DoEndOfFade clears the flag and does the
  // stop bookkeeping.
  if (fIsPlaying) DoFadeOut(iDuration);
}

void TBaseAudioSource::Reset(bool iHookMode) {
  TSourceUpdate update(*this);
  DoReset(iHookMode);
}

void TBaseAudioSource::DoReset(bool iHookMode) {
  // Returning here keeps items that cannot be cued away from DoSetPosition, whose base version
  // throws.
  if (!fItem || !fItem->IsCueable()) return;
  DoSetPosition(fItem->GetCuePosition(iHookMode ? ptHookIn : ptCueIn));
}

void TBaseAudioSource::ChangeDevice(const TRef<IPlaybackDevice>&, const TRef<IPlaybackDeviceList>&) {
  throw Exception("ChangeDevice: not supported");
}

// The source's own list stays in place and takes over the contents, because the observation and
// the shared lock are tied to that object. Null empties the list.
void TBaseAudioSource::SetCueData(const TRef<ICueData>& iValue) {
  TSourceUpdate update(*this);
  if (!fCueData) return;
  if (iValue)
    fCueData->Sync(TRef<IBaseList>(iValue.get()), false);
  else
    fCueData->Clear();
}

TTimeValue TBaseAudioSource::GetDuration() {
  TSourceRead read(*this);
  return DoGetDuration();
}

TTimeValue TBaseAudioSource::GetPosition() {
  TSourceRead read(*this);
  return DoGetPosition();
}

void TBaseAudioSource::SetPosition(TTimeValue iValue) {
  TSourceUpdate update(*this);
  DoSetPosition(iValue);
}

std::string TBaseAudioSource::GetDynamicTitle() {
  TSourceRead read(*this);
  return DoGetDynamicTitle();
}

void TBaseAudioSource::SetVolumeEnvelope(const TRef<IEnvelope>& iValue) {
  TSourceUpdate update(*this);
  DoSetVolumeEnvelope(iValue);
}

// A source that can be cued must override these three; the public methods call them with the lock
// held.
TTimeValue TBaseAudioSource::DoGetDuration() { throw Exception("Source is not cueable"); }
TTimeValue TBaseAudioSource::DoGetPosition() { throw Exception("Source is not cueable"); }
void TBaseAudioSource::DoSetPosition(TTimeValue) { throw Exception("Source is not cueable"); }
std::string TBaseAudioSource::DoGetDynamicTitle() { throw Exception("Source does not support dynamic titles."); }

void TBaseAudioSource::DoEOF() {
  if (fIsPlaying) {
    fIsPlaying = false;
    DoStop();
    PlaybackEnded();
  }
  // Queued even when the source was not playing; only the stop bookkeeping depends on the flag.
  QueueMessage("AUDIOSOURCE_EOF");
}

void TBaseAudioSource::DoEndOfFade() {
  if (fIsPlaying) {
    fIsPlaying = false;
    DoStop();
    PlaybackEnded();
  }
  QueueMessage("AUDIOSOURCE_ENDOFFADE");
}

void TBaseAudioSource::QueueMessage(const std::string& iType, TVariantArray iData) {
  fPendingMessages.push_back(TRef<IBaseMessage>(new TBaseMessage(GetObjectID(), iType, std::move(iData))));
}

void TBaseAudioSource::PostChangeMessage() {
  TUpdateObject::PostChangeMessage();
  // In the order queued, after the change that caused them.
  std::vector<TRef<IBaseMessage>> pending;
  // Swapped out before posting, so a message queued meanwhile waits for the next round and does
  // not upset the loop.
  pending.swap(fPendingMessages);
  for (const TRef<IBaseMessage>& message : pending) PostToObservers(message);
}

void TBaseAudioSource::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TUpdateObject::HandleMessage(iMessage);
  // Without the test for 0, a source that has no item would take a message with sender 0 for one
  // from its item.
  if (fItemID != 0 && iMessage->GetSender() == fItemID) ItemChanged();
}

// The first matching kind wins: marker, then end warning, then track. The first two become
// messages whether or not logging is on; a track matters only to the log, so it is skipped when
// logging is off.
void TBaseAudioSource::HandleCueDataItem(const TRef<ICueDataItem>& iItem) {
  if (IsDeleting() || !iItem) return;
  if (TRef<IMarkerCueDataitem> marker = Supports<IMarkerCueDataitem>(iItem)) {
    TVariantArray data;
    data.push_back(TVariant(uint8_t(marker->GetPositionType())));
    QueueMessage("AUDIOSOURCE_CUEDATA_MARKER", std::move(data));
    return;
  }
  if (Supports<IEOFWarningCueDataItem>(iItem)) {
    QueueMessage("AUDIOSOURCE_CUEDATA_EOFWARNING");
    return;
  }
  TRef<ITrackCueDataItem> track = Supports<ITrackCueDataItem>(iItem);
  if (!track || !Logging()) return;
  // The previous track must be closed before its start time and identifier are overwritten below,
  // as its duration is worked out from them.
  CloseTrackMarker();
  // The track's item is made and logged after the update; the bookkeeping
  // (start time, playback ID) is taken now.
  fCurrentTrackMarkerItemStartTS = GetTickCount64();
  fCurrentTrackMarkerItemPlaybackUniqueID = NewGUIDText();
  const std::string filename = track->GetFilename();
  const std::string title = track->GetTitle();
  const std::string artist = track->GetArtist();
  const std::string databaseID = track->GetDatabaseID();
  TRef<IInstanceData> instance = fInstance;
  TRef<IPlaylistItem> item = fItem;
  const uint8_t region = fRegion;
  const std::string id = fCurrentTrackMarkerItemPlaybackUniqueID;
  // The track's item is filled in after the update; the marker is current from now on.
  auto holder = std::make_shared<TRef<IPlaylistItem>>();
  // The field and the deferred call share one holder. If tracks A and B pass in one update, the
  // calls run as start A, stop A, start B, and the stop finds the item that the start put into A's
  // holder.
  fCurrentTrackMarkerItem = holder;
  CallAfterUpdate([instance, item, region, id, filename, title, artist, databaseID, holder] {
    if (!ItemLogs(item)) return;
    TRef<IFilePlaylistItem> trackItem = CreateFilePlaylistItem(instance, filename, TFileImportTasks());
    if (!trackItem) return;
    trackItem->SetTitle(title);
    trackItem->SetArtist(artist);
    trackItem->SetDatabaseID(databaseID);
    trackItem->SetItemType(item->GetItemType());
    trackItem->SetOptions(item->GetOptions());
    *holder = TRef<IPlaylistItem>(trackItem.get());
    if (TRef<ILogger> logger = LoggerOf(instance)) logger->StartLog(*holder, region, id);
  });
}

// Does nothing when no track is current, so PlaybackEnded can call it unconditionally.
void TBaseAudioSource::CloseTrackMarker() {
  if (!fCurrentTrackMarkerItem) return;
  std::shared_ptr<TRef<IPlaylistItem>> holder = std::move(fCurrentTrackMarkerItem);
  fCurrentTrackMarkerItem.reset();
  const double duration = double(GetTickCount64() - fCurrentTrackMarkerItemStartTS) / 1000.0;
  const uint8_t region = fRegion;
  const std::string id = fCurrentTrackMarkerItemPlaybackUniqueID;
  TRef<IInstanceData> instance = fInstance;
  CallAfterUpdate([instance, holder, region, duration, id] {
    // Tested when the call runs, not when it is queued, because the item may be created by a call
    // still waiting ahead of this one. It stays null if the start was not logged.
    if (!*holder) return;
    if (TRef<ILogger> logger = LoggerOf(instance)) logger->StopLog(*holder, region, duration, id);
  });
}

}  // namespace tessaron
