// Text commands that set, clear or toggle one option of a set by its key:
// "<prefix> <key> ON", "... OFF" and "... ON/OFF" (the playlists' and
// players' OPTION, the grids' and decks' GUIOPTION and PROGRESSBAR), and the bare switches "<prefix> ON",
// "... OFF", "... ON/OFF" (EXTRAPFL).  The prefix and the words are compared
// exactly, as every command word of the program is; the key without regard
// to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/Enum.h"

namespace tessaron {

enum class TOptionSwitch { On, Off, Toggle };

struct TOptionSwitchCommand {
  std::string Key;  // as written
  TOptionSwitch Switch = TOptionSwitch::On;
};

// iText as iPrefix, blanks, a key, blanks and ON, OFF or ON/OFF ending the
// text (the pattern "^<prefix>\s+(.*)\s+(ON|OFF|ON/OFF)$"); none for any
// other text.
std::optional<TOptionSwitchCommand> ParseOptionSwitch(std::string_view iPrefix, const std::string& iText);

// iText as iPrefix followed by exactly " ON", " OFF" or " ON/OFF"; none for
// any other text.
std::optional<TOptionSwitch> ParseSwitch(std::string_view iPrefix, std::string_view iText);

// Whether an option that was iOn is on after iSwitch.
constexpr bool SwitchedOn(TOptionSwitch iSwitch, bool iOn) {
  return iSwitch == TOptionSwitch::Toggle ? !iOn : iSwitch == TOptionSwitch::On;
}

// The option of T whose key equals iKey without regard to case, none when
// no option has that key.
template <class T>
std::optional<T> OptionOfKey(std::string_view iKey) {
  int value = 0;
  if (!EnumKeyToValue(TypeInfoOf<T>(), iKey, value)) return std::nullopt;
  return T(value);
}

// iOption set, cleared or toggled in ioOptions.
template <class T>
void ApplySwitch(TSet<T>& ioOptions, T iOption, TOptionSwitch iSwitch) {
  if (SwitchedOn(iSwitch, ioOptions.Contains(iOption)))
    ioOptions.Include(iOption);
  else
    ioOptions.Exclude(iOption);
}

// iCommand applied to ioOptions; false (and nothing changed) when no option
// of T has its key.
template <class T>
bool ApplyOptionSwitch(TSet<T>& ioOptions, const TOptionSwitchCommand& iCommand) {
  const std::optional<T> option = OptionOfKey<T>(iCommand.Key);
  if (!option) return false;
  ApplySwitch(ioOptions, *option, iCommand.Switch);
  return true;
}

}  // namespace tessaron
