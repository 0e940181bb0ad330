// Sources that play a channel of the audio library.
//
// - TBaseBassSource owns the channel and maps the source operations onto
//   library calls.  The library's sync procedures never touch the source:
//   they post "BASS_EOF", "BASS_ENDOFFADE" or "BASS_CUESYNC" (with the
//   playback generation) to the source's own queue, and the dispatch
//   thread handles them inside the source's update.
// - TBaseBassCueableSource: files with cue points, fades, envelopes and
//   the cue-mode loop.
// - TBaseBassStreamDataSource: live input pulled from a stream-data buffer;
//   it runs all the time and is only muted while not playing.
// - TBassCueData: cue data whose entries are position syncs on the channel.
// - TBaseBassMixer: a device's mixer stream as handed to sources.
//
// A concrete source is made in two steps: its constructor creates the
// channel, then PrepareChannel completes it once the object (and its
// queue) exists; the class's Create functions do both.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "audio/BaseAudioSource.h"
#include "audio/BassHelpers.h"
#include "audio/BassInterfaces.h"
#include "audiolib/AudioLib.h"
#include "model/CueData.h"

namespace tessaron {

// What a library callback of a source or a multiplexer does: posts a
// message to the owner's own queue, with the playback generation as the
// last data value (a message of an earlier generation is dropped there).
void PostFromLibrary(PBassCallbackInfo iInfo, const char* iType, TVariantArray iData);

// Cue data that turns its entries into position syncs on a channel: a
// marker of the five reported kinds (hook fade, hook out, start next, fade
// out, cue out) at a position above 0, every EOF warning and track marker.
// The syncs follow the entries at the end of every update that changed
// the list or the start position.
class TBassCueData : public TCueData, public virtual IBassCueData {
 public:
  explicit TBassCueData(const TRef<IInstanceData>& iInstance) : TCueData(iInstance) {}
  ~TBassCueData() override;

  void SetChannel(uint32_t iValue) override { fChannel = iValue; }
  void SetExtraFlags(uint32_t iValue) override { fExtraFlags = iValue; }
  void SetCallbackInfo(PBassCallbackInfo iValue) override { fCallbackInfo = iValue; }
  void SetStartPos(TTimeValue iValue) override;
  TRef<ICueDataItem> FindItem(uint32_t iSync) override;
  // Removes every sync from the channel (before the channel goes).
  void RemoveAllSyncs();

  // The kinds of marker that get a sync.
  static bool IsReportedMarker(TCuePositionType iType);

 protected:
  void IncUpdateState() override;

 private:
  struct TSyncState {
    TRef<ICueDataItem> Item;
    uint32_t Sync = 0;
    double Position = -1.0;
  };
  void RefreshSyncs();

  uint32_t fChannel = 0;
  uint32_t fExtraFlags = 0;
  PBassCallbackInfo fCallbackInfo = nullptr;
  double fStartPos = 0;
  double fLastStartPos = 0;
  std::vector<TSyncState> fSyncs;  // under the list's lock
};

class TBaseBassSource : public TBaseAudioSource, public virtual IBassAudioSource, public virtual ILevelInfo {
 public:
  ~TBaseBassSource() override;

  // IBassAudioSource
  uint32_t GetChannel() override { return fChannel; }
  // ILevelInfo: the two levels of the channel as heard, after the volume.
  int32_t GetLevelChannelCount() override { return 2; }
  bool GetLevels(TLevelArray& oLevels) override;
  // IObservable, one implementation for every base.
  void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
  void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
  TObjectID GetObjectID() override { return TUpdateObject::GetObjectID(); }

  // Completes a new channel: information, callback data, amplification
  // effect, the item's fade-in.  Raises EBassAudio with the library's error
  // text when no channel was created.
  virtual void PrepareChannel();

  // The sync procedures' user data (where they post, the playback generation).
  const TBassCallbackInfo& CallbackInfo() const { return fCallbackInfo; }

 protected:
  TBaseBassSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem);

  // Makes the channel take up changed cue data or amplification.
  virtual void RefreshChannel() {}
  // Flags added to every cue sync.  A plain sync is handed to the library's
  // sync thread with the output frame it belongs to and fires when that
  // frame is heard.  A cue sync's procedure posts a message (it allocates
  // and takes the dispatcher's locks), so a mixtime one always comes with
  // SYNC_THREAD: met when the mixer takes the data, run on the sync thread.
  virtual uint32_t ExtraSyncFlags() { return 0; }
  // Ends a fade by hand (inside its own update).
  virtual void EndOfFadeCallback();

  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  void DoFadeOut(TTimeValue iDuration) override;
  void ApplyVolume(float iValue) override;
  void ApplyAmplification(float iValue) override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  void BeforeDestruction() override;

  // Removes the end-of-fade sync of a running fade-out and puts the volume
  // back (which ends the slide without a slide sync).
  void CancelFade();
  // DoFadeOut with the fade beginning at channel position iPosition (bytes);
  // false, nothing changed, when the channel has decided that position.
  // iStart: a channel of the same mixer placed held on the position's
  // frame, which the fade lets go: it begins there if and only if the fade
  // begins (false, and it never begins, when the mixer passed either point
  // first).
  bool DoFadeOutAt(uint64_t iPosition, TTimeValue iDuration, alib::Handle iStart = 0);
  // The message came from the playback now running.
  bool IsCurrent(const TRef<IBaseMessage>& iMessage, int32_t iIndex) const;
  // A placed start reports under the generation that its Start numbers: the
  // output may begin it, and play it to its end (an item shorter than the
  // pass that confirms it), before that Start comes.  Such reports are kept
  // while the placement is ahead of its Start; a Start that plays the
  // placement on hands them on (posted again, now current), any other end
  // of the placement drops them.  Inside the source's update.
  virtual bool PlacedAhead() const { return false; }
  void HandOnEarlyReports();
  void DropEarlyReports() { fEarlyReports.clear(); }
  TRef<IBassCueData> BassCueData() const { return Supports<IBassCueData>(fCueData); }

  TRef<IInterface> fDeviceLocker;
  alib::Handle fChannel = 0;
  alib::TChannelInfo fChannelInfo;
  TRef<IBassManager> fManager;
  bool fMixed = false;
  alib::Handle fEOFSync = 0;
  alib::Handle fEndOfFadeOutSync = 0;
  TBassCallbackInfo fCallbackInfo;
  alib::Handle fAmplificationFX = 0;

 private:
  std::vector<TRef<IBaseMessage>> fEarlyReports;
};

// The program-wide length of the cue-mode loop in seconds (0.1 unless the
// program sets another).
double GetCueModeSnippetLength();
void SetCueModeSnippetLength(double iSeconds);

class TBaseBassCueableSource : public TBaseBassSource {
 public:
  // How a file source's channel is made: from a location (a local file or a
  // remote address the library reads itself) or from the file manager's data.
  struct TOpen {
    enum TKind { okURL, okFileData } Kind = okURL;
    std::string Location;
    TRef<IFileData> Data;
  };

  TAudioSourceCapabilities GetCapabilities() override { return {ascCueable, ascCueMode}; }
  void PrepareChannel() override;
  void CueModeOn(TTimeValue iPosition) override;
  void CueModeOff() override;

  // Where the loop restarts, in bytes (read by the loop's sync).
  uint64_t CueModeLoopPosition() const noexcept { return uint64_t(fCueModePosition.load(std::memory_order_acquire)); }

 protected:
  using TBaseBassSource::TBaseBassSource;

  void RefreshChannel() override;
  TTimeValue DoGetDuration() override;
  TTimeValue DoGetPosition() override;
  void DoSetPosition(TTimeValue iValue) override;
  void ItemChanged() override;
  void DoSetVolumeEnvelope(const TRef<IEnvelope>& iValue) override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;

  double BytesToSeconds(uint64_t iBytes) const;
  uint64_t SecondsToBytes(double iSeconds) const;
  // Makes fChannel (and fStream for file data) with the given channel flags;
  // a remote file whose length the library cannot tell is refused.
  void OpenFileChannel(const TOpen& iOpen, uint32_t iFlags);

  bool fCueMode = false;
  std::atomic<int64_t> fCueModePosition{0};
  alib::Handle fCueModeSync = 0;
  TRef<IInterface> fStream;
  alib::Handle fVolumeEnvelopeFX = 0;
  alib::Handle fFadeInEnvelopeFX = 0;
  std::array<double, 13> fLastCuePositions{};
};

class TBaseBassStreamDataSource : public TBaseBassSource {
 public:
  TAudioSourceCapabilities GetCapabilities() override;
  void PrepareChannel() override;

 protected:
  TBaseBassStreamDataSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                            const TRef<IBassStreamData>& iStreamData, TTimeValue iDelay);

  std::string DoGetDynamicTitle() override;
  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  void BeforeDestruction() override;

  TRef<IBassStreamData> fStreamData;
  double fDelay = 0;
};

// A device's mixer stream as sources hold it.
class TBaseBassMixer : public TUpdateObject, public virtual IBassMixer {
 public:
  TBaseBassMixer(const TRef<IInstanceData>& iInstance, uint32_t iChannel);
  uint32_t GetChannel() override { return fChannel; }
  int32_t GetChannelCount() override { return int32_t(fInfo.Chans); }
  int32_t GetSamplerate() override { return int32_t(fInfo.Freq); }

 protected:
  uint32_t fChannel;
  alib::TChannelInfo fInfo;
};

}  // namespace tessaron
