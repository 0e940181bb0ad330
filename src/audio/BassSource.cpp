/*
 * Plays playlist items through channels of the audio library and turns the library's callbacks
 * into messages. A derived source creates the channel, then PrepareChannel fills the callback info
 * and sets effects and syncs. Sync procedures post to the source's message handle with the
 * generation of the playback they belong to, and HandleMessage drops reports whose generation has
 * passed. Cue data keeps one library sync per reported cue point in step with its list. Cueable
 * sources add seeking, fade-in and volume envelopes and the cue loop, while stream data sources
 * keep their channel running and start or pause by volume.
 */
#include "audio/BassSource.h"

#include <algorithm>
#include <cmath>

#include "audio/EffectParams.h"
#include "app/FileDataStream.h"
#include "framework/FileHelpers.h"
#include "framework/UpdateScope.h"
#include "audiolib/BassUtils.h"
#include "framework/BaseMessage.h"
#include "framework/MessageQueue.h"
#include "framework/TextHelpers.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

// Runs on the library's threads, so it does no more than post. The generation is appended last: an
// end report carries it at index 0, while a cue report, which already holds its sync handle,
// carries it at index 1. HandleMessage relies on these places. A message handle of 0 drops the
// report, which is how a source being destroyed silences late callbacks.
void PostFromLibrary(PBassCallbackInfo iInfo, const char* iType, TVariantArray iData) {
  if (!iInfo || !iInfo->Instance || iInfo->MessageHandle == 0) return;
  iData.push_back(TVariant(uint32_t(iInfo->Generation.load(std::memory_order_acquire))));
  try {
    TRef<IMessageDispatcher> dispatcher = iInfo->Instance->GetMessageDispatcher();
    if (dispatcher)
      dispatcher->PostMessage(iInfo->MessageHandle, TRef<IBaseMessage>(new TBaseMessage(0, iType, std::move(iData))));
  } catch (...) {
    // Nothing may leave a library callback.
  }
}

namespace {

void EndSyncProc(alib::Handle, alib::Handle, uint32_t, void* iUser) {
  PostFromLibrary(static_cast<PBassCallbackInfo>(iUser), "BASS_EOF", {});
}

void EndOfFadeSyncProc(alib::Handle, alib::Handle, uint32_t, void* iUser) {
  PostFromLibrary(static_cast<PBassCallbackInfo>(iUser), "BASS_ENDOFFADE", {});
}

void CueSyncProc(alib::Handle iSync, alib::Handle, uint32_t, void* iUser) {
  TVariantArray data;
  // The sync handle goes first because the handler looks the cue item up by it; the generation
  // then lands at index 1.
  data.push_back(TVariant(uint32_t(iSync)));
  PostFromLibrary(static_cast<PBassCallbackInfo>(iUser), "BASS_CUESYNC", std::move(data));
}

// The loop of the cue mode: back to the loop start, inside the mixing step
// (the one library callback that acts on the channel itself).  Called by the
// channel's own Render, the seek is a request its reader serves: no lock,
// no wait.
void CueModeLoopSyncProc(alib::Handle, alib::Handle iChannel, uint32_t, void* iUser) {
  // Here the user pointer is the source itself, not the callback info the other sync procedures
  // get. CueModeOn must therefore pass exactly a TBaseBassCueableSource pointer, since the cast
  // from void cannot adjust it.
  const auto* source = static_cast<const TBaseBassCueableSource*>(iUser);
  alib::ChannelSetPosition(iChannel, source->CueModeLoopPosition(), alib::POS_BYTE);
}

// Reads the library's last error code, so call it straight after the call that failed, before
// another library call can replace the code.
[[noreturn]] void RaiseChannelError() { throw EBassAudio(BassErrorText(alib::ErrorGetCode())); }

}  // namespace

// ---- TBassCueData ----

TBassCueData::~TBassCueData() = default;

// Markers of other types stay in the list but get no sync, so reaching them posts nothing.
bool TBassCueData::IsReportedMarker(TCuePositionType iType) {
  return iType == ptHookFade || iType == ptHookOut || iType == ptStartNext || iType == ptFadeOut || iType == ptCueOut;
}

// Syncs are placed relative to the start position, so moving it makes every placed sync stale;
// RefreshSyncs notices this by comparing with fLastStartPos.
void TBassCueData::SetStartPos(TTimeValue iValue) {
  TUpdateScope<TBassCueData> update(*this);
  if (fStartPos == iValue) return;
  fStartPos = iValue;
  fChanged = 0xFFFFFFFFu;
}

TRef<ICueDataItem> TBassCueData::FindItem(uint32_t iSync) {
  TReadScope<TBassCueData> read(*this);
  // Entries without a sync are stored with handle 0, so looking up 0 would wrongly match the first
  // of them.
  if (iSync == 0) return {};
  for (const TSyncState& state : fSyncs)
    if (state.Sync == iSync) return state.Item;
  return {};
}

// The base class goes first; the syncs are then matched to the list as it stands afterwards.
void TBassCueData::IncUpdateState() {
  TCueData::IncUpdateState();
  RefreshSyncs();
}

// Needs the channel to be still open, which is why the source calls it before freeing the stream.
void TBassCueData::RemoveAllSyncs() {
  TUpdateScope<TBassCueData> update(*this);
  for (TSyncState& state : fSyncs)
    if (state.Sync && fChannel) alib::ChannelRemoveSync(fChannel, state.Sync);
  fSyncs.clear();
}

// Brings the library's syncs in line with the list by comparing it with the previous state.
// Unchanged entries keep their sync, moved ones get a new one, and vanished ones lose theirs. With
// a start position of 10, an item at 12.5 gets its sync 2.5 seconds into the channel, while an
// item at 8 has offset -2 and gets none, though it is still remembered for the next comparison.
void TBassCueData::RefreshSyncs() {
  if (fChannel == 0) return;
  const int32_t count = GetCount();
  std::vector<TSyncState> next;
  next.reserve(size_t(count));
  std::vector<TSyncState> old;
  old.swap(fSyncs);
  for (int32_t i = 0; i < count; ++i) {
    TRef<ICueDataItem> item = GetItem(i);
    if (!item) continue;
    TSyncState state;
    state.Item = item;
    // Entries are matched by object identity, not by position, so two items at the same point keep
    // separate syncs. A match is taken out of the old list, which leaves there just the entries
    // that are gone.
    auto found = std::find_if(old.begin(), old.end(), [&](const TSyncState& s) { return s.Item.get() == item.get(); });
    if (found != old.end()) {
      state = *found;
      old.erase(found);
    }
    const double position = item->GetPosition();
    // Both must be unchanged to keep a sync: the byte position depends on the item's position and
    // on the start position.
    if (state.Position == position && fStartPos == fLastStartPos) {
      next.push_back(state);
      continue;
    }
    if (state.Sync) {
      alib::ChannelRemoveSync(fChannel, state.Sync);
      state.Sync = 0;
    }
    state.Position = position;
    bool wanted = true;
    // A marker at position 0 counts as not set. Items that are not markers are wanted at any
    // position.
    if (TRef<IMarkerCueDataitem> marker = Supports<IMarkerCueDataitem>(item))
      wanted = position != 0 && IsReportedMarker(marker->GetPositionType());
    const double offset = position - fStartPos;
    if (wanted && offset >= 0)
      state.Sync = alib::ChannelSetSync(fChannel, alib::SYNC_POS | fExtraFlags,
                                        alib::ChannelSeconds2Bytes(fChannel, offset), CueSyncProc, fCallbackInfo);
    next.push_back(state);
  }
  // Entries that left the list take their syncs with them.
  for (const TSyncState& gone : old)
    if (gone.Sync) alib::ChannelRemoveSync(fChannel, gone.Sync);
  fSyncs.swap(next);
  // Updated after the loop, because every entry is compared with the start position of the
  // previous refresh.
  fLastStartPos = fStartPos;
}

// ---- TBaseBassSource ----

namespace {

// Handed to the base constructor as a factory, so that the cue data is created on the lock it is
// given rather than on one of its own.
TRef<ICueData> NewBassCueData(const TRef<IInstanceData>& iInstance, const TRef<IMutex>& iLock) {
  return TRef<ICueData>(CreateObjectWithSharedLock<TBassCueData>(iLock, iInstance));
}

}  // namespace

TBaseBassSource::TBaseBassSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem)
    : TBaseAudioSource(iInstance, iItem, NewBassCueData) {
  fManager = FindBassManager(iInstance);
}

TBaseBassSource::~TBaseBassSource() = default;

// The order matters: cue syncs are removed while their channel still exists, then the stream is
// freed, and clearing the message handle makes PostFromLibrary drop anything that still arrives.
// The base class is torn down last.
void TBaseBassSource::BeforeDestruction() {
  MarkDeleting();
  if (TRef<IBassCueData> cueData = BassCueData())
    if (auto* bass = dynamic_cast<TBassCueData*>(cueData.get())) bass->RemoveAllSyncs();
  if (fChannel) alib::StreamFree(fChannel);
  fChannel = 0;
  fCallbackInfo.MessageHandle = 0;
  TBaseAudioSource::BeforeDestruction();
}

// Expects the derived class to have tried to create the channel; a handle of 0 raises the
// library's error here. The callback info is complete before a derived class sets its syncs, since
// a sync may fire as soon as it exists.
void TBaseBassSource::PrepareChannel() {
  if (fChannel == 0) RaiseChannelError();
  alib::ChannelGetInfo(fChannel, &fChannelInfo);
  fCallbackInfo.Instance = fInstance.get();
  fCallbackInfo.MessageHandle = GetMessageHandle();
  fCallbackInfo.Generation.store(GetGeneration());
  fAmplificationFX = alib::ChannelSetFX(fChannel, BASS_FX_BFX_VOLUME, 0);
  ItemChanged();
  alib::ChannelUpdate(fChannel, 0);
}

// A message too short to hold a generation counts as not current, so it is ignored rather than
// read out of range.
bool TBaseBassSource::IsCurrent(const TRef<IBaseMessage>& iMessage, int32_t iIndex) const {
  return iMessage->GetDataCount() > iIndex && iMessage->GetData(iIndex).AsInteger() == int64_t(GetGeneration());
}

void TBaseBassSource::DoStart() {
  // Stored before the channel plays, so that even the first report of this playback carries the
  // new number; a report posted earlier keeps its old one and is dropped.
  fCallbackInfo.Generation.store(GetGeneration(), std::memory_order_release);
  alib::ChannelSetAttribute(fChannel, alib::ATTRIB_VOL, DecibelToLinear(fVolume));
  alib::ChannelPlay(fChannel, false);
}

void TBaseBassSource::DoPause() {
  alib::ChannelPause(fChannel);
  alib::ChannelUpdate(fChannel, 0);
}

// The sync goes first so that an abandoned fade no longer reports its end; then the volume the
// fade lowered is put back.
void TBaseBassSource::CancelFade() {
  if (fEndOfFadeOutSync) alib::ChannelRemoveSync(fChannel, fEndOfFadeOutSync);
  fEndOfFadeOutSync = 0;
  alib::ChannelSetAttribute(fChannel, alib::ATTRIB_VOL, DecibelToLinear(fVolume));
}

// The channel is stopped before the fade is cancelled, so the restored volume is not heard on
// audio that is still playing. The position then returns to the beginning.
void TBaseBassSource::DoStop() {
  alib::ChannelStop(fChannel);
  CancelFade();
  alib::ChannelSetPosition(fChannel, 0, alib::POS_BYTE);
  alib::ChannelUpdate(fChannel, 0);
}

void TBaseBassSource::DoFadeOut(TTimeValue iDuration) {
  // The listener hears the fade begin now: a sound card that renders ahead
  // holds up to a buffer of the channel unheard, and a slide would begin
  // where its rendering is; placed on the position heard now, the card
  // fades what it holds from the frame that goes out next.
  const uint64_t heard = alib::ChannelGetPosition(fChannel, alib::POS_BYTE);
  // The first position is what is heard, this one how far the channel has been rendered. If
  // rendering is ahead, the fade is placed at the heard position; if the positions are equal or
  // unknown, or the placing fails, the plain slide below is used.
  const uint64_t decided = alib::ChannelGetPosition(fChannel, alib::POS_BYTE | alib::POS_DECODE);
  if (heard != alib::NO_POSITION && decided != alib::NO_POSITION && heard < decided && DoFadeOutAt(heard, iDuration))
    return;
  // A new fade replaces a running one, and with it its end-of-fade sync.
  if (fEndOfFadeOutSync) alib::ChannelRemoveSync(fChannel, fEndOfFadeOutSync);
  // Set before the slide begins, because a slide of 0 ms could otherwise be over before anything
  // listens for its end.
  fEndOfFadeOutSync = alib::ChannelSetSync(fChannel, alib::SYNC_SLIDE | alib::SYNC_ONETIME, 0, EndOfFadeSyncProc,
                                           &fCallbackInfo);
  if (fEndOfFadeOutSync == 0)
    throw EBassAudio("BASS_ChannelSetSync: error " + BassErrorText(alib::ErrorGetCode()));
  // The duration is cut to whole milliseconds and never negative: 2.5 s gives 2500, while 0.0004 s
  // and -1 s both give 0.
  alib::ChannelSlideAttribute(fChannel, alib::ATTRIB_VOL, 0.0f, uint32_t(std::max(0.0, std::trunc(iDuration * 1000))));
}

// Returns false when the fade could not be placed, leaving a fade already running and its sync as
// they were; DoFadeOut then falls back to an immediate slide. Failing to set the sync raises
// instead.
bool TBaseBassSource::DoFadeOutAt(uint64_t iPosition, TTimeValue iDuration, alib::Handle iStart) {
  const alib::Handle sync =
      alib::ChannelSetSync(fChannel, alib::SYNC_SLIDE | alib::SYNC_ONETIME, 0, EndOfFadeSyncProc, &fCallbackInfo);
  if (sync == 0) throw EBassAudio("BASS_ChannelSetSync: error " + BassErrorText(alib::ErrorGetCode()));
  const uint32_t ms = uint32_t(std::max(0.0, std::trunc(iDuration * 1000)));
  // With a start: armed on its condition, then the start let go.  Should
  // the mixer pass the start's frame or the fade's position before that,
  // neither happens: the library takes the armed fade back, and the sync
  // goes as well.
  const bool placed =
      iStart ? alib::MixerChannelSlideAttributeAt(fChannel, alib::ATTRIB_VOL, 0.0f, ms, iPosition, iStart) &&
                   alib::MixerChannelRelease(iStart)
             : alib::ChannelSlideAttributeAt(fChannel, alib::ATTRIB_VOL, 0.0f, ms, iPosition);
  if (!placed) {
    alib::ChannelRemoveSync(fChannel, sync);
    return false;
  }
  // A new fade replaces a running one, and with it its end-of-fade sync.
  if (fEndOfFadeOutSync) alib::ChannelRemoveSync(fChannel, fEndOfFadeOutSync);
  // The new sync replaces the old handle after the placing has succeeded, so fEndOfFadeOutSync
  // never names a sync whose fade was refused.
  fEndOfFadeOutSync = sync;
  return true;
}

void TBaseBassSource::EndOfFadeCallback() {
  TUpdateScope<TBaseBassSource> update(*this);
  if (alib::ChannelIsActive(fChannel) == alib::ACTIVE_PLAYING) {
    // Stop comes before the volume is restored; the other way round the item would be heard at
    // full level for a moment after its fade.
    alib::ChannelStop(fChannel);
    alib::ChannelSetAttribute(fChannel, alib::ATTRIB_VOL, DecibelToLinear(fVolume));
  }
  DoEndOfFade();
}

void TBaseBassSource::ApplyVolume(float iValue) {
  alib::ChannelSetAttribute(fChannel, alib::ATTRIB_VOL, DecibelToLinear(iValue));
}

void TBaseBassSource::ApplyAmplification(float iValue) {
  // PrepareChannel does not insist on this effect, so without it an amplification change has no
  // effect.
  if (!fAmplificationFX) return;
  SetVolumeEffect(fAmplificationFX, DecibelToLinear(iValue));
  RefreshChannel();
}

// Posts the reports that HandleMessage held back for the playback placed ahead. The list is
// swapped out first so each report is passed on once, and the deferred call works on its own
// copies of instance and handle instead of reaching into the source.
void TBaseBassSource::HandOnEarlyReports() {
  if (fEarlyReports.empty()) return;
  std::vector<TRef<IBaseMessage>> reports;
  reports.swap(fEarlyReports);
  TRef<IInstanceData> instance(fCallbackInfo.Instance);
  const TMessageHandle handle = fCallbackInfo.MessageHandle;
  // After the update: in their order, behind the Start that made them current.
  CallAfterUpdate([instance, handle, reports = std::move(reports)] {
    TRef<IMessageDispatcher> dispatcher = instance ? instance->GetMessageDispatcher() : TRef<IMessageDispatcher>();
    if (!dispatcher || handle == 0) return;
    for (const TRef<IBaseMessage>& report : reports) dispatcher->PostMessage(handle, report);
  });
}

void TBaseBassSource::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseAudioSource::HandleMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  // A report of the placed playback, come before the Start that numbers it.
  if (PlacedAhead()) {
    // The index is where the generation sits in each report type; -1 marks messages that are never
    // held back.
    const int32_t index = type == "BASS_CUESYNC" ? 1 : (type == "BASS_EOF" || type == "BASS_ENDOFFADE") ? 0 : -1;
    // With generation 7 now, an end report numbered 8 is kept for the coming start, while one
    // numbered 7 goes on to the checks below. The cast makes the number after 4294967295 wrap to
    // 0, as it does in the posted value.
    if (index >= 0 && iMessage->GetDataCount() > index &&
        iMessage->GetData(index).AsInteger() == int64_t(uint32_t(GetGeneration() + 1))) {
      fEarlyReports.push_back(iMessage);
      return;
    }
  }
  if (type == "BASS_EOF") {
    if (IsCurrent(iMessage, 0)) DoEOF();
  } else if (type == "BASS_ENDOFFADE") {
    if (IsCurrent(iMessage, 0)) {
      fEndOfFadeOutSync = 0;  // one-time: gone with its firing
      DoEndOfFade();
    }
  } else if (type == "BASS_CUESYNC") {
    if (!IsCurrent(iMessage, 1)) return;
    // The cue may have been moved or deleted since the sync fired. Its handle is then no longer in
    // the cue data, the lookup gives nothing and the report is dropped.
    if (TRef<IBassCueData> cueData = BassCueData())
      if (TRef<ICueDataItem> item = cueData->FindItem(uint32_t(iMessage->GetData(0).AsInteger())))
        HandleCueDataItem(item);
  }
}

bool TBaseBassSource::GetLevels(TLevelArray& oLevels) {
  float volume;
  {
    // The volume is copied under the lock, and the levels are read after the lock is given back.
    TReadScope<TBaseBassSource> read(*this);
    volume = fVolume;
  }
  return ReadChannelLevels(fChannel, fMixed, volume, oLevels);
}

// ---- TBaseBassCueableSource ----

namespace {
std::atomic<double> gCueModeSnippetLength{0.1};
}  // namespace

double GetCueModeSnippetLength() { return gCueModeSnippetLength.load(); }
void SetCueModeSnippetLength(double iSeconds) { gCueModeSnippetLength.store(iSeconds); }

// Opens the item from a location or from its file data. Creation may leave fChannel at 0 without
// raising; PrepareChannel turns that into an error, so it has to follow.
void TBaseBassCueableSource::OpenFileChannel(const TOpen& iOpen, uint32_t iFlags) {
  if (iOpen.Kind == TOpen::okURL) {
    switch (GetURLKind(iOpen.Location)) {
      case ukLocalFile:
        fChannel = alib::StreamCreateFile(false, iOpen.Location.c_str(), 0, 0, iFlags | alib::UNICODE);
        break;
      case ukRemoteFile:
        fChannel = alib::StreamCreateURL(iOpen.Location, 0, iFlags, nullptr, nullptr);
        // A remote file whose length is unknown is refused. The error code is read before the
        // stream is freed, as freeing it could replace the code.
        if (fChannel && alib::ChannelGetLength(fChannel, alib::POS_BYTE) == alib::NO_POSITION) {
          const int code = alib::ErrorGetCode();
          alib::StreamFree(fChannel);
          fChannel = 0;
          throw EBassAudio("BASS_ChannelGetLength: error " + std::to_string(code));
        }
        break;
      default:
        throw Exception("Invalid file location type");
    }
    return;
  }
  // The library keeps its own buffer of data still arriving when asked to.
  bool buffer = false;
  // Buffering by the library is considered just for data that is not yet complete, and then
  // depends on the manager's option.
  if (iOpen.Data && iOpen.Data->GetDownloadPosition() != iOpen.Data->GetSize())
    buffer = fManager->GetOptions().Contains(boCacheRemoteFiles);
  TRef<IStream> stream(new TFileDataStream(iOpen.Data));
  // The library gets a bare pointer to this stream, so fStream must hold a reference for as long
  // as the channel reads from it.
  fStream = TRef<IInterface>(stream.get());
  fChannel = alib::StreamCreateFileUser(buffer ? alib::STREAMFILE_BUFFER : alib::STREAMFILE_NOBUFFER, iFlags,
                                        &StreamFileProcs, stream.get());
}

double TBaseBassCueableSource::BytesToSeconds(uint64_t iBytes) const {
  return alib::ChannelBytes2Seconds(fChannel, iBytes);
}

uint64_t TBaseBassCueableSource::SecondsToBytes(double iSeconds) const {
  // Negative times are taken as 0; converting them to an unsigned byte position would be
  // meaningless.
  return alib::ChannelSeconds2Bytes(fChannel, std::max(0.0, iSeconds));
}

void TBaseBassCueableSource::PrepareChannel() {
  TBaseBassSource::PrepareChannel();
  // Unlike the fade sync, this one is not one-time, so it stays in place when the channel is
  // played again. It needs the callback info that the base call above has filled.
  fEOFSync = alib::ChannelSetSync(fChannel, alib::SYNC_END, 0, EndSyncProc, &fCallbackInfo);
  if (fEOFSync == 0) throw EBassAudio("BASS_ChannelSetSync: error " + BassErrorText(alib::ErrorGetCode()));
  if (TRef<IBassCueData> cueData = BassCueData()) {
    cueData->SetChannel(fChannel);
    cueData->SetCallbackInfo(&fCallbackInfo);
    cueData->SetExtraFlags(ExtraSyncFlags());
  }
}

TTimeValue TBaseBassCueableSource::DoGetDuration() {
  const uint64_t length = alib::ChannelGetLength(fChannel, alib::POS_BYTE);
  // An unknown length is reported as 0, so callers cannot tell it from an empty channel.
  if (length == alib::NO_POSITION) return 0;
  return BytesToSeconds(length);
}

TTimeValue TBaseBassCueableSource::DoGetPosition() {
  // During the cue loop the real position jumps to and fro within the snippet; reporting the loop
  // start keeps the displayed position still.
  if (fCueMode) return BytesToSeconds(CueModeLoopPosition());
  const uint64_t position = alib::ChannelGetPosition(fChannel, alib::POS_BYTE);
  if (position == alib::NO_POSITION) return 0;
  return BytesToSeconds(position);
}

void TBaseBassCueableSource::DoSetPosition(TTimeValue iValue) {
  // Seeks are ignored while the cue loop runs, since they would move the channel out of its
  // snippet.
  if (fCueMode) return;
  if (alib::ChannelIsActive(fChannel) != alib::ACTIVE_PLAYING) alib::ChannelStop(fChannel);
  alib::ChannelSetPosition(fChannel, SecondsToBytes(iValue), alib::POS_BYTE);
  alib::ChannelUpdate(fChannel, 0);
}

// Makes a changed effect audible on a channel that is not playing. A paused channel may hold audio
// rendered with the old settings, so it is stopped and put back where it was; the position is read
// before the stop for that reason. A playing channel is left alone.
void TBaseBassCueableSource::RefreshChannel() {
  const uint32_t state = alib::ChannelIsActive(fChannel);
  if (state == alib::ACTIVE_PAUSED) {
    const uint64_t position = alib::ChannelGetPosition(fChannel, alib::POS_BYTE);
    alib::ChannelStop(fChannel);
    if (position != alib::NO_POSITION) alib::ChannelSetPosition(fChannel, position, alib::POS_BYTE);
  } else if (state == alib::ACTIVE_STOPPED) {
    alib::ChannelStop(fChannel);
  }
}

void TBaseBassCueableSource::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseBassSource::HandleMessage(iMessage);
  // The sender check limits this to changes of the source's own cue data.
  if (iMessage->GetMessageType() == "LIST_CHANGE" && fCueData && iMessage->GetSender() == fCueData->GetObjectID())
    RefreshChannel();
}

void TBaseBassCueableSource::ItemChanged() {
  if (!fItem) return;
  std::array<double, 13> positions{};
  {
    // The positions are copied in a scope of their own, so the item's read scope has ended before
    // the source's update scope begins and the two are not nested.
    TReadScope<IPlaylistItem> read(*fItem);
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = fItem->GetCuePosition(TCuePositionType(i));
  }
  // The build that prepares the channel (on a prebuffer or build thread)
  // and a change of the item handled on the dispatch thread both come here.
  TUpdateScope<TBaseBassCueableSource> update(*this);
  // Returns before the positions are remembered, so the first call with a channel still sees them
  // as changed and builds the fade.
  if (fChannel == 0) return;
  if (positions[ptCueIn] != fLastCuePositions[ptCueIn] || positions[ptFadeIn] != fLastCuePositions[ptFadeIn]) {
    if (fFadeInEnvelopeFX) alib::ChannelRemoveFX(fChannel, fFadeInEnvelopeFX);
    fFadeInEnvelopeFX = 0;
    const double fadeIn = positions[ptFadeIn];
    if (fadeIn > 0) {
      const double start = std::max(0.0, positions[ptCueIn]);
      if (start < fadeIn) {
        fFadeInEnvelopeFX = alib::ChannelSetFX(fChannel, BASS_FX_BFX_VOLUME_ENV, 0);
        if (fFadeInEnvelopeFX) {
          // With cue-in 2 and fade-in 5 the level is 0 up to 2 s and rises to full at 5 s. If
          // cue-in is at or after fade-in there is nothing to fade, and no envelope is set.
          SetVolumeEnvelopeEffect(fFadeInEnvelopeFX, {{0.0, 0.0f}, {start, 0.0f}, {fadeIn, 1.0f}});
          RefreshChannel();
        }
      }
    }
  }
  fLastCuePositions = positions;
}

void TBaseBassCueableSource::DoSetVolumeEnvelope(const TRef<IEnvelope>& iValue) {
  TTimeValueArray positions;
  TSingleArray values;
  if (iValue) iValue->GetSortedPoints(positions, values);
  // An envelope without points, like no envelope at all, removes the effect.
  if (positions.empty()) {
    if (fVolumeEnvelopeFX) alib::ChannelRemoveFX(fChannel, fVolumeEnvelopeFX);
    fVolumeEnvelopeFX = 0;
    return;
  }
  if (!fVolumeEnvelopeFX) fVolumeEnvelopeFX = alib::ChannelSetFX(fChannel, BASS_FX_BFX_VOLUME_ENV, 0);
  if (!fVolumeEnvelopeFX) return;
  std::vector<TEnvelopeNode> nodes;
  nodes.reserve(positions.size() + 2);
  // The envelope is framed by full level at 0 and at the channel's end. A single point of -20 dB
  // at 3 s in a 10 s item gives 1.0 at 0, 0.1 at 3 and 1.0 at 10.
  nodes.push_back({0.0, 1.0f});
  for (size_t i = 0; i < positions.size() && i < values.size(); ++i)
    nodes.push_back({positions[i], DecibelToLinear(values[i])});
  nodes.push_back({DoGetDuration(), 1.0f});
  SetVolumeEnvelopeEffect(fVolumeEnvelopeFX, nodes);
}

// Loops a short piece by a sync at its end that seeks back to its start. With position 12 and a
// snippet length of 0.1, the sync sits at 12.1 and returns to 12.
void TBaseBassCueableSource::CueModeOn(TTimeValue iPosition) {
  TUpdateScope<TBaseBassCueableSource> update(*this);
  if (fCueModeSync) alib::ChannelRemoveSync(fChannel, fCueModeSync);
  fCueModeSync = 0;
  DoSetPosition(iPosition);
  // Stored before the sync is set, because the sync procedure reads it on the library's side as
  // soon as the snippet ends.
  fCueModePosition.store(int64_t(SecondsToBytes(iPosition)));
  fCueModeSync = alib::ChannelSetSync(fChannel, alib::SYNC_POS | alib::SYNC_MIXTIME,
                                      SecondsToBytes(iPosition + GetCueModeSnippetLength()), CueModeLoopSyncProc, this);
  // If a loop was already running, DoSetPosition above did nothing, so this call is what moves the
  // channel to the new loop start.
  alib::ChannelSetPosition(fChannel, CueModeLoopPosition(), alib::POS_BYTE);
  // The loop plays without counting as a playback: its own generation, so
  // that nothing the library posted before it acts on it.
  NextGeneration();
  // Also copies the new generation into the callback info, so reports from the loop carry it.
  DoStart();
  // Set last: had it been set earlier, DoSetPosition would have refused the seek to the loop
  // start.
  fCueMode = true;
}

// Removes the loop but neither stops nor moves the channel, and lets seeks and real positions
// through again.
void TBaseBassCueableSource::CueModeOff() {
  TUpdateScope<TBaseBassCueableSource> update(*this);
  if (fCueModeSync) alib::ChannelRemoveSync(fChannel, fCueModeSync);
  fCueModeSync = 0;
  fCueMode = false;
}

// ---- TBaseBassStreamDataSource ----

TBaseBassStreamDataSource::TBaseBassStreamDataSource(const TRef<IInstanceData>& iInstance,
                                                     const TRef<IPlaylistItem>& iItem,
                                                     const TRef<IBassStreamData>& iStreamData, TTimeValue iDelay)
    : TBaseBassSource(iInstance, iItem), fStreamData(iStreamData), fDelay(iDelay) {}

TAudioSourceCapabilities TBaseBassStreamDataSource::GetCapabilities() {
  if (fStreamData && fStreamData->HasDynamicTitle()) return {ascDynamicTitle};
  return {};
}

std::string TBaseBassStreamDataSource::DoGetDynamicTitle() {
  return fStreamData ? fStreamData->GetDynamicTitle() : std::string();
}

// The channel starts playing here, silently, and not in DoStart. Start, pause and stop then merely
// change its volume, so the stream keeps running throughout.
void TBaseBassStreamDataSource::PrepareChannel() {
  TBaseBassSource::PrepareChannel();
  if (fMessageQueue && fStreamData) fMessageQueue->BeginObserve(TRef<IObservable>(fStreamData.get()));
  fEOFSync = alib::ChannelSetSync(fChannel, alib::SYNC_END, 0, EndSyncProc, &fCallbackInfo);
  if (fEOFSync == 0) throw EBassAudio("BASS_ChannelSetSync: error " + BassErrorText(alib::ErrorGetCode()));
  // Muted before it plays, so nothing is heard until DoStart raises the volume.
  alib::ChannelSetAttribute(fChannel, alib::ATTRIB_VOL, 0.0f);
  alib::ChannelPlay(fChannel, false);
  if (fDelay > 0) {
    const alib::Handle fx = alib::ChannelSetFX(fChannel, BASS_FX_BFX_ECHO3, 0);
    // A failure here raises, unlike a missing amplification effect: without it the stream would
    // play without its requested delay.
    BassCheck("BASS_ChannelSetFX", fx != 0);
    BassCheck("BASS_FXSetParameters", SetDelayEffect(fx, fDelay));
  }
  alib::ChannelUpdate(fChannel, 0);
}

void TBaseBassStreamDataSource::BeforeDestruction() {
  // Ends what PrepareChannel began, before the base class frees the channel and takes the source
  // down.
  if (fMessageQueue && fStreamData) fMessageQueue->EndObserve(TRef<IObservable>(fStreamData.get()));
  TBaseBassSource::BeforeDestruction();
}

// Does not call the base version, as the channel is already playing. Resetting the timeout gives
// the stream data a fresh period from the moment it is heard.
void TBaseBassStreamDataSource::DoStart() {
  fCallbackInfo.Generation.store(GetGeneration(), std::memory_order_release);
  if (fStreamData) fStreamData->ResetTimeout();
  alib::ChannelSetAttribute(fChannel, alib::ATTRIB_VOL, DecibelToLinear(fVolume));
}

// The stream runs on unheard, so a later start continues with what is arriving then, not at the
// point of the pause.
void TBaseBassStreamDataSource::DoPause() { alib::ChannelSetAttribute(fChannel, alib::ATTRIB_VOL, 0.0f); }

void TBaseBassStreamDataSource::DoStop() { alib::ChannelSetAttribute(fChannel, alib::ATTRIB_VOL, 0.0f); }

void TBaseBassStreamDataSource::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TBaseBassSource::HandleMessage(iMessage);
  // A timeout of this source's own stream data is treated like the end of the stream. It does not
  // come through PostFromLibrary, so there is no generation to check.
  if (iMessage->GetMessageType() == "STREAMDATA_TIMEOUT" && fStreamData &&
      iMessage->GetSender() == fStreamData->GetObjectID())
    DoEOF();
}

// ---- TBaseBassMixer ----

TBaseBassMixer::TBaseBassMixer(const TRef<IInstanceData>& iInstance, uint32_t iChannel)
    : TUpdateObject(iInstance), fChannel(iChannel) {
  alib::ChannelGetInfo(fChannel, &fInfo);
}

}  // namespace tessaron
