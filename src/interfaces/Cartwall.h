// The cartwall as other subsystems see it: a grid of carts, each a player
// deck that plays from a small playlist of its own (its stack), can start,
// stop or fade other carts when it starts (triggers) and can be switched
// into a PFL mode in which START and STOP pre-listen instead of going on air.
//
// The cartwall control owns the carts, keeps their common options, obeys the
// wall-wide "CARTWALL ..." text commands and forwards the carts' state
// changes as "CARTWALL_PLAYERCONTROL_STATECHANGE" (cart index, old state,
// new state) and "CARTWALL_PLAYERCONTROL_EOFWARNING" (cart index); its own
// change message is "CARTWALLCONTROL_CHANGE".  Carts send the deck messages
// ("PLAYERCONTROL_*") with player type ptCartPlayer, parent -1 and the
// 0-based cart index.  The wall, its carts and their stacks share one lock.
//
// The wall's content is kept as an XML element "CartWall" with one
// "CartSlot" per cart (a cart set file ".qxc" holds it under the document
// element "TessaronCartwall"; desktops embed it).
#pragma once

#include <cstdint>

#include "interfaces/EnumTypes.h"
#include "interfaces/Objects.h"
#include "interfaces/Playlist.h"
#include "interfaces/Playout.h"
#include "interfaces/XML.h"

namespace tessaron {

// Options of the cartwall, one on/off key each in section "Cartwall" of the
// main category (the key is the name without "cwco").  The last seven map
// one to one onto the carts' player options.
TESSARON_ENUM(TCartwallControlOption, "cwco", cwcoSaveWithDesktop, cwcoSaveWithTemplate, cwcoKeepOpen, cwcoLogging,
              cwcoIndependentPFL, cwcoIndependentPFLEndMon, cwcoAutoPFLOff, cwcoAutoFadeOut, cwcoResetLoop,
              cwcoResetHook);
TESSARON_ENUM_CAPTIONS(TCartwallControlOption, "Save cartwall content in desktop files (.qxd)",
                       "Save cartwall content in desktop templates (.qxt)", "Keep open when starting a new desktop",
                       "Include in logging", "Allow simultaneous playback and PFL",
                       "PFL during playback starts End Mon", "Auto PFL OFF on START",
                       "Auto fadeout at Fade Out marker", "Switch off loop mode when player is closed",
                       "Switch off hook mode when player is closed");
using TCartwallControlOptions = TSet<TCartwallControlOption>;

// {cwcoSaveWithTemplate, cwcoKeepOpen, cwcoLogging}.
inline constexpr uint32_t DefaultCartwallControlOptionBits = (1u << 1) | (1u << 2) | (1u << 3);

inline constexpr const char* CARTWALLCONTROL_CHANGE = "CARTWALLCONTROL_CHANGE";
inline constexpr const char* CARTWALL_PLAYERCONTROL_STATECHANGE = "CARTWALL_PLAYERCONTROL_STATECHANGE";
inline constexpr const char* CARTWALL_PLAYERCONTROL_EOFWARNING = "CARTWALL_PLAYERCONTROL_EOFWARNING";

// One cart.  Open, Close and Stop work on the stack: Open loads an item of
// the stack (an item from elsewhere replaces the stack), Close clears the
// stack, Stop stops and then loads the next stack entry (the same item again
// when the stack holds one).  GetPlaybackControlIndex is always -1.
class ICartPlayerControl : public virtual IPlayerControl {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{88422EDF-BEB9-4D1B-A4FE-AC5961467BCA}");
  virtual bool GetPFLMode() = 0;
  virtual void SetPFLMode(bool iValue) = 0;
  // iIndex: the target cart (0-based); outside the wall an ERangeError.
  virtual bool GetStartTrigger(int32_t iIndex) = 0;
  virtual bool GetStopTrigger(int32_t iIndex) = 0;
  virtual bool GetFadeTrigger(int32_t iIndex) = 0;
  virtual void SetStartTrigger(int32_t iIndex, bool iValue) = 0;
  virtual void SetStopTrigger(int32_t iIndex, bool iValue) = 0;
  virtual void SetFadeTrigger(int32_t iIndex, bool iValue) = 0;
  // The cart's stack: adding an item that is not playable raises "Item is
  // not playable."; the loaded item cannot be deleted while it is loading,
  // playing, fading or at its end.
  virtual TRef<IPlaylist> GetStack() = 0;
  // The stack index of the loaded item, -1 when nothing is loaded.
  virtual int32_t GetStackIndex() = 0;
  // Loads the stack entry iValue.
  virtual void SetStackIndex(int32_t iValue) = 0;
  // A new "CartSlot" element (stack and triggers) of iDocument.
  virtual TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument) = 0;
  // Replaces stack and triggers from a slot element (also the older forms);
  // a playing or fading cart keeps what it has.
  virtual void LoadFromXML(const TRef<ISXMLNode>& iXML) = 0;
};

// The stack of a cart.  A stack can outlive its cart (a view may hold it);
// the cart detaches it first, so it no longer calls back.
class ICartPlayerControlPlaylist : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{FAA38E90-F0C2-4354-9DA6-69820F7F3608}");
  virtual void DetachOwner() = 0;
};

class ICartWallControl : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{B6410801-D50B-4796-8708-18DCC9DDCE02}");
  virtual int32_t GetPlayerCountX() = 0;
  virtual int32_t GetPlayerCountY() = 0;
  // X * Y; cart index = row * X + column.
  virtual int32_t GetPlayerCount() = 0;
  // At or above the count: Exception "CartWall.PlayerControl: index out of
  // bounds (%d)"; negative: ERangeError.  The cart lives as long as the wall.
  virtual TRef<ICartPlayerControl> GetPlayer(int32_t iIndex) = 0;
  virtual bool GetPFLMode() = 0;
  virtual void SetPFLMode(bool iValue) = 0;
  virtual TCartwallControlOptions GetOptions() = 0;
  virtual void SetOptions(TCartwallControlOptions iValue) = 0;
  // Closes every cart that is not playing or fading.
  virtual void CloseAll() = 0;
  // A new "CartWall" element of iDocument with every cart's slot.
  virtual TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument) = 0;
  // CloseAll, then child i of the "CartWall" element iXML to cart i.
  virtual void LoadFromXML(const TRef<ISXMLNode>& iXML) = 0;
};

}  // namespace tessaron
