// The playout window's events for notification scripts: a script's
// procedures OnCartwallShow and OnCartwallHide run when the cartwall window
// is shown or hidden ("CARTWALL_SHOW", "CARTWALL_HIDE").  The plug-in has no
// queue of its own: the script host hands it every message it receives.
#pragma once

#include <functional>

#include "framework/InstanceObject.h"
#include "interfaces/Scripting.h"

namespace tessaron {

class IFactory;

class TCoreGUINotificationScriptPlugin : public TInstanceObject, public virtual INotificationScriptPlugin {
 public:
  TESSARON_CLASS_ATTRIBUTES(TCoreGUINotificationScriptPlugin, .ID = "CoreGUINotificationScriptPlugin");
  using TInstanceObject::TInstanceObject;

  void OnCompile(const TRef<IScript>& iScript) override {}
  void AfterCompile(const TRef<IScript>& iScript) override;
  // After the base handling: the script's procedure of the message, if any.
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  std::function<void()> fOnCartwallShow;
  std::function<void()> fOnCartwallHide;
};

// Registers the plug-in class under INotificationScriptPlugin.
void RegisterCoreGUINotificationScriptPlugin(const TRef<IFactory>& iFactory);

}  // namespace tessaron
