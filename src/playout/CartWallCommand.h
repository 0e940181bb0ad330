// The cartwall's own text commands ("CARTWALL CLOSE ALL", "CARTWALL PFL
// ON/OFF", "CARTWALL VOLUME 50%", "CARTWALL VOLUME +10%", "CARTWALL VOLUME
// -3,5"), read without the wall: the result says what the text asks and
// which volume a cart gets.  The VOLUME forms are the decks' (a decimal
// comma allowed, any count of digits).  Any text gives a result; nothing
// here throws.
#pragma once

#include <string>

#include "playout/PlayerCommandParser.h"

namespace tessaron {

struct TCartWallTextCommand {
  enum TKind { wcNone, wcCloseAll, wcStopAll, wcPFLOn, wcPFLOff, wcPFLToggle, wcVolume };
  TKind Kind = wcNone;
  // wcVolume: the change; Volume.Apply gives a cart's new volume in dB.
  TVolumeChange Volume;
};

// What iText asks of the wall; wcNone for a text in no known form or with a
// number beyond the range of numbers.
TCartWallTextCommand ParseCartWallTextCommand(const std::string& iText);

}  // namespace tessaron
