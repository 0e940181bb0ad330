/*
 * Fills the instance's table of service creators. Nothing is built while the function runs: it
 * stores callables, and each one does its work when it is later called with the instance.
 */
#include "app/AppServices.h"

#include "app/BaseModule.h"
#include "app/DatabaseList.h"
#include "app/InstanceHelpers.h"
#include "app/RemoteController.h"
#include "app/SerialPortManager.h"
#include "app/StandardAttributes.h"

namespace tessaron {

void AddAppServiceCreators(TInstanceServiceCreators& ioCreators) {
  ioCreators.SerialPortManager = CreateSerialPortManager;
  ioCreators.ClientList = [](const TRef<IInstanceData>&) { return TRef<IClientList>(MakeRef<TClientList>()); };
  ioCreators.ModuleList = [](const TRef<IInstanceData>&) { return TRef<IModuleList>(MakeRef<TModuleList>()); };
  ioCreators.RemoteController = [](const TRef<IInstanceData>& iInstance) {
    return TRef<IRemoteController>(CreateObject<TRemoteController>(iInstance));
  };
  ioCreators.DatabaseList = [](const TRef<IInstanceData>& iInstance) {
    return TRef<IDatabaseList>(CreateObject<TDatabaseList>(iInstance));
  };
  ioCreators.StandardAttributes = [](const TRef<IInstanceData>& iInstance) {
    return TRef<IStandardAttributeList>(CreateObject<TStandardAttributeList>(iInstance));
  };
  // Fills the list that the instance itself hands out, so this step needs an instance whose
  // standard attribute list can already be obtained.
  ioCreators.LoadStandardAttributes = [](const TRef<IInstanceData>& iInstance) {
    LoadStandardAttributes(iInstance, iInstance->GetStandardAttributes());
  };
  ioCreators.RunStandardActionList = [](const TRef<IInstanceData>& iInstance, TStandardActionList iList) {
    // A null list means there is nothing to run for this action, and the call then ends without an
    // error.
    if (TRef<IActionList> list = LoadDefaultActionList(iInstance, iList)) list->ExecuteAsync(0, 0);
  };
}

}  // namespace tessaron
