// The playout's decks as other subsystems see them.
//
// A source control plays one item on one audio source and turns what the
// source reports into the playout's vocabulary ("SOURCECONTROL_STARTNEXT",
// "SOURCECONTROL_EOFWARNING", "SOURCECONTROL_FADE", "SOURCECONTROL_EOF").
// A player control is one deck: it loads one item at a time, owns the
// item's on-air source control and on demand a pre-listen one, and reports
// its state changes as "PLAYERCONTROL_*" messages whose first three data
// values are the player type, the index of the owning playback control and
// the player index.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "interfaces/AudioSource.h"
#include "interfaces/CommonEnums.h"
#include "interfaces/Engine.h"
#include "interfaces/GUITypes.h"
#include "interfaces/Graphics.h"
#include "interfaces/LevelInfo.h"
#include "interfaces/Objects.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/Types.h"

namespace tessaron {

TESSARON_ENUM(TSourceControlState, "scs", scsStopped, scsPlaying, scsPaused, scsFading, scsEOF);

// scoAutoFadeOut: the Fade Out marker (Hook Fade in hook mode) starts a fade;
// scoAutoCueOut: Cue Out (Hook Out) ends playback; scoAutoRewind: the end
// stops and rewinds instead of holding; scoHookMode: the item plays its hook;
// scoLoop: the end starts the item again; scoLogging, scoWorkActionLists:
// mirrored into the source's options.
TESSARON_ENUM(TSourceControlOption, "sco", scoAutoFadeOut, scoAutoCueOut, scoAutoRewind, scoHookMode, scoLoop,
              scoLogging, scoWorkActionLists);
using TSourceControlOptions = TSet<TSourceControlOption>;

TESSARON_ENUM(TPlayerType, "pt", ptOrdinaryPlayer, ptCartPlayer, ptPFLPlayer, ptErrorCheck);

// Message types of the decks.
inline constexpr const char* SOURCECONTROL_CHANGE = "SOURCECONTROL_CHANGE";
inline constexpr const char* SOURCECONTROL_FADE = "SOURCECONTROL_FADE";
inline constexpr const char* SOURCECONTROL_STARTNEXT = "SOURCECONTROL_STARTNEXT";
inline constexpr const char* SOURCECONTROL_EOFWARNING = "SOURCECONTROL_EOFWARNING";
inline constexpr const char* SOURCECONTROL_EOF = "SOURCECONTROL_EOF";

// The player options a new deck has.
inline constexpr uint32_t DefaultPlayerControlOptions = 0x12C79;

class ISourceControl : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5D0E6C2B-8E43-4F1A-9B07-3C6A1E25D9F4}");
  virtual TRef<IPlaylistItem> GetItem() = 0;
  virtual TRef<IAudioSource> GetSource() = 0;
  virtual bool IsCueable() = 0;
  virtual bool IsPlaying() = 0;
  virtual TTimeValue GetDuration() = 0;
  // Cueable items only (0 and nothing otherwise); a control held at its end
  // becomes paused, so that Play continues from there.
  virtual TTimeValue GetPosition() = 0;
  virtual void SetPosition(TTimeValue iValue) = 0;
  virtual TSourceControlState GetState() = 0;
  virtual TSourceControlOptions GetOptions() = 0;
  virtual void SetOptions(TSourceControlOptions iValue) = 0;
  // The corrected clock and the source position at the last Play.
  virtual TDateTime GetStartTime() = 0;
  virtual TTimeValue GetStartPosition() = 0;
  // dB; a change during a fade reaches the source when the fade gives the
  // volume back.
  virtual float GetVolume() = 0;
  virtual void SetVolume(float iValue) = 0;
  virtual TTimeValue GetEOFWarning() = 0;
  virtual void SetEOFWarning(TTimeValue iValue) = 0;
  virtual TTimeValue GetFadeDuration() = 0;
  virtual void SetFadeDuration(TTimeValue iValue) = 0;
  // Seconds since the last Play.
  virtual TTimeValue GetPlaybackDuration() = 0;
  virtual bool IsAfterStartNext() = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;
  // A manual fade-out (from playing only).
  virtual void FadeOut() = 0;
  // A manual fade-out that begins exactly at the cut point of its source
  // (IPlacedStartSource), where iCutFor, placed held for the cut, begins,
  // and which lets iCutFor go (IPlacedStartSource::FadeOutAt); false, with
  // nothing changed, when the source cannot begin it there (iCutFor then
  // never begins from its placement).
  virtual bool FadeOutAt(const TCutPoint& iPoint, const TRef<IPlacedStartSource>& iCutFor) = 0;
  // Plays the last iDuration seconds (negative: the instance's end-monitor length).
  virtual void EndMon(TTimeValue iDuration) = 0;
};

class IPlayerControl;
// The owner's handlers of a deck.
using TPlayerControlPlayerCommandEvent = std::function<void(IPlayerControl* iSender, TPlayerCommand iCommand)>;
using TPlayerControlCanOpenEvent =
    std::function<void(IPlayerControl* iSender, const TRef<IPlaylistItem>& iItem, bool& oAccept)>;
using TPlayerControlOpenEvent = std::function<void(IPlayerControl* iSender, const TRef<IPlaylistItem>& iItem,
                                                   const TRef<ISourceControl>& iSourceControl)>;

class IPlayerControl : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A1C83F52-0B6D-4E97-8D24-6F19E3B7C501}");
  virtual TPlayerState GetState() = 0;
  virtual TRef<IPlaylistItem> GetItem() = 0;
  virtual std::string GetCaption() = 0;
  virtual void SetCaption(const std::string& iValue) = 0;
  virtual TColor GetColor() = 0;
  virtual void SetColor(TColor iValue) = 0;
  virtual bool GetPFL() = 0;
  virtual void SetPFL(bool iValue) = 0;
  virtual TTimeValue GetPosition() = 0;
  virtual bool GetIsNext() = 0;
  virtual void SetIsNext(bool iValue) = 0;
  virtual bool GetAutoFadeOut() = 0;
  virtual void SetAutoFadeOut(bool iValue) = 0;
  virtual bool GetHookMode() = 0;
  virtual int32_t GetIndex() = 0;
  virtual int32_t GetPlaybackControlIndex() = 0;
  virtual std::string GetCommandID() = 0;
  virtual std::string GetDeviceConfigID() = 0;
  virtual TRef<IAudioSource> GetSource() = 0;
  virtual TRef<ISourceControl> GetOnAirSourceControl() = 0;
  // Creates the pre-listen control when there is none ("No item" without an
  // item; "Error opening PFL source: %s" when it cannot be built).
  virtual TRef<ISourceControl> GetPFLSourceControl() = 0;
  virtual TRef<IAudioSource> GetPFLSource() = 0;
  virtual TTimeValue GetEOFWarning() = 0;
  virtual void SetEOFWarning(TTimeValue iValue) = 0;
  virtual TTimeValue GetFadeDuration() = 0;
  virtual void SetFadeDuration(TTimeValue iValue) = 0;
  virtual float GetVolume() = 0;
  virtual void SetVolume(float iValue) = 0;
  virtual TPlayerControlOptions GetOptions() = 0;
  virtual void SetOptions(TPlayerControlOptions iValue) = 0;
  // Playing (or fading automatically) and not yet past Start Next.
  virtual bool IsActive() = 0;
  virtual bool IsAfterStartNext() = 0;
  virtual bool IsAfterEOFWarning() = 0;
  virtual void Open(const TRef<IPlaylistItem>& iItem, const TRef<ISourceControl>& iSourceControl) = 0;
  virtual void Close() = 0;
  virtual void ReleaseItem() = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Pause() = 0;
  virtual void Reset() = 0;
  virtual void FadeOut() = 0;
  virtual void CanOpen(const TRef<IPlaylistItem>& iItem, bool& oAccept) = 0;
  virtual std::string GetErrorMessage() = 0;
  // Resolves composite commands against the state and hands the result to
  // the owner's command handler (nothing without one).
  virtual void ExecutePlayerCommand(TPlayerCommand iCommand) = 0;
};

// A deck of a playlist.
class IPlaylistPlayerControl : public virtual IPlayerControl {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{3F9B27D0-6C15-4A8E-B1E4-72D05A9C6E83}");
  virtual TPlaylistItemTypes GetAutoLoadItemTypes() = 0;
  virtual void SetAutoLoadItemTypes(TPlaylistItemTypes iValue) = 0;
};

}  // namespace tessaron
