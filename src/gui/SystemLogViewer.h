// The system log window: the logger's entries in a sortable two-column view
// (time, message), newest first; categories can be hidden, entries copied
// as text and the log cleared.  Entries logged by any thread reach the view
// through its GUI-thread message queue as the entry list announces its
// changes; hidden entries stay in the view as hidden rows, so changing the
// filter shows them again in place.
#pragma once

#include "gui/BaseInstanceForm.h"
#include "gui/ListTreeView.h"
#include "interfaces/Logger.h"

class QToolBar;
class QToolButton;
class QPushButton;

namespace tessaron {

class TSystemLogTreeView : public TBaseListTreeView {
 public:
  TSystemLogTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TSystemLogTreeView() override;

  TLogCategories GetFilter() const noexcept { return fFilter; }
  // Shows the entries of the categories in iFilter, hides the others.
  void SetFilter(TLogCategories iFilter);
  QAction* CopyAction() const noexcept { return fMICopy; }
  void UpdatePopupMenu() override;
  // The selected entries as text lines, oldest first, on the clipboard.
  void CopySelection();
  // "<date time> <category, 12 wide> <message>" lines of the selected
  // entries, from the last to the first in display order.
  std::string SelectionText();

  QString GetNodeText(const TListNode& iNode, int iColumn) override;
  QVariant GetNodeData(const TListNode& iNode, int iColumn, int iRole) override;
  int CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn) override;
  void InitNodeWithListItem(TListNode& iNode, const TRef<IInterface>& iItem,
                            const TRef<IInterface>& iMetadata) override;

 private:
  TRef<ILogger> fLogger;
  TLogCategories fFilter;
  QAction* fMICopy = nullptr;
};

class TSystemLogViewerForm : public TBaseInstanceForm {
 public:
  TSystemLogViewerForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TSystemLogViewerForm() override;

  TSystemLogTreeView* GetTreeView() const noexcept { return fTreeView; }
  // Asks first; "Yes" clears the logger's entries.
  void Clear();
  // Ticks the filter menu's items for the view's filter.
  void UpdateFilterMenu();

  QToolBar* tbMain = nullptr;
  QAction* acClear = nullptr;
  QToolButton* tbView = nullptr;
  QMenu* mnuView = nullptr;
  QWidget* pnlTreeView = nullptr;
  QWidget* pnlModalButtons = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  void FormCreate() override;
  void showEvent(QShowEvent* iEvent) override;

 private:
  TSystemLogTreeView* fTreeView = nullptr;
};

}  // namespace tessaron
