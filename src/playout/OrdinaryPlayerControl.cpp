/*
 * Sets up one deck of a playlist and names it to the configuration and to the audio device
 * assignment. The constructor first gives the members working defaults, then reads the stored
 * settings over them, passing most of those defaults as the fallback. One string built from the
 * two indexes serves as both configuration section and device node id, so changing its format
 * would detach a deck from its stored settings and device nodes. The auto-load types can change
 * later, under the object's read and update scopes.
 */
#include "playout/OrdinaryPlayerControl.h"

#include "framework/Enum.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"

namespace tessaron {

namespace {

// Both indexes stay zero-based here, while the command ID and the displayed path add 1: indexes 0
// and 1 give "Player0_1" but "PLAYER 1-2".
std::string NodeID(int32_t iPlaybackControl, int32_t iIndex) {
  return "Player" + std::to_string(iPlaybackControl) + "_" + std::to_string(iIndex);
}

}  // namespace

TOrdinaryPlayerControl::TOrdinaryPlayerControl(const TRef<IInstanceData>& iInstance, int32_t iPlaybackControlIndex,
                                               int32_t iIndex, const TRef<IMutex>& iLock)
    : TPlayerControl(iInstance, ptOrdinaryPlayer, iPlaybackControlIndex, iIndex) {
  if (iLock) SetSharedLock(iLock);
  fRuntimeOptions = TPlayerControlOptions::FromBits(detail::EnumAllBits(TypeInfoOf<TPlayerControlOption>()));
  fCommandID = "PLAYER " + std::to_string(iPlaybackControlIndex + 1) + "-" + std::to_string(iIndex + 1);
  fCaption = DefaultName(iIndex);
  fColor = DefaultColor(iIndex);
  fAutoLoadItemTypes = TPlaylistItemTypes::FromBits(detail::EnumAllBits(TypeInfoOf<TPlaylistItemType>()));
  TRef<IConfiguration> config = Service<IConfiguration>();
  // Without a configuration service the defaults set above stand.
  if (!config) return;
  const std::string section = NodeID(iPlaybackControlIndex, iIndex);
  const char* category = MainConfigCategory;
  fEOFWarning = config->ReadInteger(category, section, "EOFWarning", 0);
  fCaption = config->ReadString(category, section, "Name", fCaption);
  fColor = config->ReadInteger(category, section, "Color", fColor);
  TPlayerControlOptions options;
  for (size_t o = 0; o < TEnumTraits<TPlayerControlOption>::Count; ++o) {
    const auto option = TPlayerControlOption(o);
    const std::string key = EnumValueToKey(TypeInfoOf<TPlayerControlOption>(), int(o));
    // Each option falls back to its own bit in the default set, so a missing key does not switch a
    // default option off.
    if (config->ReadOnOff(category, section, key, TPlayerControlOptions::FromBits(DefaultPlayerControlOptions).Contains(option)))
      options.Include(option);
  }
  fOptions = options;
  // The stored integer is in thousandths; dividing by 1000.0 keeps the fraction, so 1500 becomes
  // 1.5.
  fFadeDuration = config->ReadInteger(category, section, "FadeDuration", 0) / 1000.0;
  fAutoLoadItemTypes = TPlaylistItemTypes::FromBits(EnumSetFromText(
      TypeInfoOf<TPlaylistItemTypes>(), config->ReadString(category, section, "AutoLoadItemTypes", ""),
      fAutoLoadItemTypes.Bits()));
}

std::string TOrdinaryPlayerControl::DefaultName(int32_t iIndex) {
  if (iIndex >= 0 && iIndex < 26) return std::string(1, char('A' + iIndex));
  return std::to_string(iIndex);
}

TColor TOrdinaryPlayerControl::DefaultColor(int32_t iIndex) {
  static constexpr TColor colors[4] = {0x000000FF, 0x00F0CAA6, 0x0000FFFF, 0x0000FF00};
  // The second modulo keeps negative indexes inside the table: -1 % 4 is -1, plus 4 is 3. Index 5
  // gives 1.
  return colors[((iIndex % 4) + 4) % 4];
}

std::string TOrdinaryPlayerControl::GetDeviceConfigID() {
  return NodeID(GetPlaybackControlIndex(), GetIndex());
}

TPlaylistItemTypes TOrdinaryPlayerControl::GetAutoLoadItemTypes() {
  TReadScope read(*this);
  return fAutoLoadItemTypes;
}

void TOrdinaryPlayerControl::SetAutoLoadItemTypes(TPlaylistItemTypes iValue) {
  TUpdateScope update(*this);
  // An equal value leaves without setting the change bit.
  if (iValue == fAutoLoadItemTypes) return;
  fAutoLoadItemTypes = iValue;
  fChanged |= PLAYER_CHANGE_SETTINGS;
}

void TOrdinaryPlayerControl::RegisterDeviceConfigNodes() {
  TRef<IAudioDeviceConfig> config = Service<IAudioDeviceConfig>();
  if (!config) return;
  const std::string id = GetDeviceConfigID();
  const std::string path = FormatMessageText(Translate("Playlist %d"), {std::to_string(GetPlaybackControlIndex() + 1)}) +
                           "\\Player " + std::to_string(GetIndex() + 1);
  config->AddNode(adtPlayback, id, "Default", path + "\\" + Translate("Playback"), IPlaybackDevice::IID, true);
  // Naming the playback node's id here, where that node names "Default", chains pre-listening to
  // the deck's playback assignment.
  config->AddNode(adtPlayback, id + "_PFL", id, path + "\\" + Translate("PFL"), IPlaybackDevice::IID, true);
}

}  // namespace tessaron
