// Option sets in check lists: one row per member of the filter, in member
// order, ticked when the member is in the set.
#pragma once

#include <cstdint>

#include "framework/Enum.h"

class QListWidget;

namespace tessaron {

namespace detail {
// Fills the rows once (when the box has none), then ticks them.
void CheckListFromBits(QListWidget* iBox, const TTypeInfo& iType, uint32_t iValue, uint32_t iFilter);
uint32_t CheckListToBits(QListWidget* iBox, const TTypeInfo& iType, uint32_t iFilter);
}  // namespace detail

template <class S>
class TGUIEnumSet {
  using T = typename S::ElementType;

 public:
  static void ToCheckListBox(QListWidget* iBox, S iValue) {
    ToCheckListBoxFiltered(iBox, iValue, TEnumSet<S>::AllValues());
  }
  // A box is filled once: it shows one filter for its lifetime.
  static void ToCheckListBoxFiltered(QListWidget* iBox, S iValue, S iFilter) {
    detail::CheckListFromBits(iBox, TypeInfoOf<T>(), iValue.Bits(), iFilter.Bits());
  }
  static S FromCheckListBox(QListWidget* iBox) { return FromCheckListBoxFiltered(iBox, TEnumSet<S>::AllValues()); }
  // Members outside iFilter are never in the result.
  static S FromCheckListBoxFiltered(QListWidget* iBox, S iFilter) {
    return S::FromBits(detail::CheckListToBits(iBox, TypeInfoOf<T>(), iFilter.Bits()));
  }
};

}  // namespace tessaron
