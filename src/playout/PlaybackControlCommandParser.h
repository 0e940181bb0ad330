// The text language of a playback control, read without the control:
// "AUTOMATION 1 ON" (anywhere in the text), "PLAYLIST 1 NEXT", "PLAYLIST 1
// SWAP 1 2", "PLAYLIST 1 OPTION CleanUpHistory ON/OFF", "PLAYLIST 1 CHECK",
// "PLAYLIST 1 LOAD|INSERT|APPEND <playlist file>", "PLAYLIST 1
// ADDFILE|INSERTFILE <audio file>" and "ALL PLAYERS <player command>".  The
// forms are tried in this order and the first that matches decides, also
// when what it asks is nothing (an unknown automation word).  Needs only the
// framework (the fuzz target links it alone).
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/CommonEnums.h"
#include "interfaces/Engine.h"

namespace tessaron {

struct TPlaybackControlTextCommand {
  enum TKind {
    tcNone,
    tcAutomationOn,
    tcAutomationOff,
    tcAutomationToggle,
    tcAutomationPlay,
    tcAutomationNext,
    tcAutomationForceNext,
    tcAutomationStop,
    tcAutomationBreak,
    tcAssistNext,
    tcSwapPlayers,
    tcOptions,
    tcCheck,
    tcLoad,
    tcInsert,
    tcAppend,
    tcAddFile,
    tcInsertFile,
    tcAllPlayers,
  };
  TKind Kind = tcNone;
  // tcSwapPlayers: the player indexes from 0 (-1 for a number out of range).
  int32_t Player1 = -1;
  int32_t Player2 = -1;
  // tcOptions: the new options (an unknown key asks nothing).
  TPlaybackControlOptions Options;
  // tcLoad to tcInsertFile: the file name exactly as written.
  std::string Filename;
  // tcAllPlayers
  TPlayerCommand PlayerCommand = pcNone;
};

// What iText asks of the playback control numbered iNumber (its index + 1)
// whose options are iOptions.  Automation cannot be allowed or forbidden by
// a command; an option key is compared without regard to case.
TPlaybackControlTextCommand ParsePlaybackControlTextCommand(int32_t iNumber, const std::string& iText,
                                                            TPlaybackControlOptions iOptions);

}  // namespace tessaron
