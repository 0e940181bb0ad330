// Assist mode: the steps of the update pass while the operator starts the
// decks (housekeeping of ended decks, links between items, auto-load,
// leading entries that cannot play).
#include "playout/PlaybackControl.h"

namespace tessaron {

void TPlaybackControl::PlayerHousekeeping() {}

bool TPlaybackControl::FollowLink(int32_t iPlayer) { return false; }

bool TPlaybackControl::UpdateLinkedItems() { return false; }

bool TPlaybackControl::AutoLoadPlayers() { return false; }

bool TPlaybackControl::CleanUpNonPlayables() { return false; }

}  // namespace tessaron
