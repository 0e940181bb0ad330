// TCartWallControl: the cartwall, a grid of carts with common options.
//
// - Reads once, when it is made, from section "Cartwall" of the main
//   category: "PlayerCountX" (3) by "PlayerCountY" (1) carts (cart index =
//   row * X + column), the options (one on/off key each), "EOFWarning"
//   (seconds) and "FadeDuration" (milliseconds) for every cart.  The count
//   cannot change while the wall exists.
// - The wall, its carts and their stacks share one lock; the wall's queue
//   is served by the dispatch thread, where it handles the remote
//   controller's "EXECUTE" commands ("CARTWALL STOP ALL", "CARTWALL PFL
//   ON", "CARTWALL VOLUME 50%", ...) and its carts' messages: a cart's
//   "PLAYERCONTROL_START" fires its triggers (a cart started by a trigger
//   starts its own in turn), state changes and EOF warnings are forwarded
//   as "CARTWALL_PLAYERCONTROL_STATECHANGE" and
//   "CARTWALL_PLAYERCONTROL_EOFWARNING".
// - Registers the device nodes "Cartwall" and "Cartwall_PFL" and removes
//   them when it goes; each cart adds and removes its own.
// - Made by the engine (CreateObject<TCartWallControl>(instance)), which
//   holds it by reference for its own run time.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/UpdateObject.h"
#include "interfaces/Cartwall.h"
#include "playout/CartPlayerControl.h"

namespace tessaron {

// Change bits of the wall.
constexpr uint32_t CARTWALL_CHANGE_PFLMODE = 1;
constexpr uint32_t CARTWALL_CHANGE_OPTIONS = 2;

class TCartWallControl : public TUpdateObject, public virtual ICartWallControl {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCartWallControl, .ID = "CartWallControl", .Description = "Cartwall");

  explicit TCartWallControl(const TRef<IInstanceData>& iInstance);
  ~TCartWallControl() override;

  // The player options that a set of wall options gives every cart.
  static TPlayerControlOptions PlayerOptionsOf(TCartwallControlOptions iOptions);

  // IObservable, one implementation for every base.
  void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
  void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
  TObjectID GetObjectID() override { return TUpdateObject::GetObjectID(); }

  // ICartWallControl
  int32_t GetPlayerCountX() override { return fPlayerCountX; }
  int32_t GetPlayerCountY() override { return fPlayerCountY; }
  int32_t GetPlayerCount() override { return int32_t(fPlayerControl.size()); }
  TRef<ICartPlayerControl> GetPlayer(int32_t iIndex) override;
  bool GetPFLMode() override;
  void SetPFLMode(bool iValue) override;
  TCartwallControlOptions GetOptions() override;
  void SetOptions(TCartwallControlOptions iValue) override;
  void CloseAll() override;
  TRef<ISXMLNode> SaveAsXML(const TRef<ISXMLDocument>& iDocument) override;
  void LoadFromXML(const TRef<ISXMLNode>& iXML) override;

  // A wall text command (the first data value of an "EXECUTE" message);
  // false when the text is none of the wall's own.
  bool ExecuteCommand(const std::string& iCommand);

 protected:
  void CreateMessageQueue() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  void FireTriggers(int32_t iIndex);
  void ApplyOptions(TCartwallControlOptions iValue);

  int32_t fPlayerCountX = 0;
  int32_t fPlayerCountY = 0;
  // Made in the constructor, freed in BeforeDestruction; the vector itself
  // never changes in between, so reading it needs no lock.
  std::vector<TOwned<TCartPlayerControl>> fPlayerControl;
  bool fPFLMode = false;
  TCartwallControlOptions fOptions;
  TPlayerControlOptions fPlayerControlOptions;
  TMessageHandle fHandle = 0;
};

}  // namespace tessaron
