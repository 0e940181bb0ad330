// The text language of a player deck ("PLAYER 1-2 VOLUME -6", "PLAYER 1-2
// OPTION HookMode ON", "PLAYER 1-2 START/STOP"), read without the deck: the
// result says what the text asks of a deck with the given ID, volume and
// options.  Needs only the framework (the fuzz target links it alone).
#pragma once

#include <string>

#include "interfaces/CommonEnums.h"
#include "interfaces/Engine.h"

namespace tessaron {

// The command words ("START", "PFL ON/OFF", ...); empty for pcNone.
std::string PlayerCommandWord(TPlayerCommand iCommand);

struct TPlayerTextCommand {
  enum TKind { tcNone, tcVolume, tcOptions, tcCommand };
  TKind Kind = tcNone;
  float Volume = 0;                // tcVolume: the new volume in dB
  TPlayerControlOptions Options;   // tcOptions: the new options
  TPlayerCommand Command = pcNone; // tcCommand
};

// What iText asks of the deck iID whose volume is iVolume dB; options not in
// iRuntimeOptions cannot be switched.  A text for another deck, in no known
// form or with a zero fader denominator asks nothing.  A number too large
// for an integer raises EConvertError.
TPlayerTextCommand ParsePlayerTextCommand(const std::string& iID, const std::string& iText, float iVolume,
                                          TPlayerControlOptions iOptions, TPlayerControlOptions iRuntimeOptions);

}  // namespace tessaron
