// The playback control's text language read alone: which form a text takes
// for control 1 (and 2), what it carries, and that the first form that
// matches decides.
#include <gtest/gtest.h>

#include "framework/Enum.h"
#include "playout/PlaybackControlCommandParser.h"

namespace tessaron {
namespace {

using TCommand = TPlaybackControlTextCommand;

// Each row is parsed for its own control number and all five fields of the result are compared, so
// a row also shows that a form leaves the fields it does not use at their defaults.
TEST(PlaybackControlCommandParser, FormsInTheirOrder) {
  // A row for a form that carries nothing ends after Kind. The defaults below are then the
  // expected result: no filename, no players and pcNone.
  struct TCase {
    int32_t Number;
    const char* Text;
    TCommand::TKind Kind;
    const char* Filename = "";
    // The text counts players from 1 and the result from 0, so "SWAP 3 1" gives 2 and 0. A number
    // that names no player, such as 0 or 99999999999, which does not fit 32 bits, gives -1 while
    // the kind stays tcSwapPlayers. The kind alone therefore does not show that both players are
    // valid.
    int32_t Player1 = -1, Player2 = -1;
    TPlayerCommand PlayerCommand = pcNone;
  };
  // The automation form may follow other text, as after "BUTTON 3:", while the playlist form must
  // begin at the first character: one leading blank gives tcNone. The control number has to match
  // whole, so 11 or 12 is not 1. The ALL PLAYERS form names no control and is accepted for control
  // 2 as well.
  const std::vector<TCase> cases = {
      {1, "AUTOMATION 1 ON", TCommand::tcAutomationOn},
      {1, "AUTOMATION 1 OFF", TCommand::tcAutomationOff},
      {1, "AUTOMATION 1 ON/OFF", TCommand::tcAutomationToggle},
      {1, "AUTOMATION 1 PLAY", TCommand::tcAutomationPlay},
      {1, "AUTOMATION 1 NEXT", TCommand::tcAutomationNext},
      {1, "AUTOMATION 1 FORCENEXT", TCommand::tcAutomationForceNext},
      {1, "AUTOMATION 1 STOP", TCommand::tcAutomationStop},
      {1, "AUTOMATION 1 BREAK", TCommand::tcAutomationBreak},
      {1, "AUTOMATION 1 on", TCommand::tcNone},
      {1, "AUTOMATION 1 ON ", TCommand::tcNone},
      {1, "AUTOMATION 2 ON", TCommand::tcNone},
      {2, "AUTOMATION 2 ON", TCommand::tcAutomationOn},
      {1, "AUTOMATION 11 ON", TCommand::tcNone},
      {1, "BUTTON 3: AUTOMATION 1 ON", TCommand::tcAutomationOn},
      {1, "AUTOMATION\t1\tSTOP", TCommand::tcAutomationStop},
      // The automation form is tried first and decides even when its word asks nothing.
      {1, "PLAYLIST 1 NEXT AUTOMATION 1 ON", TCommand::tcAutomationOn},
      {1, "PLAYLIST 1 NEXT AUTOMATION 1 SOON", TCommand::tcNone},
      {1, "PLAYLIST 1 NEXT", TCommand::tcAssistNext},
      {1, "PLAYLIST 2 NEXT", TCommand::tcNone},
      {2, "PLAYLIST 2 NEXT", TCommand::tcAssistNext},
      {1, "PLAYLIST 12 NEXT", TCommand::tcNone},
      {1, " PLAYLIST 1 NEXT", TCommand::tcNone},
      {1, "playlist 1 next", TCommand::tcNone},
      {1, "PLAYLIST 1 SWAP 1 2", TCommand::tcSwapPlayers, "", 0, 1},
      {1, "PLAYLIST 1 SWAP  3   1", TCommand::tcSwapPlayers, "", 2, 0},
      {1, "PLAYLIST 1 SWAP 0 99999999999", TCommand::tcSwapPlayers, "", -1, -1},
      {1, "PLAYLIST 1 SWAP 1", TCommand::tcNone},
      {1, "PLAYLIST 1 CHECK", TCommand::tcCheck},
      {1, "PLAYLIST 1 CHECK NOW", TCommand::tcNone},
      {1, "PLAYLIST 1 LOAD /shows/morning.qxp", TCommand::tcLoad, "/shows/morning.qxp"},
      {1, "PLAYLIST 1 LOAD   two words.m3u", TCommand::tcLoad, "two words.m3u"},
      {1, "PLAYLIST 1 INSERT a.qxp", TCommand::tcInsert, "a.qxp"},
      {1, "PLAYLIST 1 APPEND a.qxp", TCommand::tcAppend, "a.qxp"},
      {1, "PLAYLIST 1 ADDFILE /music/a.wav", TCommand::tcAddFile, "/music/a.wav"},
      {1, "PLAYLIST 1 INSERTFILE /music/a.wav", TCommand::tcInsertFile, "/music/a.wav"},
      {1, "PLAYLIST 1 LOADX", TCommand::tcNone},
      {1, "ALL PLAYERS STOP", TCommand::tcAllPlayers, "", -1, -1, pcStop},
      {2, "ALL PLAYERS START/STOP", TCommand::tcAllPlayers, "", -1, -1, pcStartStop},
      {1, "ALL PLAYERS PFL ON/OFF", TCommand::tcAllPlayers, "", -1, -1, pcPFLOnOff},
      {1, "ALL PLAYERS PREVIOUS", TCommand::tcAllPlayers, "", -1, -1, pcPrevious},
      {1, "ALL PLAYERS (none)", TCommand::tcNone},
      {1, "ALL PLAYERS STOP NOW", TCommand::tcNone},
      {1, "ALL PLAYERS", TCommand::tcNone},
      {1, "PLAYER 1-1 START", TCommand::tcNone},
      {1, "", TCommand::tcNone},
  };
  for (const TCase& c : cases) {
    // The checks are the same lines for every row, so the trace is what tells which text and
    // control failed.
    SCOPED_TRACE(std::string(c.Text) + " for control " + std::to_string(c.Number));
    TCommand command = ParsePlaybackControlTextCommand(c.Number, c.Text, {});
    EXPECT_EQ(command.Kind, c.Kind);
    EXPECT_EQ(command.Filename, c.Filename);
    EXPECT_EQ(command.Player1, c.Player1);
    EXPECT_EQ(command.Player2, c.Player2);
    // A combined word stays combined here: START/STOP arrives as pcStartStop, because the parser
    // is given no deck state to resolve it with.
    EXPECT_EQ(command.PlayerCommand, c.PlayerCommand);
  }
}

// The parser is handed the current options and returns the whole new set, not the change: from the
// two in start, "CleanUpHistory OFF" leaves plcoAllowAutomation alone, and "HandleFixedTime ON"
// gives three.
TEST(PlaybackControlCommandParser, OptionsByKeyWithoutRegardToCase) {
  // CleanUpHistory begins switched on, so OFF and ON/OFF both remove it and ON changes nothing.
  // AllowAutomation cannot be changed by text and has to survive in each accepted row.
  const TPlaybackControlOptions start{plcoAllowAutomation, plcoCleanUpHistory};
  struct TCase {
    const char* Text;
    TCommand::TKind Kind;
    TPlaybackControlOptions Options;
  };
  const std::vector<TCase> cases = {
      {"PLAYLIST 1 OPTION CleanUpHistory OFF", TCommand::tcOptions, {plcoAllowAutomation}},
      {"PLAYLIST 1 OPTION cleanuphistory ON/OFF", TCommand::tcOptions, {plcoAllowAutomation}},
      {"PLAYLIST 1 OPTION CLEANUPHISTORY ON", TCommand::tcOptions, start},
      {"PLAYLIST 1 OPTION HandleFixedTime ON", TCommand::tcOptions,
       {plcoAllowAutomation, plcoCleanUpHistory, plcoHandleFixedTime}},
      {"PLAYLIST 1 OPTION   FixedTimeWaitSoft ON/OFF", TCommand::tcOptions,
       {plcoAllowAutomation, plcoCleanUpHistory, plcoFixedTimeWaitSoft}},
      // The key takes every blank but the last before the word.
      {"PLAYLIST 1 OPTION FixedTimeWaitSoft   ON/OFF", TCommand::tcNone, {}},
      {"PLAYLIST 1 OPTION AllowAutomation OFF", TCommand::tcNone, {}},
      {"PLAYLIST 1 OPTION AllowAutomation ON/OFF", TCommand::tcNone, {}},
      {"PLAYLIST 1 OPTION plcoCleanUpHistory OFF", TCommand::tcNone, {}},
      {"PLAYLIST 1 OPTION NoSuchOption ON", TCommand::tcNone, {}},
      {"PLAYLIST 1 OPTION CleanUpHistory on", TCommand::tcNone, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TCommand command = ParsePlaybackControlTextCommand(1, c.Text, start);
    EXPECT_EQ(command.Kind, c.Kind);
    // Rejected rows hold an empty set only as a filler; what Options contains beside tcNone is
    // left open.
    if (c.Kind == TCommand::tcOptions) {
      EXPECT_EQ(command.Options.Bits(), c.Options.Bits());
    }
  }
}

}  // namespace
}  // namespace tessaron
