/*
 * Builds and fills a table whose first columns are read-only keys and whose remaining columns hold
 * editable commands. The constructor reads the instance's command list once and gives all command
 * columns one shared editor. AddRow creates the cells that Command and SetCommand then address by
 * a column number counted after the keys. Call EndEdit before reading the cells, or a text still
 * being typed is missed.
 */
#include "remotes/CommandGrid.h"

#include <QHeaderView>

#include "dbgui/DBComboEditors.h"
#include "gui/GUIHelpers.h"
#include "interfaces/Strings.h"

namespace tessaron {

TCommandGrid::TCommandGrid(QWidget* iParent, const TRef<IInstanceData>& iInstance, const QStringList& iHeaders,
                           int iKeyColumns)
    : QTableWidget(0, int(iHeaders.size()), iParent), fKeyColumns(iKeyColumns) {
  setHorizontalHeaderLabels(iHeaders);
  horizontalHeader()->setStretchLastSection(true);
  for (int c = iKeyColumns; c < iHeaders.size(); ++c) horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(22);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Choosing a cell edits it at once.
  setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::DoubleClicked |
                  QAbstractItemView::EditKeyPressed);
  // Without an instance or a command list, fCommands stays empty and the editor has no entries to
  // offer.
  if (TRef<IStrings> commands = iInstance ? iInstance->GetCommandList() : TRef<IStrings>())
    for (int32_t i = 0; i < commands->GetCount(); ++i) fCommands << QStr(commands->GetItem(i));
  // One editor for every command column: the command list, free text allowed.
  auto* editor = new TComboBoxEditLink(this, fCommands);
  for (int c = iKeyColumns; c < iHeaders.size(); ++c) setItemDelegateForColumn(c, editor);
}

void TCommandGrid::AddRow(const std::vector<std::string>& iKeys, const std::vector<std::string>& iCommands) {
  const int row = rowCount();
  insertRow(row);
  // Surplus keys are ignored, and missing ones leave their cells without an item.
  for (int c = 0; c < fKeyColumns && size_t(c) < iKeys.size(); ++c) {
    auto* key = new QTableWidgetItem(QStr(iKeys[size_t(c)]));
    key->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    setItem(row, c, key);
  }
  for (int c = fKeyColumns; c < columnCount(); ++c) {
    const size_t i = size_t(c - fKeyColumns);
    // A command cell gets an item even when iCommands is too short, because SetCommand does
    // nothing where no item exists.
    setItem(row, c, new QTableWidgetItem(i < iCommands.size() ? QStr(iCommands[i]) : QString()));
  }
}

std::string TCommandGrid::Command(int iRow, int iCommandColumn) const {
  const QTableWidgetItem* cell = item(iRow, fKeyColumns + iCommandColumn);
  return cell ? StdStr(cell->text()) : std::string();
}

void TCommandGrid::SetCommand(int iRow, int iCommandColumn, const std::string& iText) {
  if (QTableWidgetItem* cell = item(iRow, fKeyColumns + iCommandColumn)) cell->setText(QStr(iText));
}

void TCommandGrid::EndEdit() {
  // With no editor open there is no widget and nothing happens. The commit must come before the
  // close, which by itself would drop the text.
  if (QWidget* editor = indexWidget(currentIndex())) {
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
  }
}

}  // namespace tessaron
