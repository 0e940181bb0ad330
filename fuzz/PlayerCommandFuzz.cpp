// The player command language: any text, for deck "PLAYER 1-1" and as the
// tail of a command to it, is read without crashing; an unreadable number is
// the only error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "interfaces/Exceptions.h"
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
  return 0;
}
