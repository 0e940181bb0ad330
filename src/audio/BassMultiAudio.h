// Several items on one time line played as one stream.
//
// - TBassStreamMultiplexer puts the entries of a multi playlist into one
//   mixer stream of the audio library: one decoding channel per entry,
//   delayed to its place on the time line, cut at its play-until point,
//   shaped by its fades and volume envelope, and placed on its region's
//   speaker pair.  The mixer stream is given by the owner (a multi-item
//   source, or the mixdown's decoding mixer), which also owns the
//   multiplexer: it is not reference counted.  It shares its owner's lock.
//   The library's syncs only post to the multiplexer's own queue; the
//   dispatch thread handles them inside its update and reports item starts
//   and stops through the two events after the lock is given back.
// - TBassMultiAudioSource is the audio source of a container: on a mixer
//   device the mixer stream is one decoding channel plugged into the
//   device's mixer; on a sound card in direct mode it plays as a stream of
//   its own.  Positions count on the combined time line from the
//   earliest cue-in; a seek rebuilds the time line; every inner item is
//   logged as it starts and stops.
//
// Threads: the multiplexer's and the source's operations run on any thread
// under the shared lock; sync procedures run on the library's threads and
// only post.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/BassSource.h"
#include "framework/InstanceObject.h"
#include "interfaces/MultiPlaylist.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/FileData.h"

namespace tessaron {

struct TItemInfo {
  TRef<IPlaylistItem> Item;
  TTimeValue Offset = 0;
  TTimeValue Duration = 0;
  TTimeValue CueIn = 0;
  TTimeValue FadeIn = 0;
  TTimeValue FadeOut = 0;
  TTimeValue CueOut = 0;
  TTimeValue PlayUntil = 0;
  TRef<IStream> Stream;
  alib::Handle Channel = 0;  // 0 when the entry's region is not played
  uint8_t Region = 0;
  int32_t ChannelCount = 0;
  alib::Handle StartSync = 0;
  alib::Handle StopSync = 0;
  bool Playing = false;
  bool PlayingWhenPaused = false;
  std::string PlaybackGUID;
  uint64_t PlaybackStartPos = 0;
  // Where the start and stop syncs sit (bytes of the item's channel).
  uint64_t StartSyncPos = 0;
  uint64_t StopSyncPos = 0;
  // The cue-mode loop: the sync that moves the channel back, and where to.
  alib::Handle LoopSync = 0;
  uint64_t LoopStartPos = 0;
};

using TItemStartedEvent =
    std::function<void(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const std::string& iUniqueID)>;
using TItemStoppedEvent = std::function<void(const TRef<IPlaylistItem>& iItem, uint8_t iRegion,
                                             const std::string& iUniqueID, double iDuration)>;

class TBassStreamMultiplexer : public TUpdateObject {
 public:
  static constexpr bool IsRefCounted() { return false; }

  // Opens a channel for every entry of iItems whose region is in iRegions
  // and builds the time line from the earliest cue-in.  Raises "Playlist
  // must not be empty." and, for an entry that cannot be opened, "Cannot
  // handle item "%s": %s" (with iFailsafe a file that does not open plays
  // silence of its length instead, with a warning in the system log).
  // Made through Create, on the owner's lock.
  static TOwned<TBassStreamMultiplexer> Create(const TRef<IInstanceData>& iInstance, alib::Handle iChannel,
                                               const TRef<IMultiPlaylist>& iItems, const TByteSet& iRegions,
                                               bool iSplitRegions, bool iFailsafe, const TRef<IMutex>& iSharedLock);
  TBassStreamMultiplexer(const TRef<IInstanceData>& iInstance, alib::Handle iChannel, const TByteSet& iRegions,
                         bool iSplitRegions);
  ~TBassStreamMultiplexer() override;

  int32_t GetItemCount();
  TItemInfo GetItemInfo(int32_t iIndex);
  // The latest time-line point any entry is heard.
  TTimeValue GetDuration();
  TTimeValue GetMinCueIn();
  TTimeValue GetStartPosition();
  uint64_t GetStartChannelPos();
  // The mixer stream has ended (set by the end message; a reset keeps it).
  bool GetEnded() const noexcept { return fEnded.load(std::memory_order_acquire); }

  void SetOnItemStarted(TItemStartedEvent iValue) { fOnItemStarted = std::move(iValue); }
  void SetOnItemStopped(TItemStoppedEvent iValue) { fOnItemStopped = std::move(iValue); }

  // Takes over changed offsets and cue points of a (possibly edited) list.
  void SyncInfo(const TRef<IMultiPlaylist>& iPlaylist);
  // Rebuilds the time line so that the mixer's position 0 plays time-line
  // point iNewStartPos.  Raises when the library refuses an entry.  With
  // iLoopLength > 0 (the cue-mode loop) only the entries under way at
  // iNewStartPos are plugged in, each going back to where it was at
  // iNewStartPos every iLoopLength seconds; no entry is reported.
  void ResetAllChannels(TTimeValue iNewStartPos, double iLoopLength = 0);
  // Entries that played before the pause are reported as started again.
  void PlaybackStarted();
  // Every playing entry is reported as stopped.
  void PlaybackPaused();
  // Every playing entry is reported as stopped (before the owner goes).
  void StopAll();

  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 protected:
  void CreateMessageQueue() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  void OpenEntries(const TRef<IMultiPlaylist>& iItems, bool iFailsafe);
  void OpenChannel(TItemInfo& ioInfo, bool iFailsafe);
  void ConnectItem(TItemInfo& ioInfo, double iLoopLength);
  // The start and stop syncs of a plugged-in entry.
  void SetItemSyncs(TItemInfo& ioInfo);
  void ApplyItemEnvelope(TItemInfo& ioInfo);
  // iPosition: the channel's byte position the report stands for
  // (alib::NO_POSITION: where it is heard now).
  void MarkItemStarted(TItemInfo& ioInfo, uint64_t iPosition = alib::NO_POSITION);
  void MarkItemStopped(TItemInfo& ioInfo, uint64_t iPosition = alib::NO_POSITION);
  void FireEvents();
  uint64_t MixerBytes(double iSeconds) const;

  alib::Handle fMixerChannel;
  int32_t fMixerChannelCount = 0;
  TByteSet fRegions;
  std::vector<TItemInfo> fInfo;
  double fMinCueIn = 0;
  double fDuration = 0;
  double fStartPosTV = 0;
  uint64_t fStartChannelPos = 0;
  std::atomic<bool> fEnded{false};
  alib::Handle fCueOutSync = 0;
  bool fPaused = false;
  bool fSplitRegions = false;
  TBassCallbackInfo fCallbackInfo;
  TItemStartedEvent fOnItemStarted;
  TItemStoppedEvent fOnItemStopped;
  // Events of a message handler wait until its update has ended; those of
  // the owner's calls (inside the owner's update) go at once.
  bool DeferEvents() const { return fDeferringThread == std::this_thread::get_id(); }
  std::thread::id fDeferringThread;
  std::vector<std::function<void()>> fPendingEvents;
};

class TBassMultiAudioSource : public TBaseBassCueableSource, public virtual IMultiAudioSource {
 public:
  // On a mixer device: a decoding mixer stream at the device mixer's rate
  // (its channel count with iSplitRegions, else stereo) plugged into the
  // device's mixer on speaker pair iSpeakers.  Without iItem a silence item
  // stands for the source's item.
  static TRef<TBassMultiAudioSource> CreateWithMixer(const TRef<IInstanceData>& iInstance,
                                                     const TRef<IPlaylistItem>& iItem,
                                                     const TRef<IMultiPlaylist>& iItems, const TByteSet& iRegions,
                                                     const TRef<IBassMixer>& iMixer, int iSpeakers, uint32_t iFlags,
                                                     bool iSplitRegions, bool iFailsafe);
  // A sound card's output in direct mode: what plays there directly.
  struct TNativeOutput {
    TRef<IInterface> DeviceLocker;  // keeps the card open while the source lives
    uint32_t Device = 0;            // the library's device number
    uint32_t SampleRate = 44100;
  };
  // Played as a stream of its own on the card: a playable stereo mixer
  // stream on speaker pair iSpeakers that ends when every entry has ended.
  static TRef<TBassMultiAudioSource> CreateNative(const TRef<IInstanceData>& iInstance,
                                                  const TRef<IPlaylistItem>& iItem,
                                                  const TRef<IMultiPlaylist>& iItems, const TByteSet& iRegions,
                                                  const TNativeOutput& iOutput, int iSpeakers, uint32_t iFlags,
                                                  bool iFailsafe);
  TBassMultiAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                        const TRef<IBassMixer>& iMixer, int iSpeakers, uint32_t iFlags, bool iSplitRegions);
  TBassMultiAudioSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                        const TNativeOutput& iOutput, int iSpeakers, uint32_t iFlags);
  ~TBassMultiAudioSource() override;

  TAudioSourceCapabilities GetCapabilities() override { return {ascCueable, ascDynamicTitle, ascCueMode}; }
  bool GetIsPlaying() override;
  // The cue mode repeats the snippet that follows iPosition on the time
  // line (the program-wide snippet length) until it is switched off; the
  // position stays at iPosition meanwhile.
  void CueModeOn(TTimeValue iPosition) override;
  void CueModeOff() override;

  // IMultiAudioSource
  TTimeValue GetMinCueIn() override;
  TTimeValue FindPreviousOffset(TTimeValue iFrom, TTimeValue iBefore) override;
  TTimeValue FindNextOffset(TTimeValue iFrom, TTimeValue iBefore) override;
  TTimeValue GetItemOffset(int32_t iIndex) override;
  void SyncPlaylist(const TRef<IMultiPlaylist>& iPlaylist) override;

  // The multiplexer (owned; for tests and the mixdown's progress).
  TBassStreamMultiplexer* Multiplexer() const noexcept { return fMultiplexer.get(); }

 protected:
  void Build(const TRef<IMultiPlaylist>& iItems, const TByteSet& iRegions, bool iSplitRegions, bool iFailsafe);

  TTimeValue DoGetDuration() override;
  TTimeValue DoGetPosition() override;
  void DoSetPosition(TTimeValue iValue) override;
  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  void DoReset(bool iHookMode) override;
  std::string DoGetDynamicTitle() override;
  void EndOfFadeCallback() override;
  // A decoding mixer holds nothing rendered ahead: changes apply as they come.
  void RefreshChannel() override {}
  void BeforeDestruction() override;

 private:
  void HandleItemStarted(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const std::string& iUniqueID);
  void HandleItemStopped(const TRef<IPlaylistItem>& iItem, uint8_t iRegion, const std::string& iUniqueID,
                         double iDuration);
  bool LogsItem(const TRef<IPlaylistItem>& iItem);
  void PlugIn();
  void Unplug();
  // Rebuilds the time line as the cue-mode loop at iPosition.
  void StartCueLoop(TTimeValue iPosition);

  TRef<IBassMixer> fMixer;
  int fSpeakers = 0;
  // Running: plugged into the device mixer, or playing on the card.
  bool fPluggedIn = false;
  double fCueLoopStart = 0;
  bool fUseMatrix = false;
  std::vector<float> fMatrix;
  TOwned<TBassStreamMultiplexer> fMultiplexer;
  TRef<IPlaylistItem> fLastStartedItem;
};

}  // namespace tessaron
