/*
 * Plays a list of items as one source. The multiplexer opens one decoding channel per entry of its
 * regions and places them on a mixer stream by their offsets; the source owns that stream and
 * plugs it into a device mixer or lets it play on a card. Every jump rebuilds the placement
 * through ResetAllChannels, with the playback paused first so that running entries are reported as
 * stopped. Syncs post messages to the multiplexer's queue, where they become started and stopped
 * events that the source passes to the logger. Both objects work under one shared lock, so the
 * events run after it is given back.
 */
#include "audio/BassMultiAudio.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "app/FileDataStream.h"
#include "app/VirtualWAVFile.h"
#include "audio/BassMixSource.h"
#include "audiolib/BassUtils.h"
#include "framework/BaseMessage.h"
#include "framework/MessageQueue.h"
#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"
#include "interfaces/Envelope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Logger.h"
#include "model/Envelope.h"
#include "model/MultiPlaylist.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {

namespace {

// The library's threads only post to the multiplexer's own queue.
void PostToMultiplexer(void* iUser, const char* iType, TVariantArray iData) {
  // HandleMessage takes the last data value as the generation and the one at index 0 as the
  // entry's channel, so values added to a message have to keep that order.
  PostFromLibrary(static_cast<PBassCallbackInfo>(iUser), iType, std::move(iData));
}

void MultiplexerEOFSyncProc(alib::Handle, alib::Handle, uint32_t, void* iUser) {
  PostToMultiplexer(iUser, "MULTIPLEXER_EOF", {});
}

void MultiplexerStartSyncProc(alib::Handle, alib::Handle iChannel, uint32_t, void* iUser) {
  TVariantArray data;
  data.push_back(TVariant(uint32_t(iChannel)));
  PostToMultiplexer(iUser, "MULTIPLEXER_STARTSYNC", std::move(data));
}

// The entry's length in the mixer already ends it at its play-until point,
// so the stop sync only reports.
void MultiplexerStopSyncProc(alib::Handle, alib::Handle iChannel, uint32_t, void* iUser) {
  TVariantArray data;
  data.push_back(TVariant(uint32_t(iChannel)));
  PostToMultiplexer(iUser, "MULTIPLEXER_STOPSYNC", std::move(data));
}

// The cue-mode loop of one entry, inside the mixing step: the entry's
// channel goes back to the loop start, which the sync carries as its user
// value (no state is shared with the API side).
void MultiplexerLoopSyncProc(alib::Handle, alib::Handle iChannel, uint32_t, void* iUser) {
  alib::ChannelSetPosition(iChannel, uint64_t(reinterpret_cast<uintptr_t>(iUser)), alib::POS_BYTE);
}

// Used while an error text is being built: a failing summary gives an empty one, so that it does
// not replace the error being reported.
std::string ItemSummary(const TRef<IPlaylistItem>& iItem) {
  try {
    return iItem ? iItem->GetSummary() : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

// ---- TBassStreamMultiplexer ----

TBassStreamMultiplexer::TBassStreamMultiplexer(const TRef<IInstanceData>& iInstance, alib::Handle iChannel,
                                               const TByteSet& iRegions, bool iSplitRegions)
    : TUpdateObject(iInstance), fMixerChannel(iChannel), fRegions(iRegions), fSplitRegions(iSplitRegions) {
  alib::TChannelInfo info;
  if (alib::ChannelGetInfo(fMixerChannel, &info)) fMixerChannelCount = int32_t(info.Chans);
}

TOwned<TBassStreamMultiplexer> TBassStreamMultiplexer::Create(const TRef<IInstanceData>& iInstance,
                                                              alib::Handle iChannel,
                                                              const TRef<IMultiPlaylist>& iItems,
                                                              const TByteSet& iRegions, bool iSplitRegions,
                                                              bool iFailsafe, const TRef<IMutex>& iSharedLock) {
  // The lock comes from the owning source, so its calls into the multiplexer and the events coming
  // back do not take two locks in different orders. If OpenEntries throws, the half-built object
  // is destroyed here.
  TOwned<TBassStreamMultiplexer> multiplexer(
      CreateObjectWithSharedLock<TBassStreamMultiplexer>(iSharedLock, iInstance, iChannel, iRegions, iSplitRegions)
          .detach());
  multiplexer->OpenEntries(iItems, iFailsafe);
  return multiplexer;
}

TBassStreamMultiplexer::~TBassStreamMultiplexer() = default;

void TBassStreamMultiplexer::CreateMessageQueue() {
  fMessageQueue = std::make_unique<TDefaultMessageQueue>(fInstance, GetClassName());
}

void TBassStreamMultiplexer::AfterConstruction() {
  TUpdateObject::AfterConstruction();
  // The syncs get the address of fCallbackInfo as their user value, so it has to be filled before
  // OpenEntries sets the first of them.
  fCallbackInfo.Instance = fInstance.get();
  fCallbackInfo.MessageHandle = GetMessageHandle();
}

// Works in three steps: the entries are read under the list's lock, their files opened without a
// lock, and the result stored in fInfo under the update lock. If any entry cannot be opened, the
// channels opened so far are freed and fInfo stays empty.
void TBassStreamMultiplexer::OpenEntries(const TRef<IMultiPlaylist>& iItems, bool iFailsafe) {
  // A private copy: the caller's list may change while this one plays.
  TRef<IMultiPlaylist> copy = CreateMultiPlaylist(fInstance);
  if (iItems) copy->Assign(TRef<IBaseList>(iItems.get()));
  std::vector<TItemInfo> infos;
  {
    TReadScope read(*copy);
    const int32_t count = copy->GetCount();
    if (count == 0) throw Exception("Playlist must not be empty.");
    for (int32_t i = 0; i < count; ++i) {
      TItemInfo info;
      info.Item = copy->GetItem(i);
      TRef<IMultiPlaylistItemMetadata> metadata = copy->GetMetadata(i);
      info.Offset = metadata ? metadata->GetOffset() : 0;
      const int32_t region = metadata ? metadata->GetRegion() : 0;
      // Clamped, not cut to eight bits: 300 becomes 255 and not 44, and -1 becomes 0.
      info.Region = uint8_t(std::clamp(region, 0, 255));
      infos.push_back(std::move(info));
    }
  }
  // Files are opened without the list's lock.
  try {
    for (TItemInfo& info : infos) {
      if (fRegions.test(info.Region)) {
        OpenChannel(info, iFailsafe);
      } else {
        // An entry of a region not asked for gets no channel, so it is neither mixed nor reported.
        // It stays in fInfo because its start and end still count in the time line.
        info.Duration = info.Item ? info.Item->GetDuration() : 0;
      }
    }
  } catch (...) {
    // These entries are not in fInfo yet, so BeforeDestruction would not free them. OpenChannel
    // has already set the channel of the failing entry to 0.
    for (TItemInfo& info : infos)
      if (info.Channel) alib::StreamFree(info.Channel);
    throw;
  }
  TUpdateScope update(*this);
  fInfo = std::move(infos);
  // The earliest cue-in has to be known before the first reset, which starts the time line there.
  SyncInfo(copy);
  ResetAllChannels(fMinCueIn);
}

// Leaves the entry with a channel, or throws with the channel at 0 and no stream. A silence item,
// and with iFailsafe also a file that cannot be opened, gets a silent channel as long as the item,
// so the rest of the list keeps its timing. An unknown item type throws even with iFailsafe.
void TBassStreamMultiplexer::OpenChannel(TItemInfo& ioInfo, bool iFailsafe) {
  const TRef<IPlaylistItem>& item = ioInfo.Item;
  try {
    if (!item) throw Exception("Invalid item type");
    TRef<IFileData> data;
    uint32_t flags = alib::STREAM_DECODE | alib::SAMPLE_FLOAT;
    if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(item)) {
      if (item->GetOptions().Contains(pioVBR)) flags |= alib::STREAM_PRESCAN;
      std::string openError;
      try {
        // A failure is only noted here, so that a missing file and a file the library refuses both
        // reach the same choice below between an exception and silence.
        data = file->CreateFileData();
      } catch (const std::exception& e) {
        openError = e.what();
      }
      if (data) {
        // The library reads through the raw pointer for as long as the channel exists, so the
        // entry holds the stream and the channel is freed before the stream is let go.
        ioInfo.Stream = TRef<IStream>(new TFileDataStream(data));
        ioInfo.Channel =
            alib::StreamCreateFileUser(alib::STREAMFILE_NOBUFFER, flags, &StreamFileProcs, ioInfo.Stream.get());
        if (!ioInfo.Channel) openError = BassErrorText(alib::ErrorGetCode());
      }
      if (!ioInfo.Channel) {
        ioInfo.Stream = nullptr;
        if (!iFailsafe) throw Exception("BASS_StreamCreateFile: " + openError);
        if (TRef<ILogger> logger = Service<ILogger>())
          logger->SystemLog(lcWarning, "Error opening item \"" + ItemSummary(item) + "\": " + openError +
                                           ". Playing silence instead.");
      }
    } else if (!Supports<ISilencePlaylistItem>(item)) {
      throw Exception("Invalid item type");
    }
    if (!ioInfo.Channel) {
      // Silence of the item's length.
      TRef<IFileData> silence(CreateObject<TSilenceFileData>(fInstance, std::max(0.0, item->GetDuration())).get());
      ioInfo.Stream = TRef<IStream>(new TFileDataStream(silence));
      ioInfo.Channel = alib::StreamCreateFileUser(alib::STREAMFILE_NOBUFFER, alib::STREAM_DECODE | alib::SAMPLE_FLOAT,
                                                  &StreamFileProcs, ioInfo.Stream.get());
      if (!ioInfo.Channel) throw Exception("BASS_StreamCreateFile: " + BassErrorText(alib::ErrorGetCode()));
    }
    // The item gets the length of the opened data, which can differ from the one it came with. An
    // unknown length counts as 0.
    const uint64_t length = alib::ChannelGetLength(ioInfo.Channel, alib::POS_BYTE);
    ioInfo.Duration = length == alib::NO_POSITION ? 0 : alib::ChannelBytes2Seconds(ioInfo.Channel, length);
    item->SetDuration(ioInfo.Duration);
    // The amplification sits on the channel itself and the fades in the mixer envelope, so the two
    // multiply and a new envelope leaves the amplification as it is.
    alib::ChannelSetAttribute(ioInfo.Channel, alib::ATTRIB_VOL, DecibelToLinear(item->GetAmplification()));
    alib::TChannelInfo info;
    alib::ChannelGetInfo(ioInfo.Channel, &info);
    ioInfo.ChannelCount = int32_t(info.Chans);
  } catch (const std::exception& e) {
    if (ioInfo.Channel) alib::StreamFree(ioInfo.Channel);
    ioInfo.Channel = 0;
    ioInfo.Stream = nullptr;
    throw Exception("Cannot handle item \"" + ItemSummary(item) + "\": " + e.what());
  }
}

void TBassStreamMultiplexer::BeforeDestruction() {
  // The end sync and the message handle go first, so that no new message is aimed at this object.
  // StopAll comes before the channels are freed, because the played durations are read from them.
  MarkDeleting();
  if (fCueOutSync) alib::ChannelRemoveSync(fMixerChannel, fCueOutSync);
  fCueOutSync = 0;
  fCallbackInfo.MessageHandle = 0;
  StopAll();
  for (TItemInfo& info : fInfo) {
    // Channel before stream: the channel still reads through the stream until it is freed.
    if (info.Channel) alib::StreamFree(info.Channel);
    info.Channel = 0;
    info.Stream = nullptr;
  }
  TUpdateObject::BeforeDestruction();
}

int32_t TBassStreamMultiplexer::GetItemCount() {
  TReadScope read(*this);
  return int32_t(fInfo.size());
}

// Returns a copy, so the caller can read it without the lock. The channel handle in it still
// belongs to the multiplexer and is not the caller's to free.
TItemInfo TBassStreamMultiplexer::GetItemInfo(int32_t iIndex) {
  TReadScope read(*this);
  if (iIndex < 0 || size_t(iIndex) >= fInfo.size()) throw ERangeError("Item index out of range");
  return fInfo[size_t(iIndex)];
}

// The point on the time line where the last entry ends, not a length: a list heard from 12 to 55
// gives 55, and its length of 43 comes from subtracting GetMinCueIn.
TTimeValue TBassStreamMultiplexer::GetDuration() {
  TReadScope read(*this);
  return fDuration;
}

TTimeValue TBassStreamMultiplexer::GetMinCueIn() {
  TReadScope read(*this);
  return fMinCueIn;
}

TTimeValue TBassStreamMultiplexer::GetStartPosition() {
  TReadScope read(*this);
  return fStartPosTV;
}

uint64_t TBassStreamMultiplexer::GetStartChannelPos() {
  TReadScope read(*this);
  return fStartChannelPos;
}

// Counts in the mixer's format, as delays, lengths and envelope nodes need; positions in an
// entry's file count in the entry's own. At 44100 Hz in float samples, one second is 352800 bytes
// in a stereo mixer but 176400 in a mono entry. Negative times count as 0.
uint64_t TBassStreamMultiplexer::MixerBytes(double iSeconds) const {
  return alib::ChannelSeconds2Bytes(fMixerChannel, std::max(0.0, iSeconds));
}

// Refreshes offsets and cue points of the entries already open. An item no longer in the list
// keeps its last offset, and an item new to the list is not opened. The mix follows only at the
// next ResetAllChannels.
void TBassStreamMultiplexer::SyncInfo(const TRef<IMultiPlaylist>& iPlaylist) {
  TUpdateScope update(*this);
  fMinCueIn = 0;
  fDuration = 0;
  TRef<IMultiPlaylist> copy = CreateMultiPlaylist(fInstance);
  if (iPlaylist) copy->Assign(TRef<IBaseList>(iPlaylist.get()));
  TReadScope read(*copy);
  bool first = true;
  for (TItemInfo& info : fInfo) {
    // An entry without an item can be here when its region was not asked for, since OpenChannel
    // rejects it otherwise.
    if (!info.Item) continue;
    const int32_t index = copy->IndexOf(TRef<IInterface>(info.Item.get()));
    if (index >= 0)
      if (TRef<IMultiPlaylistItemMetadata> metadata = copy->GetMetadata(index)) info.Offset = metadata->GetOffset();
    info.CueIn = info.Item->GetCuePosition(ptCueIn);
    info.FadeOut = info.Item->GetCuePosition(ptFadeOut);
    info.CueOut = info.Item->GetCuePosition(ptCueOut);
    info.PlayUntil = info.Item->GetFadeEnd();
    // With offset 10, cue-in 2 and play-until 30 an entry is heard from 12 to 40; one at offset 35
    // with cue-in 0 and play-until 20 from 35 to 55. Together they give fMinCueIn 12 and fDuration
    // 55. The flag lets the first entry set the minimum, which would otherwise stay at the initial
    // 0.
    const double start = info.Offset + info.CueIn;
    fMinCueIn = first ? start : std::min(fMinCueIn, start);
    first = false;
    // The time-line point where the entry stops being heard.
    fDuration = std::max(fDuration, info.Offset + std::max(info.PlayUntil, info.CueIn));
  }
}

// Takes the whole mix down and builds it again to begin at iNewStartPos, a point on the time line:
// callers holding a source position add GetMinCueIn first. With iLoopLength above 0 it builds the
// cue-mode loop. The Playing marks are not touched, so entries that are playing have to be marked
// stopped before the call, or their next start goes unreported.
void TBassStreamMultiplexer::ResetAllChannels(TTimeValue iNewStartPos, double iLoopLength) {
  TUpdateScope update(*this);
  if (fCueOutSync) alib::ChannelRemoveSync(fMixerChannel, fCueOutSync);
  fCueOutSync = 0;
  // Messages posted for the old placement may still be in the queue. They carry the old
  // generation, and HandleMessage drops them.
  fCallbackInfo.Generation.fetch_add(1, std::memory_order_acq_rel);
  fStartPosTV = iNewStartPos;
  alib::ChannelStop(fMixerChannel);
  for (TItemInfo& info : fInfo)
    if (info.Channel) alib::MixerChannelRemove(info.Channel);
  // Done while no entry is in the mixer: the delays given in ConnectItem count from the moment an
  // entry is added, so they all start from the same mixer position.
  alib::ChannelSetPosition(fMixerChannel, 0, alib::POS_BYTE);
  for (TItemInfo& info : fInfo)
    if (info.Channel) ConnectItem(info, iLoopLength);
  // A loop never ends by itself.
  if (iLoopLength <= 0)
    fCueOutSync = alib::ChannelSetSync(fMixerChannel, alib::SYNC_END, 0, MultiplexerEOFSyncProc, &fCallbackInfo);
  // The byte position that stands for fStartPosTV; the source measures the time played from here.
  const uint64_t position = alib::ChannelGetPosition(fMixerChannel, alib::POS_BYTE);
  fStartChannelPos = position == alib::NO_POSITION ? 0 : position;
  // Forgets the entries that were interrupted by a pause: after a reset the new start syncs report
  // what is heard, not PlaybackStarted.
  fPaused = false;
}

// Places one entry relative to the start point t0, or leaves it out. An entry with offset 10,
// cue-in 2 and play-until 30 is heard from 12 to 40. With t0 at 0 it is added with a delay of 12
// and a length of 28, from file position 2. With t0 at 20 it begins at once from file position 10
// with a length of 20. With t0 at 40 it is over and stays out.
void TBassStreamMultiplexer::ConnectItem(TItemInfo& ioInfo, double iLoopLength) {
  const double t0 = fStartPosTV;
  const alib::Handle channel = ioInfo.Channel;
  // Region placement: the entry's region is its speaker pair when regions
  // are split; otherwise the mixer is the region's own output and every
  // entry takes pair 0 (a mono one on both channels, or on the only
  // channel of a one-channel mixer).
  std::vector<float> matrix;
  const bool useMatrix = SpeakerMatrix(uint32_t(std::max(1, fMixerChannelCount)),
                                       uint32_t(std::max(1, ioInfo.ChannelCount)),
                                       fSplitRegions ? int(ioInfo.Region) : 0, matrix);
  // The flag has to be given when the channel is added; the matrix itself can be set only once the
  // channel is in the mixer, hence the two steps in each case below.
  const uint32_t flags = useMatrix ? alib::MIXER_CHAN_MATRIX : 0;
  // The start and stop syncs were set through the mixer and the loop sync on the channel itself,
  // so each goes by its matching call. This runs before the early returns, so an entry left out
  // keeps no old sync.
  if (ioInfo.StartSync) alib::MixerChannelRemoveSync(channel, ioInfo.StartSync);
  if (ioInfo.StopSync) alib::MixerChannelRemoveSync(channel, ioInfo.StopSync);
  if (ioInfo.LoopSync) alib::ChannelRemoveSync(channel, ioInfo.LoopSync);
  ioInfo.StartSync = ioInfo.StopSync = ioInfo.LoopSync = 0;
  const double start = ioInfo.Offset + ioInfo.CueIn;
  const double heardUntil = ioInfo.Offset + ioInfo.PlayUntil;
  const bool loop = iLoopLength > 0;
  if (loop) {
    // The loop repeats what is heard at t0: only the entries under way
    // there take part, each from its own position at t0, without an end.
    if (start > t0 || heardUntil <= t0) return;
    const double into = t0 - ioInfo.Offset;
    ioInfo.LoopStartPos = alib::ChannelSeconds2Bytes(channel, std::max(0.0, into));
    alib::ChannelSetPosition(channel, ioInfo.LoopStartPos, alib::POS_BYTE);
    // A length of 0 means no limit to the mixer. The loop sync, not a length, decides how far the
    // entry plays.
    if (!alib::MixerStreamAddChannelEx(fMixerChannel, channel, flags, 0, 0))
      throw Exception("BASS_Mixer_StreamAddChannel: " + BassErrorText(alib::ErrorGetCode()));
    if (useMatrix) alib::MixerChannelSetMatrix(channel, matrix.data());
    ApplyItemEnvelope(ioInfo);
    // Envelope nodes are timed from the start of the item's data, while a new envelope begins at
    // its first node. It is moved to the same point as the data, or a start in the middle of the
    // item would play the fade-in.
    if (!alib::MixerChannelSetEnvelopePos(channel, alib::MIXER_ENV_VOL, MixerBytes(into)))
      throw Exception("BASS_Mixer_SetEnvelopePos: " + BassErrorText(alib::ErrorGetCode()));
    // Mix-time, so the jump back happens before the next data is taken and the loop has no gap.
    // For a start 10 seconds into the entry and a loop of 3, the sync sits at 13 and returns to
    // 10.
    ioInfo.LoopSync = alib::ChannelSetSync(
        channel, alib::SYNC_POS | alib::SYNC_MIXTIME,
        ioInfo.LoopStartPos + alib::ChannelSeconds2Bytes(channel, iLoopLength), MultiplexerLoopSyncProc,
        reinterpret_cast<void*>(uintptr_t(ioInfo.LoopStartPos)));
  } else if (start > t0) {
    // Set before the channel is added, so that the first data the mixer takes is already the
    // cue-in point.
    alib::ChannelSetPosition(channel, alib::ChannelSeconds2Bytes(channel, std::max(0.0, ioInfo.CueIn)), alib::POS_BYTE);
    if (!alib::MixerStreamAddChannelEx(fMixerChannel, channel, flags, MixerBytes(start - t0),
                                       MixerBytes(ioInfo.PlayUntil - ioInfo.CueIn)))
      throw Exception("BASS_Mixer_StreamAddChannelEx: " + BassErrorText(alib::ErrorGetCode()));
    if (useMatrix) alib::MixerChannelSetMatrix(channel, matrix.data());
    ApplyItemEnvelope(ioInfo);
    if (!alib::MixerChannelSetEnvelopePos(channel, alib::MIXER_ENV_VOL, MixerBytes(ioInfo.CueIn)))
      throw Exception("BASS_Mixer_SetEnvelopePos: " + BassErrorText(alib::ErrorGetCode()));
  } else if (heardUntil > t0) {
    const double into = t0 - ioInfo.Offset;
    alib::ChannelSetPosition(channel, alib::ChannelSeconds2Bytes(channel, std::max(0.0, into)), alib::POS_BYTE);
    if (!alib::MixerStreamAddChannelEx(fMixerChannel, channel, flags, 0, MixerBytes(ioInfo.PlayUntil - into)))
      throw Exception("BASS_Mixer_StreamAddChannel: " + BassErrorText(alib::ErrorGetCode()));
    if (useMatrix) alib::MixerChannelSetMatrix(channel, matrix.data());
    ApplyItemEnvelope(ioInfo);
    if (!alib::MixerChannelSetEnvelopePos(channel, alib::MIXER_ENV_VOL, MixerBytes(into)))
      throw Exception("BASS_Mixer_SetEnvelopePos: " + BassErrorText(alib::ErrorGetCode()));
  } else {
    return;  // over before the new start
  }
  // A loop gets no start or stop sync, so its entries are never marked as playing and do not reach
  // the log.
  if (!loop) SetItemSyncs(ioInfo);
}

// Sets the syncs that report the entry as heard and as over. It needs the channel already in the
// mixer and standing at its first frame, because the start sync is put on the current position.
void TBassStreamMultiplexer::SetItemSyncs(TItemInfo& ioInfo) {
  const alib::Handle channel = ioInfo.Channel;
  const uint64_t here = alib::ChannelGetPosition(channel, alib::POS_BYTE);
  ioInfo.StartSyncPos = here == alib::NO_POSITION ? 0 : here;
  ioInfo.StartSync =
      alib::MixerChannelSetSync(channel, alib::SYNC_POS, ioInfo.StartSyncPos, MultiplexerStartSyncProc, &fCallbackInfo);
  // A position sync fires when the block that starts at its frame is
  // taken, and the mixer takes nothing after the play-until point: the stop
  // sync sits on the last frame that is heard.
  alib::TChannelInfo info;
  alib::ChannelGetInfo(channel, &info);
  // Four bytes a sample, because OpenChannel opens every entry with float samples.
  const uint64_t bytesPerFrame = uint64_t(std::max<uint32_t>(1, info.Chans)) * 4;
  uint64_t until = alib::ChannelSeconds2Bytes(channel, std::max(0.0, ioInfo.PlayUntil));
  const uint64_t from = here == alib::NO_POSITION ? 0 : here;
  // The true end is kept for the reported duration, while the sync sits one frame earlier. For a
  // stereo entry ending at byte 352800 the sync is at 352792 and the stop is still reported at
  // 352800. When less than one frame is left to play, the sync stays on the end itself.
  ioInfo.StopSyncPos = until;
  if (until >= from + bytesPerFrame) until -= bytesPerFrame;
  ioInfo.StopSync =
      alib::MixerChannelSetSync(channel, alib::SYNC_POS, until, MultiplexerStopSyncProc, &fCallbackInfo);
}

// Merges the item's own volume envelope with a ramp for the fade-in and one for the fade-out, in
// decibels and seconds of the item's time, and then converts the points to linear nodes in mixer
// bytes. The item's lock is held only while its values are read, not during the library call.
void TBassStreamMultiplexer::ApplyItemEnvelope(TItemInfo& ioInfo) {
  const TRef<IPlaylistItem>& item = ioInfo.Item;
  TTimeValueArray positions;
  TSingleArray values;
  double duration = 0;
  {
    TReadScope read(*item);
    duration = item->GetDuration();
    TRef<IEnvelope> envelope = CreateObject<TEnvelope>(fInstance);
    if (TRef<IEnvelope> own = item->GetVolumeEnvelope()) envelope->Assign(TRef<IBaseList>(own.get()));
    const double fadeIn = item->GetCuePosition(ptFadeIn);
    // With cue-in 2 and fade-in 5 the ramp is silent up to 2 and reaches full volume at 5. Without
    // a fade-in point after the cue-in the entry starts at its envelope's level.
    if (ioInfo.CueIn < fadeIn) {
      TRef<IEnvelope> ramp = CreateObject<TEnvelope>(fInstance);
      ramp->AddPoint(0, -999, "");
      ramp->AddPoint(ioInfo.CueIn, -999, "");
      ramp->AddPoint(fadeIn, 0, "");
      envelope = envelope->Merge(ramp, duration);
    }
    const double fadeOut = item->GetCuePosition(ptFadeOut);
    // A fade-out point of 0 counts as no fade. Otherwise the ramp falls to silence at the fade
    // end, which is also the play-until point, and stays silent to the end of the item.
    if (fadeOut > 0) {
      TRef<IEnvelope> ramp = CreateObject<TEnvelope>(fInstance);
      ramp->AddPoint(fadeOut, 0, "");
      ramp->AddPoint(item->GetFadeEnd(), -999, "");
      ramp->AddPoint(duration, -999, "");
      envelope = envelope->Merge(ramp, duration);
    }
    if (envelope) envelope->GetSortedPoints(positions, values);
  }
  if (positions.empty()) {
    // No points at all: the envelope is cleared, so none from an earlier setting stays in effect.
    alib::MixerChannelSetEnvelope(ioInfo.Channel, alib::MIXER_ENV_VOL, nullptr, 0);
    return;
  }
  std::vector<alib::TMixerNode> nodes;
  // Two more than the points, for the nodes added at 0 and at the item's duration where the points
  // do not reach that far.
  nodes.reserve(positions.size() + 2);
  if (positions.front() > 0) nodes.push_back({0, 1.0f});
  for (size_t i = 0; i < positions.size() && i < values.size(); ++i)
    nodes.push_back({MixerBytes(positions[i]), DecibelToLinear(values[i])});
  if (positions.back() < duration) nodes.push_back({MixerBytes(duration), 1.0f});
  if (!alib::MixerChannelSetEnvelope(ioInfo.Channel, alib::MIXER_ENV_VOL, nodes.data(), uint32_t(nodes.size())))
    throw Exception("BASS_Mixer_ChannelSetEnvelope: " + BassErrorText(alib::ErrorGetCode()));
}

// Does nothing for an entry already marked, so a start sync and a resumed playback cannot report
// it twice. Each stretch that is heard gets a new identifier, which the matching stop event
// carries too. NO_POSITION means that the start is read from the channel.
void TBassStreamMultiplexer::MarkItemStarted(TItemInfo& ioInfo, uint64_t iPosition) {
  if (ioInfo.Playing) return;
  ioInfo.Playing = true;
  ioInfo.PlaybackGUID = NewGUIDText();
  const uint64_t position =
      iPosition != alib::NO_POSITION ? iPosition : alib::MixerChannelGetPosition(ioInfo.Channel, alib::POS_BYTE);
  ioInfo.PlaybackStartPos = position == alib::NO_POSITION ? 0 : position;
  if (!fOnItemStarted) return;
  TRef<IPlaylistItem> item = ioInfo.Item;
  const uint8_t region = ioInfo.Region;
  const std::string id = ioInfo.PlaybackGUID;
  // Holds copies of the values: when the event runs later, the entry may already be stopped or
  // have a new identifier.
  auto event = [this, item, region, id] {
    if (fOnItemStarted) fOnItemStarted(item, region, id);
  };
  if (DeferEvents())
    fPendingEvents.push_back(event);
  else
    event();
}

// Ends the stretch begun by MarkItemStarted and reports its length. An entry started at 2 and
// paused at 10 gives 8 seconds; resumed and played to 30 it gives another 20 under a new
// identifier. A position at or before the start gives 0.
void TBassStreamMultiplexer::MarkItemStopped(TItemInfo& ioInfo, uint64_t iPosition) {
  if (!ioInfo.Playing) return;
  ioInfo.Playing = false;
  if (!fOnItemStopped) return;
  uint64_t position = iPosition;
  if (position == alib::NO_POSITION && ioInfo.Channel)
    position = alib::MixerChannelGetPosition(ioInfo.Channel, alib::POS_BYTE);
  double duration = 0;
  if (position != alib::NO_POSITION && position > ioInfo.PlaybackStartPos)
    duration = alib::ChannelBytes2Seconds(ioInfo.Channel, position - ioInfo.PlaybackStartPos);
  TRef<IPlaylistItem> item = ioInfo.Item;
  const uint8_t region = ioInfo.Region;
  const std::string id = ioInfo.PlaybackGUID;
  auto event = [this, item, region, id, duration] {
    if (fOnItemStopped) fOnItemStopped(item, region, id, duration);
  };
  if (DeferEvents())
    fPendingEvents.push_back(event);
  else
    event();
}

// After a pause the start syncs of entries under way do not fire again, as their positions have
// passed, so those entries are marked here from the position they stand at.
void TBassStreamMultiplexer::PlaybackStarted() {
  TUpdateScope update(*this);
  if (fPaused)
    for (TItemInfo& info : fInfo)
      if (info.PlayingWhenPaused) MarkItemStarted(info);
  fPaused = false;
}

void TBassStreamMultiplexer::PlaybackPaused() {
  TUpdateScope update(*this);
  for (TItemInfo& info : fInfo) {
    // Noted before MarkItemStopped clears Playing, so that PlaybackStarted can tell which entries
    // to take up again.
    info.PlayingWhenPaused = info.Playing;
    MarkItemStopped(info);
  }
  fPaused = true;
}

void TBassStreamMultiplexer::StopAll() {
  TUpdateScope update(*this);
  for (TItemInfo& info : fInfo) MarkItemStopped(info);
}

void TBassStreamMultiplexer::HandleMessage(const TRef<IBaseMessage>& iMessage) {
  TUpdateObject::HandleMessage(iMessage);
  // Only messages without a sender whose last value is the current generation are handled; the
  // rest belong to others or to a placement that has since been rebuilt.
  if (iMessage->GetSender() != 0) return;
  const int32_t count = iMessage->GetDataCount();
  if (count < 1 || iMessage->GetData(count - 1).AsInteger() !=
                       int64_t(fCallbackInfo.Generation.load(std::memory_order_acquire)))
    return;
  const std::string& type = iMessage->GetMessageType();
  if (type == "MULTIPLEXER_EOF") {
    // Set before the observers are told, so that one that asks for the state in its callback
    // already finds the end.
    fEnded.store(true, std::memory_order_release);
    NotifyObservers("STREAMMULTIPLEXER_EOF");
    return;
  }
  const bool start = type == "MULTIPLEXER_STARTSYNC";
  if (!start && type != "MULTIPLEXER_STOPSYNC") return;
  if (count < 2) return;
  // A start heard just before a pause counts again only when playback goes on.
  if (start && fPaused) return;
  const alib::Handle channel = alib::Handle(iMessage->GetData(0).AsInteger());
  for (TItemInfo& info : fInfo) {
    // Entries without a channel hold 0, so a handle of 0 would match the first of them.
    if (info.Channel != channel || channel == 0) continue;
    // Reported where the syncs sit, however late the message comes.
    if (start)
      MarkItemStarted(info, info.StartSyncPos);
    else
      MarkItemStopped(info, info.StopSyncPos);
    break;
  }
}

void TBassStreamMultiplexer::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  // The events call the owner, which may call the logger: they run after
  // the update has given the shared lock back.
  {
    TUpdateScope update(*this);
    fDeferringThread = std::this_thread::get_id();
  }
  try {
    TUpdateObject::ProcessMessage(iMessage);
  } catch (...) {
    // Also on this path the collected events are run and the deferral ended; otherwise they would
    // wait in fPendingEvents for the next message.
    FireEvents();
    throw;
  }
  FireEvents();
}

// Takes the collected events out under the lock and runs them without it. Each has its own handler
// for exceptions, so one that fails does not keep the next from running.
void TBassStreamMultiplexer::FireEvents() {
  std::vector<std::function<void()>> events;
  {
    TUpdateScope update(*this);
    fDeferringThread = std::thread::id();
    events.swap(fPendingEvents);
  }
  for (auto& event : events) {
    try {
      event();
    } catch (const std::exception&) {
      // A failing logger must not stop the playback.
    }
  }
}

// ---- TBassMultiAudioSource ----

namespace {

TRef<IPlaylistItem> ItemOrSilence(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem) {
  if (iItem) return iItem;
  return TRef<IPlaylistItem>(CreateSilencePlaylistItem(iInstance).get());
}

}  // namespace

// The stream only decodes, at the device mixer's rate. With split regions it has as many channels
// as that mixer, so that each region reaches its own speaker pair; otherwise it is stereo and is
// put on its pair when plugged in. A failed creation leaves fChannel at 0, which Build reports.
TBassMultiAudioSource::TBassMultiAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                             const TRef<IBassMixer>& iMixer, int iSpeakers, uint32_t iFlags,
                                             bool iSplitRegions)
    : TBaseBassCueableSource(iInstance, ItemOrSilence(iInstance, iItem)),
      fMixer(iMixer),
      fSpeakers(iSpeakers) {
  fMixed = true;
  const uint32_t rate = fMixer ? uint32_t(fMixer->GetSamplerate()) : 44100;
  const uint32_t chans = (iSplitRegions && fMixer) ? uint32_t(fMixer->GetChannelCount()) : 2;
  fChannel = alib::MixerStreamCreate(rate, chans,
                                     (iFlags & alib::SAMPLE_FLOAT) | alib::STREAM_DECODE | alib::MIXER_END);
}

TBassMultiAudioSource::TBassMultiAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                             const TNativeOutput& iOutput, int iSpeakers, uint32_t iFlags)
    : TBaseBassCueableSource(iInstance, ItemOrSilence(iInstance, iItem)), fSpeakers(iSpeakers) {
  fDeviceLocker = iOutput.DeviceLocker;
  // The library creates a stream on the device currently set for the calling thread, so this has
  // to come first. fMixer stays empty here, and the other methods tell by that that the stream
  // plays on a card by itself.
  if (!alib::SetDevice(iOutput.Device))
    throw EBassAudio("BASS_SetDevice: error " + std::to_string(alib::ErrorGetCode()) + " (device " +
                     std::to_string(iOutput.Device) + ")");
  // The file options of the flags mean nothing to a mixer.
  const uint32_t flags = (iFlags & ~(alib::STREAM_DECODE | alib::STREAM_PRESCAN | alib::ASYNCFILE)) |
                         alib::MIXER_END | SpeakerIndexToBassFlags(iSpeakers);
  fChannel = alib::MixerStreamCreate(iOutput.SampleRate, 2, flags);
}

TBassMultiAudioSource::~TBassMultiAudioSource() = default;

TRef<TBassMultiAudioSource> TBassMultiAudioSource::CreateNative(
    const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, const TRef<IMultiPlaylist>& iItems,
    const TByteSet& iRegions, const TNativeOutput& iOutput, int iSpeakers, uint32_t iFlags, bool iFailsafe) {
  TRef<TBassMultiAudioSource> source =
      CreateObject<TBassMultiAudioSource>(iInstance, iItem, iOutput, iSpeakers, iFlags);
  // Regions are not split on a card: the stream is stereo, every entry takes its first pair, and
  // the flags given at its creation choose the speakers.
  source->Build(iItems, iRegions, false, iFailsafe);
  return source;
}

TRef<TBassMultiAudioSource> TBassMultiAudioSource::CreateWithMixer(
    const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, const TRef<IMultiPlaylist>& iItems,
    const TByteSet& iRegions, const TRef<IBassMixer>& iMixer, int iSpeakers, uint32_t iFlags, bool iSplitRegions,
    bool iFailsafe) {
  TRef<TBassMultiAudioSource> source =
      CreateObject<TBassMultiAudioSource>(iInstance, iItem, iMixer, iSpeakers, iFlags, iSplitRegions);
  source->Build(iItems, iRegions, iSplitRegions, iFailsafe);
  return source;
}

// Completes the object after construction and has to run once before use. An exception here leaves
// the caller without a source.
void TBassMultiAudioSource::Build(const TRef<IMultiPlaylist>& iItems, const TByteSet& iRegions, bool iSplitRegions,
                                  bool iFailsafe) {
  // Checked before any other library call, since the error code is that of the last one.
  if (fChannel == 0) throw Exception("BASS_Mixer_StreamCreate: " + BassErrorText(alib::ErrorGetCode()));
  fMultiplexer = TBassStreamMultiplexer::Create(fInstance, fChannel, iItems, iRegions, iSplitRegions, iFailsafe,
                                                GetLock());
  // The handlers hold a plain pointer to the source. That holds because the source owns the
  // multiplexer and destroys it in its own BeforeDestruction.
  fMultiplexer->SetOnItemStarted([this](const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const std::string& iID) {
    HandleItemStarted(iItem, iRegion, iID);
  });
  fMultiplexer->SetOnItemStopped(
      [this](const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const std::string& iID, double iDuration) {
        HandleItemStopped(iItem, iRegion, iID, iDuration);
      });
  if (TRef<IBassCueData> cueData = BassCueData()) cueData->SetStartPos(0);
  PrepareChannel();
  // The matrix is for the way into the device mixer; on a card the speaker flags of the stream
  // have done this already.
  fUseMatrix = fMixer && BuildSpeakerMatrix(fMixer->GetChannel(), fChannel, fSpeakers, fMatrix);
}

void TBassMultiAudioSource::BeforeDestruction() {
  // Every entry still playing is logged as stopped while the source can
  // still take the calls; then the channels go.
  if (fMultiplexer) fMultiplexer->StopAll();
  MarkDeleting();
  // Out of the device mixer before the entries are freed, so that nothing pulls data from them any
  // more. The multiplexer goes before the base's clean-up, because it removes its end sync from
  // fChannel.
  if (fPluggedIn && fChannel && fMixer) alib::MixerChannelRemove(fChannel);
  fPluggedIn = false;
  fMultiplexer.reset();
  TBaseBassCueableSource::BeforeDestruction();
}

bool TBassMultiAudioSource::GetIsPlaying() {
  TReadScope read(*this);
  // The cue-mode loop sounds without counting as a playback.
  return fCueMode ? fIsPlaying : fPluggedIn;
}

void TBassMultiAudioSource::CueModeOn(TTimeValue iPosition) {
  TUpdateScope update(*this);
  if (!fMultiplexer) return;
  // Pausing first reports the running entries as stopped at the position where they were heard,
  // before the reset moves their channels.
  if (fPluggedIn) DoPause();
  fLastStartedItem = nullptr;
  StartCueLoop(std::max(0.0, iPosition));
  // Not a logged playback: a generation of its own.
  NextGeneration();
  DoStart();
  fCueMode = true;
}

// Takes a source position: with the earliest cue-in at 12, position 8 loops from 20 on the time
// line. fCueLoopStart keeps the source position, which is what DoGetPosition returns during the
// loop and where CueModeOff goes on.
void TBassMultiAudioSource::StartCueLoop(TTimeValue iPosition) {
  fCueLoopStart = iPosition;
  fMultiplexer->ResetAllChannels(fMultiplexer->GetMinCueIn() + iPosition, GetCueModeSnippetLength());
  if (TRef<IBassCueData> cueData = BassCueData()) cueData->SetStartPos(iPosition);
}

void TBassMultiAudioSource::CueModeOff() {
  TUpdateScope update(*this);
  if (!fCueMode) return;
  fCueMode = false;
  // The time line plays on from the loop start; what the cue mode started
  // it also ends, unless a playback took over.
  const bool resume = fPluggedIn && fIsPlaying;
  // Unplug is enough, without marking entries as paused: the loop sets no start syncs, so none of
  // them is marked as playing.
  Unplug();
  if (fMultiplexer) fMultiplexer->ResetAllChannels(fMultiplexer->GetMinCueIn() + fCueLoopStart);
  if (TRef<IBassCueData> cueData = BassCueData()) cueData->SetStartPos(fCueLoopStart);
  if (resume) DoStart();
}

void TBassMultiAudioSource::PlugIn() {
  // A second call changes nothing, so DoStart may come while the stream is already playing.
  if (fPluggedIn) return;
  if (!fMixer) {
    // On a card the mixer stream plays by itself.
    alib::ChannelPlay(fChannel, false);
    fPluggedIn = true;
    return;
  }
  PlugChannel(fMixer->GetChannel(), fChannel, fUseMatrix, fMatrix);
  fPluggedIn = true;
}

// The stream keeps its position in both cases, so the next PlugIn goes on where this one left off.
void TBassMultiAudioSource::Unplug() {
  if (!fPluggedIn) return;
  if (fMixer)
    alib::MixerChannelRemove(fChannel);
  else
    alib::ChannelPause(fChannel);
  fPluggedIn = false;
}

void TBassMultiAudioSource::DoStart() {
  // Stored before the stream plays, so that callbacks of this playback carry its generation and
  // not that of the one before.
  fCallbackInfo.Generation.store(GetGeneration(), std::memory_order_release);
  // A completed fade-out left the volume at silence: every start plays at
  // the source's volume.
  alib::ChannelSetAttribute(fChannel, alib::ATTRIB_VOL, DecibelToLinear(fVolume));
  // Entries are marked while the stream still stands, so a resumed one counts from the position
  // where it was paused.
  if (fMultiplexer) fMultiplexer->PlaybackStarted();
  PlugIn();
}

void TBassMultiAudioSource::DoPause() {
  // Reported before the stream is unplugged, so that the durations are read from the entries where
  // the sound ends.
  if (fMultiplexer) fMultiplexer->PlaybackPaused();
  Unplug();
}

void TBassMultiAudioSource::DoStop() {
  DoPause();
  CancelFade();
  if (fMultiplexer) fMultiplexer->ResetAllChannels(fMultiplexer->GetMinCueIn());
  if (TRef<IBassCueData> cueData = BassCueData()) cueData->SetStartPos(0);
  fLastStartedItem = nullptr;
  // A stop ends the loop too: the source stands at 0.
  fCueLoopStart = 0;
}

void TBassMultiAudioSource::EndOfFadeCallback() {
  TUpdateScope update(*this);
  // Paused before the volume goes back up; the other way round the end of the fade would be
  // followed by a moment at full volume.
  DoPause();
  alib::ChannelSetAttribute(fChannel, alib::ATTRIB_VOL, DecibelToLinear(fVolume));
  DoEndOfFade();
}

// A jump is a pause, a rebuild and a start. Entries playing before it are reported as stopped, and
// the one under way at the new position is reported as a new start by its sync.
void TBassMultiAudioSource::DoSetPosition(TTimeValue iValue) {
  if (!fMultiplexer) return;
  const bool playing = fPluggedIn;
  if (playing) DoPause();
  fLastStartedItem = nullptr;
  if (fCueMode) {
    // In cue mode a new position moves the loop.
    StartCueLoop(std::max(0.0, iValue));
    if (playing) DoStart();
    return;
  }
  fMultiplexer->ResetAllChannels(fMultiplexer->GetMinCueIn() + std::max(0.0, iValue));
  if (TRef<IBassCueData> cueData = BassCueData()) cueData->SetStartPos(std::max(0.0, iValue));
  if (playing) DoStart();
}

// Counted from the earliest cue-in. With that at 12 and a start at 20 on the time line, the
// position is 8 at first and 13 after five seconds of play.
TTimeValue TBassMultiAudioSource::DoGetPosition() {
  if (!fMultiplexer) return 0;
  if (fCueMode) return fCueLoopStart;
  // Plugged into a device mixer, the position comes from that mixer, which takes account of what
  // is buffered but not yet heard; the decoding position would run ahead.
  const uint64_t position = (fPluggedIn && fMixer) ? alib::MixerChannelGetPosition(fChannel, alib::POS_BYTE)
                                       : alib::ChannelGetPosition(fChannel, alib::POS_BYTE);
  const uint64_t start = fMultiplexer->GetStartChannelPos();
  const double played =
      (position == alib::NO_POSITION || position < start) ? 0.0 : alib::ChannelBytes2Seconds(fChannel, position - start);
  return played + (fMultiplexer->GetStartPosition() - fMultiplexer->GetMinCueIn());
}

// From the earliest cue-in to the latest end, the span positions count in.
TTimeValue TBassMultiAudioSource::DoGetDuration() {
  return fMultiplexer ? std::max(0.0, fMultiplexer->GetDuration() - fMultiplexer->GetMinCueIn()) : 0;
}

void TBassMultiAudioSource::DoReset(bool) { DoSetPosition(0); }

// The title is empty after a stop, a jump or the start of the cue mode, until the next entry is
// reported as started.
std::string TBassMultiAudioSource::DoGetDynamicTitle() {
  return fLastStartedItem ? fLastStartedItem->GetTitle() : std::string();
}

// The option on either the entry or the item that stands for the whole list is enough to keep an
// entry out of the log.
bool TBassMultiAudioSource::LogsItem(const TRef<IPlaylistItem>& iItem) {
  if (!GetOptions().Contains(asoLogging)) return false;
  if (iItem && iItem->GetOptions().Contains(pioNoLogging)) return false;
  if (fItem && fItem->GetOptions().Contains(pioNoLogging)) return false;
  return true;
}

void TBassMultiAudioSource::HandleItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion,
                                              const std::string& iUniqueID) {
  TUpdateScope update(*this);
  // Remembered even without logging, because the dynamic title depends on it.
  fLastStartedItem = iItem;
  if (!GetOptions().Contains(asoLogging)) return;
  TRef<IInstanceData> instance = fInstance;
  TRef<IPlaylistItem> own = fItem;
  // The call runs after the lock is given back and holds copies instead of the source, so it does
  // not depend on the source still existing. The items' options are read then, too.
  CallAfterUpdate([instance, iItem, own, iRegion, iUniqueID] {
    if (iItem && iItem->GetOptions().Contains(pioNoLogging)) return;
    if (own && own->GetOptions().Contains(pioNoLogging)) return;
    if (TRef<ILogger> logger = ServiceOf<ILogger>(instance)) logger->StartLog(iItem, iRegion, iUniqueID);
  });
}

void TBassMultiAudioSource::HandleItemStopped(const TRef<IPlaylistItem>& iItem, uint8_t iRegion,
                                              const std::string& iUniqueID, double iDuration) {
  TUpdateScope update(*this);
  if (!GetOptions().Contains(asoLogging)) return;
  TRef<IInstanceData> instance = fInstance;
  TRef<IPlaylistItem> own = fItem;
  // Holds copies for the same reason as the start. It matters most here, since BeforeDestruction
  // reports the last stops while the source is going away.
  CallAfterUpdate([instance, iItem, own, iRegion, iUniqueID, iDuration] {
    if (iItem && iItem->GetOptions().Contains(pioNoLogging)) return;
    if (own && own->GetOptions().Contains(pioNoLogging)) return;
    if (TRef<ILogger> logger = ServiceOf<ILogger>(instance)) logger->StopLog(iItem, iRegion, iDuration, iUniqueID);
  });
}

TTimeValue TBassMultiAudioSource::GetMinCueIn() {
  TReadScope read(*this);
  return fMultiplexer ? fMultiplexer->GetMinCueIn() : 0;
}

// The offset as it stands in the list, not counted from the earliest cue-in. A wrong index raises
// ERangeError.
TTimeValue TBassMultiAudioSource::GetItemOffset(int32_t iIndex) {
  TReadScope read(*this);
  if (!fMultiplexer) return 0;
  return fMultiplexer->GetItemInfo(iIndex).Offset;
}

// The mix points are the entries' starts on the time line; they are
// compared with, and returned as, source positions (counted from the
// earliest cue-in), so lists that do not start at 0 find the same points.
TTimeValue TBassMultiAudioSource::FindPreviousOffset(TTimeValue, TTimeValue iBefore) {
  TUpdateScope update(*this);
  if (!fMultiplexer) return 0;
  const double p = DoGetPosition();
  const double minCueIn = fMultiplexer->GetMinCueIn();
  double best = 0;
  const int32_t count = fMultiplexer->GetItemCount();
  for (int32_t i = 0; i < count; ++i) {
    const TItemInfo info = fMultiplexer->GetItemInfo(i);
    const double s = info.Offset + info.CueIn - minCueIn;
    if (s > 0 && s < p && s > best) best = s;
  }
  return std::max(0.0, best - iBefore);
}

// The counterpart of FindPreviousOffset, also from the current position. With starts at 0, 60 and
// 120 in a list of 180, position 100 finds 120 and with iBefore 5 returns 115. After the last
// start it finds the end, here 180.
TTimeValue TBassMultiAudioSource::FindNextOffset(TTimeValue, TTimeValue iBefore) {
  TUpdateScope update(*this);
  if (!fMultiplexer) return 0;
  const double p = DoGetPosition();
  const double minCueIn = fMultiplexer->GetMinCueIn();
  const double duration = fMultiplexer->GetDuration() - minCueIn;
  double best = duration;
  const int32_t count = fMultiplexer->GetItemCount();
  for (int32_t i = 0; i < count; ++i) {
    const TItemInfo info = fMultiplexer->GetItemInfo(i);
    const double s = info.Offset + info.CueIn - minCueIn;
    if (s > p && s < duration && s < best) best = s;
  }
  return std::max(0.0, best - iBefore);
}

void TBassMultiAudioSource::SyncPlaylist(const TRef<IMultiPlaylist>& iPlaylist) {
  TUpdateScope update(*this);
  if (!fMultiplexer) return;
  // Read before the entries change, because the earliest cue-in may move. The source position is
  // what is kept: at position 8, a cue-in going from 12 to 10 moves the start on the time line
  // from 20 to 18.
  const double p = DoGetPosition();
  const bool playing = fPluggedIn;
  if (playing) DoPause();
  fMultiplexer->SyncInfo(iPlaylist);
  fMultiplexer->ResetAllChannels(fMultiplexer->GetMinCueIn() + p);
  if (TRef<IBassCueData> cueData = BassCueData()) cueData->SetStartPos(p);
  if (playing) DoStart();
}

}  // namespace tessaron
