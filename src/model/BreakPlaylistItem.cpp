/*
 * Gives a new dummy item its type and a title translated once, at construction.
 */
#include "model/BreakPlaylistItem.h"

#include "framework/Translation.h"

namespace tessaron {

TDummyPlaylistItem::TDummyPlaylistItem(const TRef<IInstanceData>& iInstance) : TPlaylistItem(iInstance) {
  fTitle = Translate("Dummy");
  fItemType = pitDummy;
}

}  // namespace tessaron
