// The actions that switch and drive the automation of a playback control.
#pragma once

#include <cstdint>

#include "model/BaseAction.h"

namespace tessaron {

class TBaseAutomationAction : public TBaseAction {
 public:
  using TBaseAction::TBaseAction;

 protected:
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;
};

class TAutomationOnAction : public TBaseAutomationAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAutomationOnAction, .ID = "AutomationOn", .Description = "Enable automation",
                            .Category = "Automation");
  using TBaseAutomationAction::TBaseAutomationAction;
};

class TAutomationOffAction : public TBaseAutomationAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAutomationOffAction, .ID = "AutomationOff", .Description = "Disable automation",
                            .Category = "Automation");
  using TBaseAutomationAction::TBaseAutomationAction;
};

class TAutomationPlayAction : public TBaseAutomationAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAutomationPlayAction, .ID = "AutomationPlay",
                            .Description = "Start automation playback", .Category = "Automation");
  using TBaseAutomationAction::TBaseAutomationAction;
};

class TAutomationNextAction : public TBaseAutomationAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAutomationNextAction, .ID = "AutomationNext", .Description = "Fade to next item",
                            .Category = "Automation");
  using TBaseAutomationAction::TBaseAutomationAction;
};

class TAutomationStopAction : public TBaseAutomationAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAutomationStopAction, .ID = "AutomationStop",
                            .Description = "Stop automation playback", .Category = "Automation");
  using TBaseAutomationAction::TBaseAutomationAction;
};

}  // namespace tessaron
