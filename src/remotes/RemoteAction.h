// TBaseRemoteAction: the base of the actions that drive one configured
// remote directly (a router's fader, a console's PFL, a board's output).
// "RemoteID" (element, default 0) counts, from 0 and in the order of the
// remote list, only the remotes of the action's kind; the lookup ignores
// whether the remote is enabled or active, and a number without such a
// remote fails the action with "No such item".
#pragma once

#include <cstdint>
#include <string>

#include "framework/BaseList.h"
#include "interfaces/InstanceData.h"
#include "model/BaseAction.h"
#include "remotes/RemoteInterfaces.h"

namespace tessaron {

// The remote number iIndex (from 0) among the remotes of the instance that
// implement T, in list order; EListError "No such item" when there is none.
template <class T>
TRef<T> FindRemoteOfKind(const TRef<IInstanceData>& iInstance, int32_t iIndex) {
  TRef<IRemoteController> remotes = iInstance ? iInstance->GetRemoteController() : TRef<IRemoteController>();
  if (!remotes) throw EListError("No such item");
  return FindListItem<T>(TRef<IBaseList>(remotes), iIndex);
}

class TBaseRemoteAction : public TBaseAction, public virtual IRemoteAction {
  TESSARON_PERSISTENT_FIELDS(TBaseRemoteAction, TBaseAction,
                             PersistentField(&TBaseRemoteAction::fRemoteID, PersistentIntegerAttribute("RemoteID", 0)));

 public:
  using TBaseAction::TBaseAction;

  int32_t GetRemoteID() override { return GetLocked(fRemoteID); }
  void SetRemoteID(int32_t iValue) override { WriteLocked(fRemoteID, iValue); }

 protected:
  // The target of the action's kind T.
  template <class T>
  TRef<T> TargetRemote() {
    return FindRemoteOfKind<T>(fInstance, GetRemoteID());
  }

  int32_t fRemoteID = 0;
};

}  // namespace tessaron
