/*
 * Recognises the wall's fixed commands by comparing the whole text, and hands volume texts to the
 * parser shared with the decks.
 */
#include "playout/CartWallCommand.h"

#include <cmath>
#include <exception>

namespace tessaron {

TCartWallTextCommand ParseCartWallTextCommand(const std::string& iText) {
  TCartWallTextCommand command;
  using C = TCartWallTextCommand;
  if (iText == "CARTWALL CLOSE ALL") {
    command.Kind = C::wcCloseAll;
  } else if (iText == "CARTWALL STOP ALL") {
    command.Kind = C::wcStopAll;
  } else if (iText == "CARTWALL PFL ON") {
    command.Kind = C::wcPFLOn;
  } else if (iText == "CARTWALL PFL OFF") {
    command.Kind = C::wcPFLOff;
  } else if (iText == "CARTWALL PFL ON/OFF") {
    command.Kind = C::wcPFLToggle;
  } else if (iText.rfind("CARTWALL VOLUME", 0) == 0) {
    // The prefix only selects the parser; "CARTWALL VOLUME" followed by nonsense still ends as
    // wcNone.
    try {
      command.Volume =
          ParseVolumeChange("^CARTWALL", iText, TVolumeTextRules{.CommaDecimal = true, .IntegerPercent = false});
    } catch (const std::exception&) {
      return command;  // a number beyond the range of numbers
    }
    // Kind is set last, so wcVolume implies a parsed, finite value.
    if (command.Volume && std::isfinite(command.Volume.Value)) command.Kind = C::wcVolume;
  }
  return command;
}

}  // namespace tessaron
