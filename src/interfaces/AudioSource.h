// The audio source: the playing audio of one playlist item on one output,
// built by a playback device on the item's request and driven by a source
// control.  A source reports its end ("AUDIOSOURCE_EOF"), the end of a fade
// ("AUDIOSOURCE_ENDOFFADE") and the cue points it passes
// ("AUDIOSOURCE_CUEDATA_MARKER" with the cue position type,
// "AUDIOSOURCE_CUEDATA_EOFWARNING") to its observers.
//
// Also here: level readings, the random-access file data sources read, and
// the file manager's silence data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/AudioDevices.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/FileData.h"
#include "interfaces/LevelInfo.h"
#include "interfaces/Objects.h"
#include "interfaces/Types.h"

namespace tessaron {

class IPlaylistItem;
class ICueData;
class IEnvelope;

// What a source can do.
TESSARON_ENUM(TAudioSourceCapability, "asc", ascCueable, ascDynamicTitle, ascCueMode);
using TAudioSourceCapabilities = TSet<TAudioSourceCapability>;

// asoLogging: the source reports its item's start and stop (and every track
// marker it passes) to the logger; asoWorkActionLists: it runs the item's
// start and stop action lists.
TESSARON_ENUM(TAudioSourceOption, "aso", asoLogging, asoWorkActionLists);
using TAudioSourceOptions = TSet<TAudioSourceOption>;

// One linear peak level per channel (1.0 = full scale).
using TLevelArray = std::vector<float>;

// Gains are in dB (0 = unity, -999 and below = silence), tempo in percent,
// pitch in semitones, positions and durations in seconds.
class IAudioSource : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{0B8D395B-7B1C-4E20-84C5-7A15853D272B}");
  // The item the source plays.
  virtual TRef<IPlaylistItem> GetItem() = 0;
  // The region whose device plays the source (0: the common output).
  virtual uint8_t GetRegion() = 0;
  virtual void SetRegion(uint8_t iValue) = 0;
  virtual TAudioSourceCapabilities GetCapabilities() = 0;
  virtual TAudioSourceOptions GetOptions() = 0;
  virtual void SetOptions(TAudioSourceOptions iValue) = 0;
  // The item's gain.
  virtual float GetAmplification() = 0;
  virtual void SetAmplification(float iValue) = 0;
  // The playback volume.
  virtual float GetVolume() = 0;
  virtual void SetVolume(float iValue) = 0;
  // True between a start and the next pause, stop, end or end of fade.
  virtual bool GetIsPlaying() = 0;
  // Starts or resumes playback.
  virtual void Start() = 0;
  // Stops playback, keeping the position.
  virtual void Pause() = 0;
  // Stops playback; sources on the audio library also return to the start.
  virtual void Stop() = 0;
  // Fades to silence over iDuration seconds, then ends with "AUDIOSOURCE_ENDOFFADE".
  virtual void FadeOut(TTimeValue iDuration) = 0;
  // Returns to the item's start point (Hook In in hook mode, else Cue In).
  virtual void Reset(bool iHookMode) = 0;
  // Whether the source can move to another output without being rebuilt.
  virtual bool CanChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) = 0;
  virtual void ChangeDevice(const TRef<IPlaybackDevice>& iDevice, const TRef<IPlaybackDeviceList>& iRegionDevices) = 0;
  // Makes the source's cue data equal to iValue (the source keeps its own list).
  virtual void SetCueData(const TRef<ICueData>& iValue) = 0;
  // The playable length (cueable sources only).
  virtual TTimeValue GetDuration() = 0;
  // The playback position in item time (cueable sources only).
  virtual TTimeValue GetPosition() = 0;
  virtual void SetPosition(TTimeValue iValue) = 0;
  virtual float GetPitch() = 0;
  virtual void SetPitch(float iValue) = 0;
  virtual float GetTempo() = 0;
  virtual void SetTempo(float iValue) = 0;
  // Applies a volume envelope; one without points removes it.
  virtual void SetVolumeEnvelope(const TRef<IEnvelope>& iValue) = 0;
  // The title the source delivers now (sources with ascDynamicTitle only).
  virtual std::string GetDynamicTitle() = 0;
  // ascCueable in GetCapabilities.
  virtual bool IsCueable() = 0;
  // Plays the first 0.1 s after iPosition over and over (cue editors).
  virtual void CueModeOn(TTimeValue iPosition) = 0;
  virtual void CueModeOff() = 0;
};

using TAudioSourceArray = std::vector<TRef<IAudioSource>>;

// A source over several items of a multi-playlist, played as one stream.
// Its own operations come with the multi-item source.
class IMultiAudioSource : public virtual IAudioSource {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{3C7A9D14-6B2E-4F85-A0C1-5E8B27D94F63}");
  // The earliest time-line point any entry is heard (position 0).
  virtual TTimeValue GetMinCueIn() = 0;
  // The mix point (an entry's start) before or after the playing position,
  // less iBefore, never before the earliest cue-in.
  virtual TTimeValue FindPreviousOffset(TTimeValue iFrom, TTimeValue iBefore) = 0;
  virtual TTimeValue FindNextOffset(TTimeValue iFrom, TTimeValue iBefore) = 0;
  virtual TTimeValue GetItemOffset(int32_t iIndex) = 0;
  // Takes over changed offsets and cue points, keeping the position.
  virtual void SyncPlaylist(const TRef<IMultiPlaylist>& iPlaylist) = 0;
};

// A source that can be placed ahead of its start on its output's own time
// line (the frames its output mixes, counted from the output's start), so
// that it begins exactly where another source of the same output reaches a
// point: the next item at the Start Next point or the end of the playing
// one, whatever the reaction time of the threads that start it.
// Where a cut of a playing source can be placed: its position (in the
// source's own count) and the frame of its output's time line where that
// position is mixed.
struct TCutPoint {
  uint64_t Position = 0;
  uint64_t Frame = 0;
};

class IPlacedStartSource : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{B5E1C7A2-2F4D-4B0E-9E63-7D18A4C0F25B}");
  // The output's time line (0: none now); sources with the same one can be
  // placed against each other.
  virtual uint64_t GetTimeLine() = 0;
  // The frame of the time line at which position iPosition (seconds) of
  // this playing source is mixed; false while that is not known (nothing of
  // the source mixed yet).
  virtual bool GetFrameAt(TTimeValue iPosition, uint64_t& oFrame) = 0;
  // The frame of the time line at which position iPosition (seconds) of
  // this source, placed and not begun yet, will be mixed (from the frame it
  // is placed at, at the time line's rate); false when it is not placed so.
  virtual bool GetPlacedFrameAt(TTimeValue iPosition, uint64_t& oFrame) = 0;
  // Places this stopped source to begin at frame iFrame from its present
  // position; false when it cannot (it plays, its output has mixed that
  // frame already).  Until Start it counts as not playing; Start keeps the
  // placement once the frame is being mixed, and otherwise starts at once.
  virtual bool PlaceStart(uint64_t iFrame) = 0;
  // Takes the placement back: nothing of it sounds from now on and the
  // source is at the position it was placed from.  Nothing when not placed.
  virtual void CancelStart() = 0;
  // Takes the placement back as CancelStart does, unless its output has
  // begun it meanwhile: then it sounds on, nothing changes and the answer
  // is false (as when it is not placed).  The output and this never both win.
  virtual bool TakeBackStart() = 0;
  // The frame it is placed at, and whether its output mixes it already;
  // false when it is not placed.
  virtual bool GetPlacedStart(uint64_t& oFrame, bool& oBegun) = 0;
  // A cut of this playing source (a hard fixed time): the first position
  // its output has not taken yet, iMarginMs later, and the frame where it
  // is mixed; never before the first frame where the output can still
  // prepare a source placed for the cut (an output that renders ahead
  // needs a lead for it).  False while that is not known.
  virtual bool GetCutPoint(uint32_t iMarginMs, TCutPoint& oPoint) = 0;
  // Fades out as FadeOut does, the fade beginning exactly at the point's
  // position, on the frame where iCutFor, placed for the cut (PlaceCut,
  // held), begins; and lets iCutFor go.  The output begins iCutFor on its
  // frame if and only if the fade begins at the point: whatever it takes
  // of the two, it takes both or neither.  False, with nothing changed
  // here, when the output has taken the point or iCutFor's frame already,
  // or the source does not play: iCutFor then never begins from that
  // placement, and the caller takes it back.
  virtual bool FadeOutAt(const TCutPoint& iPoint, TTimeValue iDuration, const TRef<IPlacedStartSource>& iCutFor) = 0;
  // Places this stopped source as PlaceStart does, for the start that
  // follows at once in a cut: Start keeps this placement however far ahead
  // its frame lies.  The placement is held: it begins only once the fade
  // of the source it cuts lets it go (FadeOutAt), or ReleaseCut does; an
  // output that reaches its frame before passes it by, and it never
  // begins.  False also when the frame lies too close for the output to
  // prepare the source's first block.  An output whose sources each begin
  // on their own, never decided with another source's fade, places it at
  // once, not held.
  virtual bool PlaceCut(uint64_t iFrame) = 0;
  // PlaceCut on the frame where iPlaced, placed and not begun, would begin,
  // to begin instead of it: where the output can decide it, exactly one of
  // the two begins there (this one, unless the output has begun iPlaced,
  // which then sounds on and this one never does; held still, this one
  // leaves the frame to iPlaced).  The caller still takes iPlaced back
  // (TakeBackStart), and this one when that fails.
  virtual bool PlaceCutInsteadOf(uint64_t iFrame, const TRef<IPlacedStartSource>& iPlaced) = 0;
  // Lets a placement held by PlaceCut go without a fade: true when the
  // output begins it on its frame (or has); false when the output passed
  // that frame while it was held (nothing of it sounds) or it is not
  // placed, and the caller takes it back.
  virtual bool ReleaseCut() = 0;
};

// An item that wants to know when a logging source starts playing it.
class INotifyItemStarted : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{98DC4C2A-3431-428B-BA0A-AF07C4BCFA59}");
  virtual void ItemStarted(const TRef<IAudioSource>& iSource) = 0;
};

// The file manager's synthesised silence: a WAV file of the given length.
class ISilenceDataProvider : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{6E0B3C52-4A91-4F7D-9C2E-81D5A7F36B04}");
  virtual TRef<IFileData> CreateSilenceData(TTimeValue iDuration) = 0;
};

}  // namespace tessaron
