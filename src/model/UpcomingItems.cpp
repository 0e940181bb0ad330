#include "model/UpcomingItems.h"

#include <vector>

#include "framework/UpdateScope.h"
#include "interfaces/Engine.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

// The control whose list holds iItem, looked for among the controls after
// the first; the first control otherwise.
TRef<IPlaybackControl> ControlHolding(const TRef<IEngine>& iEngine, const TRef<IPlaylistItem>& iItem) {
  const int32_t count = iEngine->GetPlaybackControlCount();
  if (count <= 0) return {};
  if (iItem)
    for (int32_t i = 1; i < count; ++i) {
      TRef<IPlaybackControl> control = iEngine->GetPlaybackControl(i);
      if (control && control->IndexOf(TRef<IInterface>(iItem)) >= 0) return control;
    }
  return iEngine->GetPlaybackControl(0);
}

}  // namespace

TRef<IPlaylist> CollectUpcomingItems(const TRef<IInstanceData>& iInstance, const TRef<IPlaylistItem>& iItem,
                                     TPlaylistItemTypes iTypes) {
  TRef<IPlaylist> result = CreateTemporaryPlaylist(iInstance);
  if (iItem) result->Add(TRef<IInterface>(iItem));
  TRef<IEngine> engine = ServiceOf<IEngine>(iInstance);
  if (!engine) return result;
  TRef<IPlaybackControl> control = ControlHolding(engine, iItem);
  if (!control) return result;

  // Entries and their metadata share the control's lock; the items keep
  // their own, so their types are asked after the control is released.
  std::vector<TRef<IPlaylistItem>> candidates;
  {
    TReadScope read(*control);
    const int32_t count = control->GetCount();
    // A next player holding no entry of the list leaves nothing known to follow.
    const int32_t next = control->GetNextIndex();
    for (int32_t i = next < 0 ? count : next; i < count; ++i) {
      TRef<IPlaylistItemMetadata> metadata = control->GetMetadata(i);
      if (metadata && (metadata->GetState() == pisHistory || metadata->GetStatusFlags().Contains(pisfOverflow)))
        continue;
      candidates.push_back(control->GetItem(i));
    }
  }
  TUpdateScope update(*result);
  for (const TRef<IPlaylistItem>& item : candidates)
    if (item && iTypes.Contains(item->GetItemType())) result->Add(TRef<IInterface>(item));
  return result;
}

}  // namespace tessaron
