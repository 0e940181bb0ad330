/*
 * Looks up the target before working it, so a failed lookup raises and WorkAutomation is not
 * reached.
 */
#include "model/AutomationActions.h"

namespace tessaron {

void TBaseAutomationAction::DoExecute(int32_t iPlaylist, int32_t iTimeOffset) {
  WorkAutomation(GetPlaybackControl(iPlaylist));
}

}  // namespace tessaron
