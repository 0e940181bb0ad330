// Registration of the action list and of the core action classes with the
// class registry.
#pragma once

#include "interfaces/Factory.h"

namespace tessaron {

// TActionList under IActionList (the list every holder of actions makes),
// then the core actions under IAction, in this order, each with priority 0:
// "ComPortSend", "ExecuteCommand", "ActionContainer",
// "EmergencyActionContainer", "DummyAction", "PlayFile", "InsertFile",
// "PlayNetworkFile", "InsertNetworkFile", "PlayStream", "InsertStream",
// "LoadPlaylist", "LoadAndPlayPlaylist", "InsertPlaylist",
// "InsertAndPlayPlaylist", "AppendPlaylist", "AutomationOn",
// "AutomationOff", "AutomationPlay", "AutomationNext", "AutomationStop",
// "DatabaseLoadPlaylist", "DatabaseLoadAndPlayPlaylist",
// "DatabaseInsertPlaylist", "DatabaseInsertAndPlayPlaylist",
// "DatabaseAppendPlaylist", "DownloadFile".
void RegisterCoreActionClasses(const TRef<IFactory>& iFactory);

}  // namespace tessaron
