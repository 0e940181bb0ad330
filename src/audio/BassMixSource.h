// Sources on mixer devices: a decoding channel plugged into the device's
// mixer stream while it plays (TBassMixCueableSource, and with tempo and
// pitch TBassFxMixCueableSource), or for its whole life, muted while not
// playing (TBassMixStreamDataSource, live input).
#pragma once

#include <vector>

#include "audio/BassSource.h"
#include "interfaces/FileData.h"

namespace tessaron {

// Where a source of iSourceChans channels goes in a mixer of iMixerChans
// channels when it plays on speaker pair iPair (mixer channels 2p and
// 2p+1).  The one rule for every source and every container entry:
// - false: no matrix needed (pair 0 and a source of more than one channel:
//   mapped in order, or folded at equal gain onto a one-channel mixer);
// - a mono source goes on both channels of its pair at full gain; on a
//   one-channel mixer pair 0 is that channel;
// - a pair the mixer lacks gives an all-zero matrix (silent), and so does a
//   source of more than two channels on a pair other than 0.
// oMatrix: mixer channels x source channels, entry (o, i) at o * sc + i.
bool SpeakerMatrix(uint32_t iMixerChans, uint32_t iSourceChans, int iPair, std::vector<float>& oMatrix);
// SpeakerMatrix with the channel counts read from the two channels.
bool BuildSpeakerMatrix(uint32_t iMixerChannel, uint32_t iSourceChannel, int iSpeakers, std::vector<float>& oMatrix);
// Plugs a decoding channel into a mixer, through the matrix when iUseMatrix
// (added paused, the matrix set, then let go, so that no block is mixed
// through the default mapping first).
void PlugChannel(alib::Handle iMixer, alib::Handle iChannel, bool iUseMatrix, const std::vector<float>& iMatrix);
// The same, the channel beginning exactly at frame iAtFrame of the mixer's
// output (MIXER_CHAN_ATPOS, MIXER_CHAN_EXACT), and with iRival (a channel
// placed in the same mixer on that frame, or 0) only instead of it; iHeld:
// held until MixerChannelRelease lets it go (MIXER_CHAN_HELD).  False,
// with the channel out of the mixer, when the mixer had begun the block
// that holds the frame as it was added.
bool PlugChannelAt(alib::Handle iMixer, alib::Handle iChannel, bool iUseMatrix, const std::vector<float>& iMatrix,
                   uint64_t iAtFrame, alib::Handle iRival, bool iHeld = false);

class TBassMixCueableSource : public TBaseBassCueableSource, public virtual IPlacedStartSource {
 public:
  // A local file or an "http:", "https:", "ftp:" address; other locations
  // raise "Invalid file location type".
  static TRef<TBassMixCueableSource> CreateFromURL(const TRef<IInstanceData>& iInstance,
                                                   const TRef<IPlaylistItem>& iItem, const std::string& iURL,
                                                   const TRef<IBassMixer>& iMixer, int iSpeakers, uint32_t iFlags);
  static TRef<TBassMixCueableSource> CreateFromFileData(const TRef<IInstanceData>& iInstance,
                                                        const TRef<IPlaylistItem>& iItem, const TRef<IFileData>& iData,
                                                        const TRef<IBassMixer>& iMixer, int iSpeakers, uint32_t iFlags);

  void PrepareChannel() override;
  // Plugged into the mixer (also during the cue-mode loop), not placed ahead.
  bool GetIsPlaying() override;
  // IPlacedStartSource: the time line is the mixer's.
  uint64_t GetTimeLine() override;
  bool GetFrameAt(TTimeValue iPosition, uint64_t& oFrame) override;
  bool GetPlacedFrameAt(TTimeValue iPosition, uint64_t& oFrame) override;
  bool PlaceStart(uint64_t iFrame) override;
  void CancelStart() override;
  bool TakeBackStart() override;
  bool GetPlacedStart(uint64_t& oFrame, bool& oBegun) override;
  bool GetCutPoint(uint32_t iMarginMs, TCutPoint& oPoint) override;
  bool FadeOutAt(const TCutPoint& iPoint, TTimeValue iDuration, const TRef<IPlacedStartSource>& iCutFor) override;
  bool PlaceCut(uint64_t iFrame) override;
  bool PlaceCutInsteadOf(uint64_t iFrame, const TRef<IPlacedStartSource>& iPlaced) override;
  bool ReleaseCut() override;
  bool CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  void ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;

  TBassMixCueableSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, const TOpen& iOpen,
                        const TRef<IBassMixer>& iMixer, int iSpeakers, uint32_t iFlags);

 protected:
  template <class T>
  static TRef<T> Make(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem, const TOpen& iOpen,
                      const TRef<IBassMixer>& iMixer, int iSpeakers, uint32_t iFlags);

  // Cue syncs are reported when the mixer takes the data, not one output
  // latency later when it is heard: what follows a cue point (the next
  // item) then reaches the mix in time.
  uint32_t ExtraSyncFlags() override { return alib::SYNC_MIXTIME | alib::SYNC_THREAD; }
  TTimeValue DoGetPosition() override;
  void DoSetPosition(TTimeValue iValue) override;
  void DoStart() override;
  void DoPause() override;
  void DoStop() override;
  void DoTakeBackPlacement() override;
  bool PlacedAhead() const override { return fPlacedAt != kNotPlaced; }
  void EndOfFadeCallback() override;
  void BeforeDestruction() override;

  void PlugIn();
  void Unplug();
  // Under the lock: takes a placement back (see CancelStart).
  void CancelPlacement();
  // Under the lock: the placed frame is being mixed or was.
  bool PlacementBegun() const;
  // Under the lock: PlaceStart, beginning only instead of iRival (0: none);
  // iHeld: held in the mixer until it is let go (a cut's start).
  bool PlaceAt(uint64_t iFrame, alib::Handle iRival, bool iHeld);
  // The channel while it is placed and not begun by a start (0: none).
  alib::Handle PlacedChannel();

  TRef<IBassMixer> fMixer;
  bool fPluggedIn = false;
  int fSpeakers = 0;
  uint32_t fFlags = 0;
  bool fUseMatrix = false;
  std::vector<float> fMatrix;
  // A placed start: the mixer frame, and the channel position it begins from.
  static constexpr uint64_t kNotPlaced = UINT64_MAX;
  uint64_t fPlacedAt = kNotPlaced;
  uint64_t fPlacedFrom = 0;
  // Placed for a cut: Start keeps it before its frame.
  bool fPlacedForCut = false;
};

// With tempo and pitch: files of up to two channels play through a tempo
// stream; others play without.
class TBassFxMixCueableSource : public TBassMixCueableSource {
 public:
  static TRef<TBassFxMixCueableSource> CreateFromURL(const TRef<IInstanceData>& iInstance,
                                                     const TRef<IPlaylistItem>& iItem, const std::string& iURL,
                                                     const TRef<IBassMixer>& iMixer, int iSpeakers, uint32_t iFlags);
  static TRef<TBassFxMixCueableSource> CreateFromFileData(const TRef<IInstanceData>& iInstance,
                                                          const TRef<IPlaylistItem>& iItem,
                                                          const TRef<IFileData>& iData, const TRef<IBassMixer>& iMixer,
                                                          int iSpeakers, uint32_t iFlags);
  using TBassMixCueableSource::TBassMixCueableSource;
  void PrepareChannel() override;

 protected:
  void ApplyTempo(float iValue) override;
  void ApplyPitch(float iValue) override;
};

class TBassMixStreamDataSource : public TBaseBassStreamDataSource {
 public:
  static TRef<TBassMixStreamDataSource> Create(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                               const TRef<IBassStreamData>& iStreamData, TTimeValue iDelay,
                                               const TRef<IBassMixer>& iMixer, int iSpeakers);
  TBassMixStreamDataSource(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                           const TRef<IBassStreamData>& iStreamData, TTimeValue iDelay, const TRef<IBassMixer>& iMixer,
                           int iSpeakers);

  bool CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;
  void ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) override;

 protected:
  void PlugIn(int iSpeakers);

  TRef<IBassMixer> fMixer;
};

}  // namespace tessaron
