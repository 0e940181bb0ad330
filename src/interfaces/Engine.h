// What the application instance knows of the playout engine: the counts of
// playback controls and players (IEngineInfo), which the instance answers
// from the configuration until an engine registers itself as a client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/EnumTypes.h"
#include "interfaces/Interface.h"
#include "interfaces/Playlist.h"

namespace tessaron {

// Options of a player deck; their keys name them in commands ("PLAYER 1-1
// OPTION AutoLoad ON").
TESSARON_ENUM(TPlayerControlOption, "po", poAutoLoad, poAutoLoadOnDemand, poAutoLoadSingle, poAutoUnloadSTOP,
              poAutoUnloadEOF, poAutoStopOnEOF, poAutoReleasePause, poAutoPFLOff, poAutoStopPFL, poAutoFadeOut,
              poUseInAutomation, poHistoryOnClose, poHistoryOnCloseLoaded, poLogging, poIndependentPFL,
              poPFLOutputPlayback, poIndependentPFLEndMon, poLoopAudio, poHookMode, poResetLoop, poResetHook);
TESSARON_ENUM_CAPTIONS(TPlayerControlOption, "Auto load in assist mode", "Auto load on demand",
                       "Only auto-load if all other players are empty", "Auto close on STOP in assist mode",
                       "Auto close at EOF in assist mode", "Auto rewind at EOF in assist mode",
                       "Auto release PAUSE when other player is playing or started", "Auto PFL OFF on START",
                       "Auto close PFL at EOF", "Auto fadeout at Fade Out marker in assist mode",
                       "Use in automation mode", "Move item to history when closing paused/EOF player",
                       "Move item to history when closing loaded player", "Include in logging",
                       "Allow simultaneous playback and PFL", "Only use PFL audio device while player is playing",
                       "PFL during playback starts End Mon", "Loop audio", "Hook mode",
                       "Switch off loop mode when player is closed", "Switch off hook mode when player is closed");
using TPlayerControlOptions = TSet<TPlayerControlOption>;

// Options of a playback control (a playlist with players and automation).
TESSARON_ENUM(TPlaybackControlOption, "plco", plcoAllowAutomation, plcoAutomationSinglePlayer, plcoCleanUpHistory,
              plcoCleanUpHistoryTop, plcoCleanUpNonPlayables, plcoSaveEvents, plcoAutoSaveEvents, plcoUseRecycleBin,
              plcoHandleFixedTime, plcoFixedTimeWaitHard, plcoFixedTimeWaitSoft, plcoLiveBacktiming);
TESSARON_ENUM_CAPTIONS(TPlaybackControlOption, "Allow automation mode", "Use only a single player in automation mode",
                       "Move played items to Recycle Bin",
                       "Only move played items at the top of the playlist to Recycle Bin",
                       "Automatically mark non-playable items as played in assist mode",
                       "Save event list contents in desktop files and templates (.qxd/.qxt)",
                       "Automatically save event list at shutdown", "Move deleted items into Recycle Bin",
                       "Automatically jump to fixed time items in automation mode", "Wait for hard fixed time items",
                       "Wait for soft fixed time items", "Update backtiming with current time when idle");
using TPlaybackControlOptions = TSet<TPlaybackControlOption>;

class IEngineInfo : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{CF5E8B82-3A31-4A7A-93DB-0F2258908829}");
  virtual int32_t GetPlaybackControlCount() = 0;
  // iPlaybackControl counts from 0.
  virtual int32_t GetPlayerCount(int32_t iPlaybackControl) = 0;
  virtual int32_t GetCartPlayerCount() = 0;
  virtual void SetCartPlayerCount(int32_t iValue) = 0;
};

// The state of a playlist entry as seen from the player deck holding it:
// pbsNone when no deck holds it, or the deck is empty or still loading.
TESSARON_ENUM(TPlaybackState, "pbs", pbsNone, pbsBuffered, pbsPlaying, pbsPaused, pbsFading, pbsEOF, pbsError);

class ISourceControl;
class IPlayerControl;
class IPlaybackDevice;
class IEventList;
class ISXMLNode;
class ISXMLDocument;

// The metadata of an entry of a playlist that plays: the source control
// built ahead for the entry (nil when none).  Never saved, never copied.
class IActivePlaylistItemMetadata : public virtual IPlaylistItemMetadata {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8EC38D89-C0BF-4A3D-BD90-FD2DA394667E}");
  virtual TRef<ISourceControl> GetSourceControl() = 0;
  virtual void SetSourceControl(const TRef<ISourceControl>& iValue) = 0;
};

// A playlist that plays: its entries' playback state and the automation verbs.
class IActivePlaylist : public virtual IPlaylist {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{FC4D1F31-82FF-4C43-8618-853C06B6886E}");
  // Without a deck holding the entry: pbsNone, position -1, player -1.
  // oPosition is the source position when the deck's source is cueable, else -1.
  virtual void GetItemPlaybackState(int32_t iIndex, TPlaybackState& oState, TTimeValue& oPosition,
                                    int32_t& oPlayerIndex) = 0;
  virtual bool GetAutomation() = 0;
  virtual void SetAutomation(bool iValue) = 0;
  // Automation is on and running (not stopped, not at a break).
  virtual bool GetAutomationPlaying() = 0;
  virtual void AutomationPlay() = 0;
  virtual void AutomationStop() = 0;
  // Fades to the next item.
  virtual void AutomationNext() = 0;
  // As AutomationNext, and the next item starts even when it waits for its fixed time.
  virtual void AutomationForceNext() = 0;
  // The source control built ahead for the entry; nil when none.
  virtual TRef<ISourceControl> GetSourceControl(int32_t iIndex) = 0;
  virtual TRef<IActivePlaylistItemMetadata> GetActivePlaylistItemMetadata(int32_t iIndex) = 0;
};

// A playlist with players and automation (numbered from 0 inside the
// program, from 1 in text commands).
class IPlaybackControl : public virtual IActivePlaylist {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{321C3BC2-1FBC-4326-B55A-51BA6E04B136}");
  virtual int32_t GetIndex() = 0;
  virtual int32_t GetPlayerCount() = 0;
  virtual void SetPlayerCount(int32_t iValue) = 0;
  // Out of range: ERangeError.
  virtual TRef<IPlayerControl> GetPlayer(int32_t iIndex) = 0;
  // The first deck holding that very item; -1 for none.
  virtual int32_t GetPlayerOfItem(const TRef<IPlaylistItem>& iItem) = 0;
  // Some deck still plays before its Start Next point.
  virtual bool IsAnyPlayerActive() = 0;
  // Loads the next item into an empty deck; whether it loaded (or began to).
  virtual bool PlayerAutoLoad(int32_t iPlayer, bool iAsync) = 0;
  // Assist mode: starts the loaded deck whose item comes first.
  virtual void AssistNext() = 0;
  // Marks every entry above the item played; the hard jump then moves on at once,
  // the soft one when the playing item reaches its Start Next point.
  virtual void AutomationJump(const TRef<IPlaylistItem>& iItem) = 0;
  virtual void AutomationJumpSoft(const TRef<IPlaylistItem>& iItem) = 0;
  // Automation stops after the item now playing.
  virtual void AutomationBreak() = 0;
  virtual void SwapPlayers(int32_t iPlayer1, int32_t iPlayer2) = 0;
  // Plays the item on iDevice outside the decks and the list.
  virtual void PlayItemDetached(const TRef<IPlaylistItem>& iItem, const TRef<IPlaybackDevice>& iDevice) = 0;
  // Silences at once everything still sounding after it left its deck.
  virtual void ReleaseBackgroundSources() = 0;
  // Nil without the events module.
  virtual TRef<IEventList> GetEventList() = 0;
  // 0: keep no history.
  virtual int32_t GetMaxHistoryCount() = 0;
  virtual void SetMaxHistoryCount(int32_t iValue) = 0;
  virtual TTimeValue GetRemainingDuration() = 0;
  virtual TPlaybackControlOptions GetOptions() = 0;
  virtual void SetOptions(TPlaybackControlOptions iValue) = 0;
  // Where the next item stands: the entry of the deck marked next, else
  // behind the last entry held by a deck, at least behind the leading history.
  virtual int32_t GetNextIndex() = 0;
  virtual void MarkItemPlayed(const TRef<IPlaylistItem>& iItem) = 0;
  virtual void MarkItemUnplayed(const TRef<IPlaylistItem>& iItem) = 0;
  // Marks every entry above the item played.
  virtual void SkipTo(const TRef<IPlaylistItem>& iItem) = 0;
  // The element "PlaybackControl" of a desktop: "Playlist" and, when the
  // events are saved with the desktop, "EventList".
  virtual void LoadFromXMLEx(const TRef<ISXMLNode>& iNode) = 0;
  virtual TRef<ISXMLNode> SaveAsXMLEx(const TRef<ISXMLDocument>& iDocument) = 0;
};

class ICartWallControl;

// Options of the engine, section "Engine" of the main category (kept for
// the configuration's sake; none changes what the engine does).
TESSARON_ENUM(TEngineOption, "eo", eoDummy);
using TEngineOptions = TSet<TEngineOption>;

// A part of the desktop file that a component outside the engine keeps (the
// browsers): it reads its element(s) from the desktop element after a
// desktop was loaded, appends them while one is saved, and clears its
// contents for a new desktop.
class IEngineDesktopPlugin : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8BA45DF5-2C54-41E1-B4D7-2A7C902D28EF}");
  virtual void LoadDesktopContents(const TRef<ISXMLNode>& iXML) = 0;
  virtual void SaveDesktopContents(const TRef<ISXMLDocument>& iDocument, const TRef<ISXMLNode>& iParentNode,
                                   bool iAsTemplate) = 0;
  virtual void ClearDesktopContents() = 0;
};

// The playout engine: the playback controls, the cartwall, the players on
// air and the desktop (".qxd" files, ".qxt" templates).  The engine object
// is an update object too (change message "ENGINE_CHANGE").
class IEngine : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{2CAF4D73-7981-4BFC-ADAA-026A00539379}");
  // 0 when there are none.
  virtual int32_t GetPlaybackControlCount() = 0;
  // iIndex counts from 0; outside 0 to count-1 raises ERangeError.
  virtual TRef<IPlaybackControl> GetPlaybackControl(int32_t iIndex) = 0;
  // Nil when the cartwall is disabled.
  virtual TRef<ICartWallControl> GetCartwallControl() = 0;
  // The players on air, the most recently started first.
  virtual std::vector<TRef<IPlayerControl>> GetActivePlayers() = 0;
  // Empty for a new desktop and one made from a template.
  virtual std::string GetDesktopFilename() = 0;
  // The desktop changed since it was last loaded, saved or cleared.
  virtual bool GetModified() = 0;
  virtual void SetModified(bool iValue) = 0;
  // A file that cannot be read raises "Error opening %s: %s" and leaves the
  // desktop as it was.  A template (".qxt") leaves the desktop unnamed.
  virtual void LoadDesktop(const std::string& iFilename) = 0;
  // Raises "Desktop filename is not set." for an unnamed desktop.
  virtual void SaveDesktop() = 0;
  // A name ending in ".qxt" writes the template form.
  virtual void SaveDesktopAs(const std::string& iFilename) = 0;
  virtual void NewDesktop() = 0;
  // The desktop element "Tessaron" of iDocument (not yet placed in it).
  virtual TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument, bool iAsTemplate) = 0;
  // Reads a desktop element; an element that does not read raises and
  // changes nothing.
  virtual void LoadFromXML(const TRef<ISXMLNode>& iXML) = 0;
  // Makes the playback controls and the cartwall and joins the instance's clients.
  virtual void Initialize() = 0;
  // Leaves the clients and lets the playback controls and the cartwall go.
  virtual void Finalize() = 0;
  virtual void AddDesktopPlugin(const TRef<IEngineDesktopPlugin>& iPlugin) = 0;
  virtual void RemoveDesktopPlugin(const TRef<IEngineDesktopPlugin>& iPlugin) = 0;
};

}  // namespace tessaron
