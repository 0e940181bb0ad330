// The text language of a player deck ("PLAYER 1-2 VOLUME -6", "PLAYER 1-2
// OPTION HookMode ON", "PLAYER 1-2 START/STOP"), read without the deck: the
// result says what the text asks of a deck with the given ID, volume and
// options.  Needs only the framework (the fuzz target links it alone).
#pragma once

#include <string>

#include "interfaces/CommonEnums.h"
#include "interfaces/Engine.h"

namespace tessaron {

// The VOLUME forms every deck and the cartwall understand: "N%" (the linear
// factor N/100), "+N%" and "-N%" (a step of the current volume's linear
// factor, never below silence) and a number of dB; every result is bounded
// to +-999 dB.  The languages differ only in how they read numbers.
struct TVolumeTextRules {
  // "," reads as a decimal separator too (else "." alone, whatever the locale).
  bool CommaDecimal = false;
  // A percentage must fit 32 bits (else EConvertError); else any count of digits.
  bool IntegerPercent = true;
};

struct TVolumeChange {
  enum TKind { vcNone, vcDecibel, vcFactor, vcFactorStep };
  TKind Kind = vcNone;
  double Value = 0;  // dB, a linear factor, or a step of the linear factor
  explicit operator bool() const { return Kind != vcNone; }
  // The volume in dB it gives a deck whose volume is iCurrent dB.
  float Apply(float iCurrent) const;
};

// What "<prefix> VOLUME <form>" asks, iPrefix being a regular expression
// anchored at the start of iText; vcNone for none of the shared forms.
TVolumeChange ParseVolumeChange(const std::string& iPrefix, const std::string& iText, const TVolumeTextRules& iRules);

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
