// What the application instance knows of the playout engine: the counts of
// playback controls and players (IEngineInfo), which the instance answers
// from the configuration until an engine registers itself as a client.
#pragma once

#include <cstdint>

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

// A playlist with players and automation.
class IPlaybackControl : public virtual IPlaylist {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8E2B9C41-6F0D-4E7A-B3C5-1D9A7F2E6B04}");
  // The list index at which automation takes the next entry (-1 when the
  // player flagged as next holds no entry of the list).
  virtual int32_t GetNextIndex() = 0;
  virtual bool IsAnyPlayerActive() = 0;
  virtual void SetAutomation(bool iValue) = 0;
  virtual void AutomationPlay() = 0;
  // Fades to the next item.
  virtual void AutomationNext() = 0;
  virtual void AutomationStop() = 0;
};

// The playout engine.
class IEngine : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{2CAF4D73-7981-4BFC-ADAA-026A00539379}");
  // 0 when there are none.
  virtual int32_t GetPlaybackControlCount() = 0;
  // iIndex counts from 0; outside 0 to count-1 raises ERangeError.
  virtual TRef<IPlaybackControl> GetPlaybackControl(int32_t iIndex) = 0;
};

}  // namespace tessaron
