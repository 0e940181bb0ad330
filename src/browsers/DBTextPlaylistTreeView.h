// The text playlist view of playlists of the program's own database: the
// database icons (original, customized or foreign item; timing; item
// type), bold fixed times, and the item properties as the way to customize
// an item of this database for this playlist.  The database window's
// playlist page shows TDBMainTextPlaylistTreeView: all standard columns,
// one column per standard attribute, and the mix editor in its menu.
#pragma once

#include <functional>
#include <string>

#include "editors/TextPlaylistTreeView.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/InstanceServices.h"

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
  // Entries put into a container customize the top-level item above them.
  void ItemsInserted(const TRef<IBaseList>& iList, int iRow) override;

 private:
  bool IsOwnItem(const TRef<IPlaylistItem>& iItem);

  TRef<IDBConnection> fDatabase;
};

class TDBMainTextPlaylistTreeView : public TDBTextPlaylistTreeView {
 public:
  // Width of an attribute column.
  static constexpr int AttributeColumnWidth = 120;

  TDBMainTextPlaylistTreeView(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                              const std::string& iColumnConfigSection, const TRef<IInstanceData>& iInstance);

  // The first column of the attributes (after the standard columns).
  int GetFirstAttributeColumn() const noexcept { return fFirstAttributeColumn; }
  const TRef<IStandardAttributeList>& GetAttributes() const noexcept { return fAttributes; }
  // The mix editor over the focused entry and its neighbour (zoomed to the
  // mix point: true) or over the selection.
  std::function<void(const TRef<IPlaylist>& iItems, bool iZoom)> OnMixEditor;
  QAction* MixEditorThisAndPreviousAction() const noexcept { return fMIMixEditorThisAndPrevious; }
  QAction* MixEditorSelectionAction() const noexcept { return fMIMixEditorSelection; }
  QAction* MixEditorThisAndNextAction() const noexcept { return fMIMixEditorThisAndNext; }

  QString GetNodeText(const TListNode& iNode, int iColumn) override;
  int CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn) override;
  void UpdatePopupMenu() override;

 protected:
  void contextMenuEvent(QContextMenuEvent* iEvent) override;

 private:
  void MixEditor(const TRef<IPlaylist>& iItems, bool iZoom);

  TRef<IStandardAttributeList> fAttributes;
  int fFirstAttributeColumn = colDuration + 1;
  TRef<IInterface> fMixEditorModule;
  QAction* fMIMixEditorThisAndPrevious = nullptr;
  QAction* fMIMixEditorSelection = nullptr;
  QAction* fMIMixEditorThisAndNext = nullptr;
};

}  // namespace tessaron
