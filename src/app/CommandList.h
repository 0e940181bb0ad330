// The list of every text command the running system understands, for the
// configuration pages and editors to pick from: built afresh from the
// current numbers of playback controls, players and cart players (1-based in
// the commands), then extended by every loaded module.  Sorted without
// regard to case, each command once.
#pragma once

#include "interfaces/InstanceData.h"
#include "interfaces/Strings.h"

namespace tessaron {

// A new list owned by the caller.  Also brings the device assignment's nodes
// up to date for the current players.
TRef<IStrings> BuildCommandList(const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
