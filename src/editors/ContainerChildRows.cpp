/*
 * Flattens the content below a playlist entry into rows appended in display order, each parent
 * ahead of its descendants, by recursing through containers and region containers until the depth
 * limit is passed.
 */
#include "editors/ContainerChildRows.h"

#include <utility>

#include "framework/UpdateScope.h"
#include "interfaces/MultiPlaylist.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"

namespace tessaron {

void CollectContainerChildRows(const TRef<IInterface>& iItem, int iLevel, int iMaxLevel, int iRegionCount,
                               TContainerRowKinds iKinds, std::vector<TContainerChildRow>& oRows) {
  if (iLevel > iMaxLevel) return;
  auto addList = [&](const TRef<IPlaylist>& iList, int iListLevel) {
    if (!iList) return;
    // The entries are copied inside the read scope and walked after it ends, so the recursion into
    // nested lists doesn't run while this list is still being read.
    std::vector<std::pair<TRef<IInterface>, TRef<IInterface>>> entries;
    {
      TReadScope<IBaseList> read(iList.get());
      const int32_t count = iList->GetCount();
      entries.reserve(size_t(count));
      for (int32_t i = 0; i < count; ++i) entries.emplace_back(iList->GetListItem(i), iList->GetListItemMetadata(i));
    }
    for (auto& [item, metadata] : entries) {
      oRows.push_back({iKinds.Child, item, metadata, iListLevel, 0});
      CollectContainerChildRows(item, iListLevel + 1, iMaxLevel, iRegionCount, iKinds, oRows);
    }
  };
  if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem)) {
    addList(container->GetPlaylist(), iLevel);
  } else if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(iItem)) {
    // Regions start at 1 and stay below iRegionCount, so a count of 4 gives rows 1 to 3; the limit
    // of 255 keeps the uint8_t casts exact.
    for (int r = 1; r < iRegionCount && r <= 255; ++r) {
      oRows.push_back({iKinds.Region, iItem, {}, iLevel, r});
      if (regions->HasContent(uint8_t(r))) addList(regions->GetContent(uint8_t(r)), iLevel + 1);
    }
  }
}

}  // namespace tessaron
