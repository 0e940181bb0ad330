// TCommandGrid: a table of fixed key columns and command columns, for the
// remote dialogs whose commands hang on numbered inputs (GPIs, logic
// addresses, switches, channels).  A command cell is edited with the
// in-place combo editor of the database windows (TComboBoxEditLink): the
// instance's command list, free text too; Enter keeps the text, Escape the
// cell's old one.  The key cells cannot be edited.  Editors are made only
// for the cell being edited, so thousands of rows stay cheap.
#pragma once

#include <QStringList>
#include <QTableWidget>
#include <string>
#include <vector>

#include "interfaces/InstanceData.h"

namespace tessaron {

class TCommandGrid : public QTableWidget {
 public:
  // iKeyColumns fixed columns first, then the command columns.
  TCommandGrid(QWidget* iParent, const TRef<IInstanceData>& iInstance, const QStringList& iHeaders,
               int iKeyColumns);
  // Appends a row of keys and commands.
  void AddRow(const std::vector<std::string>& iKeys, const std::vector<std::string>& iCommands);
  std::string Command(int iRow, int iCommandColumn) const;
  void SetCommand(int iRow, int iCommandColumn, const std::string& iText);
  // Ends an edit in progress (its text is kept).
  void EndEdit();
  const QStringList& Commands() const noexcept { return fCommands; }

 private:
  int fKeyColumns;
  QStringList fCommands;
};

}  // namespace tessaron
