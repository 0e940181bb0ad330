/*
 * Binds two optional script procedures once a script is compiled and calls the matching one when a
 * cartwall message arrives. The two function members carry the binding from AfterCompile to
 * ProcessMessage.
 */
#include "playoutwindow/NotificationScriptPlugin.h"

#include "interfaces/Factory.h"
#include "interfaces/Messages.h"

namespace tessaron {

// A null script empties both members, so procedures bound from an earlier script are not called
// any more.
void TCoreGUINotificationScriptPlugin::AfterCompile(const TRef<IScript>& iScript) {
  // The script engine gives its procedures upper-case names.
  fOnCartwallShow = iScript ? iScript->GetProcMethod("ONCARTWALLSHOW") : std::function<void()>();
  fOnCartwallHide = iScript ? iScript->GetProcMethod("ONCARTWALLHIDE") : std::function<void()>();
}

void TCoreGUINotificationScriptPlugin::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TInstanceObject::ProcessMessage(iMessage);
  if (!iMessage) return;
  const std::string& type = iMessage->GetMessageType();
  if (type == "CARTWALL_SHOW") {
    // Calling an empty std::function throws std::bad_function_call, hence the test.
    if (fOnCartwallShow) fOnCartwallShow();
  } else if (type == "CARTWALL_HIDE") {
    if (fOnCartwallHide) fOnCartwallHide();
  }
}

void RegisterCoreGUINotificationScriptPlugin(const TRef<IFactory>& iFactory) {
  if (iFactory)
    iFactory->RegisterClass(INotificationScriptPlugin::IID,
                            ClassOf<TCoreGUINotificationScriptPlugin>().CreateAdapter(), 0);
}

}  // namespace tessaron
