/*
 * Makes the action list and the core action classes known to a factory under their interface IDs.
 * RegisterCoreActionClasses registers the list class itself, then passes the action classes as
 * template arguments to a helper that registers them one by one.
 */
#include "model/CoreActions.h"

#include "model/ActionList.h"
#include "model/ActionListAction.h"
#include "model/AutomationActions.h"
#include "model/DatabaseActions.h"
#include "model/DownloadFileAction.h"
#include "model/StringActions.h"
#include "model/URLActions.h"

namespace tessaron {

namespace {

// The comma fold registers the classes from left to right, in the order they are named in the
// call.
template <class... T>
void RegisterActions(const TRef<IFactory>& iFactory) {
  (iFactory->RegisterClass(IAction::IID, ClassOf<T>().CreateAdapter(), 0), ...);
}

}  // namespace

void RegisterCoreActionClasses(const TRef<IFactory>& iFactory) {
  // Without a factory nothing is registered and no error is raised.
  if (!iFactory) return;
  iFactory->RegisterClass(IActionList::IID, ClassOf<TActionList>().CreateAdapter(), 0);
  // An action class left out of this list is not registered here, even if its header is included
  // above.
  RegisterActions<TComPortAction, TExecuteCommandAction, TActionListAction, TEmergencyActionListAction, TDummyAction,
                  TPlayFileAction, TInsertFileAction, TPlayNetworkFileAction, TInsertNetworkFileAction,
                  TPlayStreamAction, TInsertStreamAction, TLoadPlaylistAction, TLoadAndPlayPlaylistAction,
                  TInsertPlaylistAction, TInsertAndPlayPlaylistAction, TAppendPlaylistAction, TAutomationOnAction,
                  TAutomationOffAction, TAutomationPlayAction, TAutomationNextAction, TAutomationStopAction,
                  TDatabaseLoadPlaylistAction, TDatabaseLoadAndPlayPlaylistAction, TDatabaseInsertPlaylistAction,
                  TDatabaseInsertAndPlayPlaylistAction, TDatabaseAppendPlaylistAction, TDownloadFileAction>(iFactory);
}

}  // namespace tessaron
