/*
 * Shows the actions of a list by caption and fits the general list page to them. The form places a
 * TActionListTreeView in the page's tree panel, FormCreate collects the action classes the factory
 * knows, and the list itself is held by the base page, with SetActionList and GetActionList
 * converting its type on the way in and out.
 */
#include "gui/EditActionList.h"

#include <QHeaderView>

#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "interfaces/Actions.h"
#include "interfaces/Factory.h"

namespace tessaron {

TActionListTreeView::TActionListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TPersistentListTreeView(iOwner, iInstance) {
  setRootIsDecorated(false);
  setHeaderHidden(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragDropMode(QAbstractItemView::DragDrop);
  SetColumns({QStr(Translate("Action"))});
}

// An item that does not support IAction still has its row, with an empty text.
QString TActionListTreeView::GetNodeText(const TListNode& iNode, int iColumn) {
  if (iColumn != 0) return {};
  TRef<IAction> action = Supports<IAction>(iNode.Item);
  return action ? QStr(action->GetCaption()) : QString();
}

TEditActionListForm::TEditActionListForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseListConfigPageForm(iOwner, iInstance) {
  fTreeView = new TActionListTreeView(pnlTreeView, iInstance);
}

void TEditActionListForm::FormCreate() {
  // Emptied first, so that without an instance or a factory no classes from an earlier call
  // remain.
  fAddClasses.clear();
  if (TRef<IFactory> factory = fInstance ? fInstance->GetFactory() : TRef<IFactory>())
    fAddClasses = factory->GetClasses(IAction::IID);
  TBaseListConfigPageForm::FormCreate();
}

void TEditActionListForm::SetActionList(const TRef<IActionList>& iList) {
  SetList(TRef<IBaseList>(iList.get()));
}

TRef<IActionList> TEditActionListForm::GetActionList() const { return Supports<IActionList>(GetList()); }

}  // namespace tessaron
