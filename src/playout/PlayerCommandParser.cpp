/*
 * Turns text commands addressed to a player, such as an ID followed by "START" or "VOLUME 50%",
 * into a structured result; nothing is carried out here. ParsePlayerTextCommand checks the ID,
 * then tries volume forms, option switches and plain command words in that order, and the first
 * match decides. Volume texts become a TVolumeChange, whose Apply works out the new level in
 * decibels from the current one. Text that matches nothing gives the default result, while a
 * number that cannot be converted raises EConvertError.
 */
#include "playout/PlayerCommandParser.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "framework/Enum.h"
#include "framework/OptionSwitch.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextHelpers.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

namespace {

// A whole decimal number that fits 32 bits; anything else is a conversion error.
int32_t ToInt(const std::string& iText) {
  int32_t value = 0;
  auto [end, error] = std::from_chars(iText.data(), iText.data() + iText.size(), value);
  // Both tests are needed: the error code catches a number beyond 32 bits, and the end position
  // catches trailing text, as in "12a", where the conversion itself succeeds with 12.
  if (error != std::errc() || end != iText.data() + iText.size())
    throw EConvertError("'" + iText + "' is not a valid integer value");
  return value;
}

// A number with "." as the decimal separator, whatever the locale says.
double ToDouble(const std::string& iText) {
  double value = 0;
  auto [end, error] = std::from_chars(iText.data(), iText.data() + iText.size(), value);
  if (error != std::errc() || end != iText.data() + iText.size())
    throw EConvertError("'" + iText + "' is not a valid floating point value");
  return value;
}

// The ID becomes part of a regular expression, so its special characters must stand for
// themselves: "A.1" becomes "A\.1" and no longer matches "AB1".
std::string EscapeForPattern(const std::string& iText) {
  std::string result;
  for (char c : iText) {
    if (std::string_view("\\^$.|?*+()[]{}/-").find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

}  // namespace

// ParsePlayerTextCommand compares against these words, so changing one changes the accepted
// commands. A command without a word gives an empty string.
std::string PlayerCommandWord(TPlayerCommand iCommand) {
  switch (iCommand) {
    case pcStart: return "START";
    case pcPause: return "PAUSE";
    case pcStop: return "STOP";
    case pcFadeOut: return "FADEOUT";
    case pcStartPause: return "START/PAUSE";
    case pcPauseStop: return "PAUSE/STOP";
    case pcStartPauseStop: return "START/PAUSE/STOP";
    case pcStartStop: return "START/STOP";
    case pcStartFadeOut: return "START/FADEOUT";
    case pcPFLOn: return "PFL ON";
    case pcPFLOff: return "PFL OFF";
    case pcPFLOnOff: return "PFL ON/OFF";
    case pcReset: return "RESET";
    case pcClose: return "CLOSE";
    case pcNext: return "NEXT";
    case pcPrevious: return "PREVIOUS";
    default: return {};
  }
}

// The result is in decibels whatever the kind. A step is added to the linear factor, not to the
// decibels: at a factor of 0.5, "+10%" gives 0.6. A step below zero, such as 0.1 - 0.25, is held
// at 0 before the conversion.
float TVolumeChange::Apply(float iCurrent) const {
  double decibel = Value;
  switch (Kind) {
    case vcNone: return iCurrent;
    case vcDecibel: break;
    case vcFactor: decibel = LinearToDecibel(float(std::max(0.0, Value))); break;
    case vcFactorStep:
      decibel = LinearToDecibel(float(std::max(0.0, double(DecibelToLinear(iCurrent)) + Value)));
      break;
  }
  // Beyond +-999 dB there is nothing to hear or nothing left to hear; the
  // bound also keeps a huge number from overflowing the float.
  return float(std::clamp(decibel, -999.0, 999.0));
}

// iPrefix is pattern text, not plain text, so the caller escapes it and adds the anchor. If no
// form fits, the result is returned as it was created.
TVolumeChange ParseVolumeChange(const std::string& iPrefix, const std::string& iText, const TVolumeTextRules& iRules) {
  TVolumeChange result;
  TTessaronRegExpr re;
  auto match = [&](const char* iPattern) { return re.Matches(iPrefix + iPattern, iText); };
  // Uses the first group of the latest successful match, so it must be called right after one:
  // "50" gives 0.5. With IntegerPercent a number beyond 32 bits raises.
  auto percent = [&] { return (iRules.IntegerPercent ? ToInt(re.Match(1)) : ToDouble(re.Match(1))) / 100.0; };
  if (match(R"( VOLUME\s+(\d+)%$)")) {
    result = {TVolumeChange::vcFactor, percent()};
  } else if (match(R"( VOLUME\s+\+(\d+)%$)")) {
    result = {TVolumeChange::vcFactorStep, percent()};
  } else if (match(R"( VOLUME\s+\-(\d+)%$)")) {
    result = {TVolumeChange::vcFactorStep, -percent()};
  } else if (iRules.CommaDecimal ? match(R"( VOLUME\s+((\-)?\d+([.,]\d+)?)$)")
                                 : match(R"( VOLUME\s+((\-)?\d+(\.\d+)?)$)")) {
    // With CommaDecimal "-3,5" is accepted and read as -3.5; without it just the point is a
    // decimal separator. A signed number without "%" is an absolute level, not a step.
    result = {TVolumeChange::vcDecibel, iRules.CommaDecimal ? StrToFloatAnySep(re.Match(1)) : ToDouble(re.Match(1))};
  }
  return result;
}

TPlayerTextCommand ParsePlayerTextCommand(const std::string& iID, const std::string& iCommand, float iVolume,
                                          TPlayerControlOptions iOptions, TPlayerControlOptions iRuntimeOptions) {
  TPlayerTextCommand result;
  const std::string& id = iID;
  // An empty ID would be a prefix of every command, so it is refused. "P1" passes this test for
  // "P10 START", but the forms below expect a space right after the ID and do not match.
  if (id.empty() || iCommand.compare(0, id.size(), id) != 0) return result;
  auto apply = [&](const TVolumeChange& iChange) {
    result.Kind = TPlayerTextCommand::tcVolume;
    result.Volume = iChange.Apply(iVolume);
  };
  auto SetVolume = [&](double iValue) { apply({TVolumeChange::vcDecibel, iValue}); };
  auto setLinear = [&](double iFactor) { apply({TVolumeChange::vcFactor, iFactor}); };
  const std::string prefix = "^" + EscapeForPattern(id);
  TTessaronRegExpr re;
  auto match = [&](const std::string& iPattern) { return re.Matches(prefix + iPattern, iCommand); };

  if (const TVolumeChange change = ParseVolumeChange(prefix, iCommand, TVolumeTextRules{})) {
    apply(change);
  } else if (match(R"( VOLUME\s+(\d+)/(\d+)$)")) {
    const int32_t a = ToInt(re.Match(1));
    const int32_t b = ToInt(re.Match(2));
    // The fraction is a fader position: 3/4 is handed on as 0.75. A zero divisor leaves the
    // default result.
    if (b != 0) SetVolume(FaderPositionToDecibel(0, float(double(a) / b)));
  } else if (match(R"( VOLUME\s+(\d+)/(\d+)(/(%|dB)(/(\-?\d+)/(\-?\d+))?)?)")) {
    const int32_t a = ToInt(re.Match(1));
    const int32_t b = ToInt(re.Match(2));
    if (b == 0) return result;
    const bool decibel = re.Match(4) == "dB";
    const bool range = !re.Match(6).empty();
    // Without a range, dB runs from -60 to 0 and percent from 0 to 100. "3/4/dB" gives 0.75 * 60 -
    // 60 = -15 dB; "1/2/%/20/80" gives 0.5 * 60 + 20 = 50, a factor of 0.5.
    const double minimum = range ? ToInt(re.Match(6)) : (decibel ? -60 : 0);
    const double maximum = range ? ToInt(re.Match(7)) : (decibel ? 0 : 100);
    const double value = double(a) / b * (maximum - minimum) + minimum;
    if (decibel)
      SetVolume(value);
    else
      setLinear(value / 100.0);
  } else if (const std::optional<TOptionSwitchCommand> switched = ParseOptionSwitch(id + " OPTION", iCommand)) {
    // Only the options that may change at run time; any other key leaves them.
    TPlayerControlOptions options = iOptions;
    if (const std::optional<TPlayerControlOption> option = OptionOfKey<TPlayerControlOption>(switched->Key);
        option && iRuntimeOptions.Contains(*option))
      ApplySwitch(options, *option, switched->Switch);
    // Set even if the key is unknown or may not change at run time; the options are then equal to
    // iOptions.
    result.Kind = TPlayerTextCommand::tcOptions;
    result.Options = options;
  } else {
    // Relies on the command values running without gaps from pcStart to pcPrevious; one outside
    // that range is not recognised. The whole text must be equal, so extra spaces or lower case do
    // not match.
    for (int c = pcStart; c <= pcPrevious; ++c)
      if (iCommand == id + " " + PlayerCommandWord(TPlayerCommand(c))) {
        result.Kind = TPlayerTextCommand::tcCommand;
        result.Command = TPlayerCommand(c);
        return result;
      }
  }
  return result;
}

}  // namespace tessaron
