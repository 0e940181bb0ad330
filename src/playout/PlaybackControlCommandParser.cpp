/*
 * Turns a command text into a result struct by trying patterns in turn, and carries out nothing
 * itself. The playlist number is built into the patterns, so a text for another number comes back
 * as tcNone; only the all-players form carries no number. One expression object serves the
 * attempts, so captured groups are read right after the match that set them.
 */
#include "playout/PlaybackControlCommandParser.h"

#include <charconv>

#include "framework/Enum.h"
#include "framework/OptionSwitch.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextHelpers.h"
#include "playout/PlayerCommandParser.h"

namespace tessaron {

namespace {

using TCommand = TPlaybackControlTextCommand;

// A player number from 1 as an index from 0; -1 when it is no player number.
int32_t PlayerIndex(const std::string& iDigits) {
  int32_t value = 0;
  auto [end, error] = std::from_chars(iDigits.data(), iDigits.data() + iDigits.size(), value);
  // The whole text must be one number that fits: "3" gives 2, while "0", "3x" and an overflowing
  // number give -1.
  if (error != std::errc() || end != iDigits.data() + iDigits.size() || value < 1) return -1;
  return value - 1;
}

// The word is everything after the number and is compared exactly, so "ON now" gives tcNone.
TCommand::TKind AutomationKind(const std::string& iWord) {
  if (iWord == "ON") return TCommand::tcAutomationOn;
  if (iWord == "OFF") return TCommand::tcAutomationOff;
  if (iWord == "ON/OFF") return TCommand::tcAutomationToggle;
  if (iWord == "PLAY") return TCommand::tcAutomationPlay;
  if (iWord == "NEXT") return TCommand::tcAutomationNext;
  if (iWord == "FORCENEXT") return TCommand::tcAutomationForceNext;
  if (iWord == "STOP") return TCommand::tcAutomationStop;
  if (iWord == "BREAK") return TCommand::tcAutomationBreak;
  return TCommand::tcNone;
}

}  // namespace

TPlaybackControlTextCommand ParsePlaybackControlTextCommand(int32_t iNumber, const std::string& iText,
                                                            TPlaybackControlOptions iOptions) {
  TCommand result;
  const std::string number = std::to_string(iNumber);
  // The space after the number keeps playlist 1 from taking "PLAYLIST 12 NEXT".
  const std::string prefix = "^PLAYLIST " + number + " ";
  TTessaronRegExpr re;
  auto match = [&](const std::string& iPattern) { return re.Matches(prefix + iPattern, iText); };
  auto file = [&](TCommand::TKind iKind) {
    result.Kind = iKind;
    result.Filename = re.Match(1);
    return result;
  };

  if (re.Matches("AUTOMATION\\s" + number + "\\s(.+)$", iText)) {
    result.Kind = AutomationKind(re.Match(1));
    return result;
  }
  // Every other form starts the text: a cheap test spares the patterns most texts.
  if (iText.compare(0, 9, "PLAYLIST ") == 0) {
    if (match("NEXT")) {
      result.Kind = TCommand::tcAssistNext;
    } else if (match(R"(SWAP\s+(\d+)\s+(\d+))")) {
      result.Kind = TCommand::tcSwapPlayers;
      // The kind stays tcSwapPlayers even when an index is -1, as in "SWAP 1 0", which gives 0 and
      // -1.
      result.Player1 = PlayerIndex(re.Match(1));
      result.Player2 = PlayerIndex(re.Match(2));
    } else if (const std::optional<TOptionSwitchCommand> switched =
                   ParseOptionSwitch("PLAYLIST " + number + " OPTION", iText)) {
      if (const std::optional<TPlaybackControlOption> option = OptionOfKey<TPlaybackControlOption>(switched->Key);
          option && *option != plcoAllowAutomation) {
        result.Kind = TCommand::tcOptions;
        // Starts from the current options so that only the named one changes.
        result.Options = iOptions;
        ApplySwitch(result.Options, *option, switched->Switch);
      }
    } else if (match("CHECK$")) {
      result.Kind = TCommand::tcCheck;
    } else if (match(R"(LOAD\s+(.*))")) {
      return file(TCommand::tcLoad);
    } else if (match(R"(INSERT\s+(.*))")) {
      // The blank required after INSERT leaves INSERTFILE to its own branch below.
      return file(TCommand::tcInsert);
    } else if (match(R"(APPEND\s+(.*))")) {
      return file(TCommand::tcAppend);
    } else if (match(R"(ADDFILE\s+(.*))")) {
      return file(TCommand::tcAddFile);
    } else if (match(R"(INSERTFILE\s+(.*))")) {
      return file(TCommand::tcInsertFile);
    }
    return result;
  }
  if (iText.compare(0, 12, "ALL PLAYERS ") == 0) {
    const std::string caption = iText.substr(12);
    // Relies on the commands from pcStart to pcPrevious having consecutive values; a caption that
    // equals none of their words leaves tcNone.
    for (int c = pcStart; c <= pcPrevious; ++c)
      if (caption == PlayerCommandWord(TPlayerCommand(c))) {
        result.Kind = TCommand::tcAllPlayers;
        result.PlayerCommand = TPlayerCommand(c);
        break;
      }
  }
  return result;
}

}  // namespace tessaron
