/*
 * Parses command texts that start with a fixed prefix and end in a switch word, with or without an
 * option name between; other texts give nullopt.
 */
#include "framework/OptionSwitch.h"

#include "framework/TessaronRegExpr.h"

namespace tessaron {

namespace {

std::optional<TOptionSwitch> OptionSwitchOfWord(std::string_view iWord) {
  if (iWord == "ON") return TOptionSwitch::On;
  if (iWord == "OFF") return TOptionSwitch::Off;
  if (iWord == "ON/OFF") return TOptionSwitch::Toggle;
  return std::nullopt;
}

}  // namespace

std::optional<TOptionSwitchCommand> ParseOptionSwitch(std::string_view iPrefix, const std::string& iText) {
  if (std::string_view(iText).substr(0, iPrefix.size()) != iPrefix) return std::nullopt;
  // The prefix is text, not a pattern: only the rest is matched.
  TTessaronRegExpr re;
  // The greedy group leaves only the last word as the switch: " A ON OFF" gives "A ON" and OFF.
  if (!re.Matches(R"(^\s+(.*)\s+(ON|OFF|ON/OFF)$)", iText.substr(iPrefix.size()))) return std::nullopt;
  // The dereference relies on OptionSwitchOfWord knowing each alternative of the pattern.
  return TOptionSwitchCommand{re.Match(1), *OptionSwitchOfWord(re.Match(2))};
}

std::optional<TOptionSwitch> ParseSwitch(std::string_view iPrefix, std::string_view iText) {
  // The size test must precede the index.
  if (iText.substr(0, iPrefix.size()) != iPrefix || iText.size() == iPrefix.size() || iText[iPrefix.size()] != ' ')
    return std::nullopt;
  return OptionSwitchOfWord(iText.substr(iPrefix.size() + 1));
}

}  // namespace tessaron
