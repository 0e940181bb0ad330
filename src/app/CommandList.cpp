/*
 * Generates the command texts by looping over the engine's current counts, one block per command
 * family, and then lets the loaded modules append their own. The loops run over the numbers used
 * in the texts, and one is subtracted where the engine is asked. A nil instance gives an empty
 * list. Without engine information the counts are zero, so the numbered families drop out while
 * the fixed words stay.
 */
#include "app/CommandList.h"

#include "framework/Enum.h"
#include "framework/StringsAdapter.h"
#include "interfaces/Engine.h"
#include "interfaces/Modules.h"

namespace tessaron {

namespace {

std::string N(int32_t iValue) { return std::to_string(iValue); }

const char* const OnOffVariants[] = {"ON", "OFF", "ON/OFF"};

// Adds three entries per option: prefix "PLAYER 1-2" with a key K gives "PLAYER 1-2 OPTION K ON",
// "PLAYER 1-2 OPTION K OFF" and "PLAYER 1-2 OPTION K ON/OFF".
void AddOptionCommands(IStrings& ioList, const std::string& iPrefix, const std::string& iKey) {
  for (const char* variant : OnOffVariants) ioList.Add(iPrefix + " OPTION " + iKey + " " + variant);
}

}  // namespace

TRef<IStrings> BuildCommandList(const TRef<IInstanceData>& iInstance) {
  TRef<IStrings> list(new TStringsAdapter());
  // Set before the first entry, so the order of the blocks below does not decide the order of the
  // result.
  list->SetSorted(true);
  if (!iInstance) return list;
  IStrings& l = *list;
  TRef<IEngineInfo> info = iInstance->GetEngineInfo();
  // Zero controls also protects the loops below: they use info without a nil check, and their
  // bodies run only when info exists.
  const int32_t controls = info ? info->GetPlaybackControlCount() : 0;

  // Players of each playback control.
  for (int32_t p = 1; p <= controls; ++p) {
    // The engine counts controls from 0, so "PLAYER 1-n" takes its player count from index 0.
    const int32_t players = info->GetPlayerCount(p - 1);
    for (int32_t n = 1; n <= players; ++n) {
      const std::string prefix = "PLAYER " + N(p) + "-" + N(n);
      // Walks the enum by ordinal: moving or inserting TPlayerCommand values changes which
      // commands are listed, and each one in the range needs a caption.
      for (int c = int(pcStart); c <= int(pcClose); ++c)
        l.Add(prefix + " " + PlayerCommandToCaption(TPlayerCommand(c)));
      l.Add(prefix + " VOLUME");
      for (size_t o = 0; o < TEnumTraits<TPlayerControlOption>::Count; ++o)
        AddOptionCommands(l, prefix, TEnum<TPlayerControlOption>::ToKey(TPlayerControlOption(o)));
    }
  }
  l.Add("ALL PLAYERS START");
  l.Add("ALL PLAYERS STOP");

  // Automation.
  for (int32_t p = 1; p <= controls; ++p)
    for (const char* word : {"ON", "OFF", "ON/OFF", "PLAY", "NEXT", "FORCENEXT", "STOP", "BREAK"})
      l.Add("AUTOMATION " + N(p) + " " + word);

  // Pre-listen.
  for (const char* command : {"PFL PLAY", "PFL 0", "PFL PAUSE", "PFL END MON"}) l.Add(command);
  for (size_t t = 0; t < CUE_POSITION_COUNT; ++t) {
    const std::string key = CuePositionTypeToUpperKey(TCuePositionType(t));
    for (const char* word : {"PLUS", "MINUS", "SET", "TEST", "DELETE"}) l.Add("PFL " + key + " " + word);
  }
  for (const char* command :
       {"EXTRAPFL SAVE", "EXTRAPFL SAVE DATABASE", "EXTRAPFL SAVE TAG", "EXTRAPFL SAVE QMD", "EXTRAPFL CLOSE"})
    l.Add(command);

  // Cartwall.
  const int32_t carts = info ? info->GetCartPlayerCount() : 0;
  // Without cart players the whole family is left out, the unnumbered "CARTWALL" commands
  // included.
  if (carts > 0) {
    for (const char* command : {"CARTWALL NEXT SET", "CARTWALL PREVIOUS SET", "CARTWALL LOAD SET ",
                                "CARTWALL CLOSE ALL", "CARTWALL SHOW", "CARTWALL HIDE", "CARTWALL SHOW/HIDE",
                                "CARTWALL STOP ALL", "CARTWALL PFL ON", "CARTWALL PFL OFF", "CARTWALL PFL ON/OFF",
                                "CARTWALL VOLUME xxx"})
      l.Add(command);
    for (int32_t c = 1; c <= carts; ++c) {
      const std::string prefix = "CARTWALL " + N(c);
      // The range ends at pcPrevious here but at pcClose for the players above, so a change to the
      // enum order has to be checked against both.
      for (int command = int(pcStart); command <= int(pcPrevious); ++command)
        l.Add(prefix + " " + PlayerCommandToCaption(TPlayerCommand(command)));
      l.Add(prefix + " VOLUME xxx");
      for (TPlayerControlOption o : {poLoopAudio, poHookMode, poResetLoop, poResetHook})
        AddOptionCommands(l, prefix, TEnum<TPlayerControlOption>::ToKey(o));
    }
  }

  // Playlists.
  for (int32_t p = 1; p <= controls; ++p) {
    const std::string prefix = "PLAYLIST " + N(p);
    for (const char* word : {"NEXT", "CURSOR UP", "CURSOR DOWN", "MOVE UP", "MOVE DOWN", "EXTRAPFL ON",
                             "EXTRAPFL OFF", "EXTRAPFL ON/OFF", "EDIT", "DELETE", "CHECK"})
      l.Add(prefix + " " + word);
    const int32_t players = info->GetPlayerCount(p - 1);
    // The second number starts above the first, so each pair appears once and no player is paired
    // with itself: three players give "SWAP 1 2", "SWAP 1 3" and "SWAP 2 3", a single player gives
    // none.
    for (int32_t a = 1; a <= players; ++a)
      for (int32_t b = a + 1; b <= players; ++b) l.Add(prefix + " SWAP " + N(a) + " " + N(b));
    for (const char* word : {"RECYCLE", "RECYCLE ALL", "MARKASPLAYED", "SKIPTOHERE", "EVENTS", "MIXEDITOR SELECTION",
                             "MIXEDITOR PREVIOUS", "MIXEDITOR NEXT"})
      l.Add(prefix + " " + word);
    // Playlist options with an ordinal below plcoAutomationSinglePlayer get no command; those
    // added after it are listed without a change here.
    for (size_t o = size_t(plcoAutomationSinglePlayer); o < TEnumTraits<TPlaybackControlOption>::Count; ++o)
      AddOptionCommands(l, prefix, TEnum<TPlaybackControlOption>::ToKey(TPlaybackControlOption(o)));
  }

  // The instance's own words.
  for (const char* command : {"ON AIR", "OFF AIR", "ON/OFF AIR"}) l.Add(command);

  // The modules' commands, in load order.
  if (TRef<IModuleList> modules = iInstance->GetModules()) {
    // A nil module or a module without a command list is passed over.
    const int32_t count = modules->GetCount();
    for (int32_t i = 0; i < count; ++i)
      if (TRef<IModule> module = modules->GetItem(i))
        if (TRef<IStrings> commands = module->GetCommandList()) l.AddStrings(commands);
  }

  // Nodes for the current players.
  if (TRef<IAudioDeviceConfig> devices = iInstance->GetDeviceConfig()) devices->UpdateDevices();
  return list;
}

}  // namespace tessaron
