#pragma once

#include <vector>

#include "interfaces/Interface.h"

namespace tessaron {

// One child row a playlist view shows under an entry: an entry of a
// container (at any depth) or a region of a region container.
struct TContainerChildRow {
  int Kind = 0;
  TRef<IInterface> Item;
  TRef<IInterface> Metadata;
  int Level = 1;
  // The region of a region row (from 1).
  int Region = 0;
};

// The node kinds a view gives its child rows.
struct TContainerRowKinds {
  int Child = 0;
  int Region = 0;
};

// The wanted child rows of an item: a container's entries (and theirs), a
// region container's regions with each region's content. Nothing deeper
// than iMaxLevel, so a container that holds itself ends there.
void CollectContainerChildRows(const TRef<IInterface>& iItem, int iLevel, int iMaxLevel, int iRegionCount,
                               TContainerRowKinds iKinds, std::vector<TContainerChildRow>& oRows);

}  // namespace tessaron
