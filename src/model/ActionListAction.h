// Actions that nest an action list, and the placeholder that does nothing.
#pragma once

#include <cstdint>

#include "model/BaseAction.h"

namespace tessaron {

// Runs its nested list (element "Actions") with the caller's time offset
// plus its own; a failure inside the nested list stays there.
class TActionListAction : public TBaseAction, public virtual IActionListAction {
  TESSARON_PERSISTENT_FIELDS(TActionListAction, TBaseAction,
                             PersistentField(&TActionListAction::fActionList,
                                             PersistentSerializableAttribute("Actions", 0, PERSISTENT_CHANGE_ALL,
                                                                             true)));

 public:
  TESSARON_CLASS_ATTRIBUTES(TActionListAction, .ID = "ActionContainer", .Description = "Work an action list");
  explicit TActionListAction(const TRef<IInstanceData>& iInstance);

  TRef<IActionList> GetActionList() override { return fActionList; }

 protected:
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;

 private:
  TRef<IActionList> fActionList;
};

// The same, run only after an earlier action of the outer list failed.
class TEmergencyActionListAction : public TActionListAction, public virtual IEmergencyAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TEmergencyActionListAction, .ID = "EmergencyActionContainer",
                            .Description = "Emergency actions");
  using TActionListAction::TActionListAction;
};

class TDummyAction : public TBaseAction, public virtual IDummyAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TDummyAction, .ID = "DummyAction", .Description = "No action");
  using TBaseAction::TBaseAction;

 protected:
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override {}
};

}  // namespace tessaron
