// The items that follow a logged item in the playout: the list the extended
// placeholders ("%+a" is the artist of the next item) expand against.  The
// log interfaces collect it when a play starts and hand it to
// ExpandPlaceholdersEx (app/Placeholders.h) with their set of logged item
// types.
#pragma once

#include "interfaces/CommonEnums.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Playlist.h"

namespace tessaron {

// A new playlist holding iItem, then the entries that automation will play
// after it: from the next index of the playback control holding iItem (the
// first control when none of the others holds it) to the end, those whose
// item type is in iTypes, that are not in the history and that do not
// overflow a fixed time.  Without an engine or playback controls, or when the
// control knows no next entry, the list holds iItem alone.  The control's
// read lock is held only while its entries are read.
TRef<IPlaylist> CollectUpcomingItems(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                     TPlaylistItemTypes iTypes);

}  // namespace tessaron
