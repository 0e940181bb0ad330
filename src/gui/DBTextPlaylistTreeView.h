// The text playlist view of playlists of the program's own database: the
// database icons (original, customized or foreign item; timing; item
// type), bold fixed times, and the item properties as the way to customize
// an item of this database for this playlist.
#pragma once

#include <functional>
#include <string>

#include "gui/TextPlaylistTreeView.h"
#include "interfaces/ConfigObjects.h"

namespace tessaron {

class TDBTextPlaylistTreeView : public TTextPlaylistTreeView {
 public:
  TDBTextPlaylistTreeView(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                          const std::string& iColumnConfigSection, const TRef<IInstanceData>& iInstance);

  const TRef<IDBConnection>& GetDatabase() const noexcept { return fDatabase; }
  // A double click on a column goes here when set, else opens the properties.
  std::function<void(int iColumn)> OnColumnDblClick;

  QVariant GetNodeData(const TListNode& iNode, int iColumn, int iRole) override;
  // The icon of a cell (a TDatabaseIcon, or -1), for tests and painting.
  int DatabaseIconOf(const TListNode& iNode, int iColumn);

 protected:
  // An item of this database whose properties were saved is customized.
  void AfterProperties(const TRef<IPlaylistItem>& iItem, bool iAccepted) override;
  void RowDoubleClicked(int iRow, int iColumn) override;

 private:
  bool IsOwnItem(const TRef<IPlaylistItem>& iItem);

  TRef<IDBConnection> fDatabase;
};

}  // namespace tessaron
