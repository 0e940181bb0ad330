// The player command language: any text, for deck "PLAYER 1-1" and as the
// tail of a command to it, is read without crashing; an unreadable number is
// the only error, for a deck as for the cartwall's volume.  The playback
// control's language reads the same texts, and as the tail of "PLAYLIST 1 ",
// "AUTOMATION 1 " and "ALL PLAYERS ", without any error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/OptionSwitch.h"
#include "interfaces/Exceptions.h"
#include "playout/PlaybackControlCommandParser.h"
#include "playout/PlayerCommandParser.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* iData, size_t iSize) {
  const std::string text(reinterpret_cast<const char*>(iData), iSize);
  const TPlayerControlOptions all = TPlayerControlOptions::FromBits(0x1FFFFF);
  for (const std::string& command : {text, "PLAYER 1-1 " + text}) {
    try {
      TPlayerTextCommand result = ParsePlayerTextCommand("PLAYER 1-1", command, -6.0f, {}, all);
      if (result.Kind == TPlayerTextCommand::tcVolume && !(result.Volume >= -999 && result.Volume <= 999))
        __builtin_trap();
    } catch (const EConvertError&) {
    }
  }
  // The cartwall reads the deck's volume forms with a decimal comma and any
  // count of digits.
  for (const std::string& command : {text, "CARTWALL " + text}) {
    try {
      const TVolumeChange change =
          ParseVolumeChange("^CARTWALL", command, TVolumeTextRules{.CommaDecimal = true, .IntegerPercent = false});
      const float volume = change.Apply(-6.0f);
      if (change && !(volume >= -999 && volume <= 999)) __builtin_trap();
    } catch (const EConvertError&) {
    }
  }
  const TPlaybackControlOptions options = TPlaybackControlOptions::FromBits(0x155);
  for (const std::string& command : {text, "PLAYLIST 1 " + text, "AUTOMATION 1 " + text, "ALL PLAYERS " + text}) {
    TPlaybackControlTextCommand result = ParsePlaybackControlTextCommand(1, command, options);
    // Automation is never switched on or off as an option.
    if (result.Kind == TPlaybackControlTextCommand::tcOptions &&
        result.Options.Contains(plcoAllowAutomation) != options.Contains(plcoAllowAutomation))
      __builtin_trap();
    if (result.Kind == TPlaybackControlTextCommand::tcSwapPlayers && (result.Player1 < -1 || result.Player2 < -1))
      __builtin_trap();
  }
  // The option switches of the grids and decks (GUIOPTION, PROGRESSBAR,
  // EXTRAPFL): a key that was read names an option or changes nothing.
  for (const std::string& command : {text, "PLAYER 1-1 GUIOPTION " + text, "PLAYER 1-1 EXTRAPFL " + text}) {
    if (const std::optional<TOptionSwitchCommand> option = ParseOptionSwitch("PLAYER 1-1 GUIOPTION", command)) {
      TPlayerControlOptions switched = all;
      if (!ApplyOptionSwitch(switched, *option) && switched != all) __builtin_trap();
    }
    (void)ParseSwitch("PLAYER 1-1 EXTRAPFL", command);
  }
  return 0;
}
