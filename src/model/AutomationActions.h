// The actions that switch and drive the automation of a playback control.
#pragma once

#include <cstdint>

#include "model/BaseAction.h"

namespace tessaron {

// Base for actions that need nothing but a playback control: DoExecute resolves the target and
// hands it over, so a subclass supplies a single call. The time offset plays no part here.
class TBaseAutomationAction : public TBaseAction {
 public:
  using TBaseAction::TBaseAction;

 protected:
  // Works the target's automation (WorkAutomation).
  void DoExecute(int32_t iPlaylist, int32_t iTimeOffset) override;
  // iTarget is not null when called from DoExecute, since GetPlaybackControl raises instead of
  // returning an empty reference.
  virtual void WorkAutomation(const TRef<IPlaybackControl>& iTarget) = 0;
};

// Switches automation on without asking for playback, which is the call TAutomationPlayAction
// makes.
class TAutomationOnAction : public TBaseAutomationAction {
 public:
  // A saved action carries this ID in its "Class" attribute, so renaming it would cut stored
  // actions off from the class.
  TESSARON_CLASS_ATTRIBUTES(TAutomationOnAction, .ID = "AutomationOn", .Description = "Enable automation",
                            .Category = "Automation");
  using TBaseAutomationAction::TBaseAutomationAction;

 protected:
  void WorkAutomation(const TRef<IPlaybackControl>& iTarget) override { iTarget->SetAutomation(true); }
};

// Uses the same setter as TAutomationOnAction and issues no AutomationStop of its own.
class TAutomationOffAction : public TBaseAutomationAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAutomationOffAction, .ID = "AutomationOff", .Description = "Disable automation",
                            .Category = "Automation");
  using TBaseAutomationAction::TBaseAutomationAction;

 protected:
  void WorkAutomation(const TRef<IPlaybackControl>& iTarget) override { iTarget->SetAutomation(false); }
};

// Makes no SetAutomation call first; whatever the control does when automation is off is left to
// the control.
class TAutomationPlayAction : public TBaseAutomationAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAutomationPlayAction, .ID = "AutomationPlay",
                            .Description = "Start automation playback", .Category = "Automation");
  using TBaseAutomationAction::TBaseAutomationAction;

 protected:
  void WorkAutomation(const TRef<IPlaybackControl>& iTarget) override { iTarget->AutomationPlay(); }
};

// Asks for the next item without checking for an active player, unlike StartAutomationPlayback,
// which chooses between next and play.
class TAutomationNextAction : public TBaseAutomationAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAutomationNextAction, .ID = "AutomationNext", .Description = "Fade to next item",
                            .Category = "Automation");
  using TBaseAutomationAction::TBaseAutomationAction;

 protected:
  void WorkAutomation(const TRef<IPlaybackControl>& iTarget) override { iTarget->AutomationNext(); }
};

// Sends the stop alone and leaves the SetAutomation switch to TAutomationOffAction.
class TAutomationStopAction : public TBaseAutomationAction {
 public:
  TESSARON_CLASS_ATTRIBUTES(TAutomationStopAction, .ID = "AutomationStop",
                            .Description = "Stop automation playback", .Category = "Automation");
  using TBaseAutomationAction::TBaseAutomationAction;

 protected:
  void WorkAutomation(const TRef<IPlaybackControl>& iTarget) override { iTarget->AutomationStop(); }
};

}  // namespace tessaron
