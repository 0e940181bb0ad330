/*
 * Fills a check list from a bit set and reads one back. Rows carry no member number: both
 * functions walk the members upwards and count one row for each bit in the filter, so a box is
 * read with the filter it was filled with. With filter 0b101, row 1 is member 2.
 */
#include "gui/GUIEnumSet.h"

#include <QListWidget>

namespace tessaron::detail {

void CheckListFromBits(QListWidget* iBox, const TTypeInfo& iType, uint32_t iValue, uint32_t iFilter) {
  if (iBox->count() == 0) {
    for (size_t i = 0; i < iType.Count && i < 32; ++i) {
      if (!(iFilter & (1u << i))) continue;
      auto* row = new QListWidgetItem(QString::fromStdString(EnumValueToCaption(iType, int(i))), iBox);
      row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
      row->setCheckState(Qt::Unchecked);
    }
  }
  int row = 0;
  for (size_t i = 0; i < iType.Count && i < 32; ++i) {
    if (!(iFilter & (1u << i))) continue;
    // Stops where the box has fewer rows than the filter has members, since item() gives null past
    // the end.
    if (row >= iBox->count()) break;
    iBox->item(row++)->setCheckState(iValue & (1u << i) ? Qt::Checked : Qt::Unchecked);
  }
}

uint32_t CheckListToBits(QListWidget* iBox, const TTypeInfo& iType, uint32_t iFilter) {
  uint32_t result = 0;
  int row = 0;
  for (size_t i = 0; i < iType.Count && i < 32; ++i) {
    if (!(iFilter & (1u << i))) continue;
    if (row >= iBox->count()) break;
    if (iBox->item(row++)->checkState() == Qt::Checked) result |= 1u << i;
  }
  return result;
}

}  // namespace tessaron::detail
