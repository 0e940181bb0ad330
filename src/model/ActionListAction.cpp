/*
 * Runs the nested list with both offsets added: a caller's 10 and an own 5 start it at 15.
 */
#include "model/ActionListAction.h"

#include "model/ActionList.h"

namespace tessaron {

TActionListAction::TActionListAction(const TRef<IInstanceData>& iInstance)
    : TBaseAction(iInstance), fActionList(CreateActionList(iInstance)) {}

void TActionListAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  fActionList->Execute(iPlaylist, iTimeOffset + fTimeOffset);
}

}  // namespace tessaron
