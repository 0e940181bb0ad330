/*
 * Shows the actions of one list as editable rows and reads or writes that list as a file. Row
 * texts come from an action's title or caption, and an edit goes straight back into the action as
 * its title, so the tree buffers nothing. The form adds no list pointer of its own: GetActionList
 * asks the base form each time, and UpdateFileActions derives the state of Load and Save from the
 * answer. It therefore has to run after SetList.
 */
#include "editors/EditActionList.h"

#include <QAction>
#include <QHeaderView>
#include <QToolBar>

#include "app/InstanceHelpers.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PlaylistDialogs.h"
#include "interfaces/Actions.h"
#include "interfaces/Exceptions.h"
#include "interfaces/Factory.h"

namespace tessaron {

// An item that is not an IAction gives an empty text. With no title and the caption "Play" the
// result is "Play"; with the title "Opener" it is "Opener".
std::string ActionDisplayText(const TRef<IInterface>& iAction) {
  TRef<IAction> action = Supports<IAction>(iAction);
  if (!action) return {};
  std::string title = action->GetTitle();
  return title.empty() ? action->GetCaption() : title;
}

TActionListTreeView::TActionListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TPersistentListTreeView(iOwner, iInstance) {
  setRootIsDecorated(false);
  setHeaderHidden(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragDropMode(QAbstractItemView::DragDrop);
  // A double click configures the action (the page's command); F2 or a
  // click on the selected row renames it.
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  SetColumns({QStr(Translate("Action"))});
  header()->setStretchLastSection(true);
  header()->setMinimumSectionSize(120);
}

QString TActionListTreeView::GetNodeText(const TListNode& iNode, int iColumn) {
  if (iColumn != 0) return {};
  return QStr(ActionDisplayText(iNode.Item));
}

// The inline editor asks for the edit role and so opens with the text the row shows, even when
// that is the caption.
QVariant TActionListTreeView::GetNodeData(const TListNode& iNode, int iColumn, int iRole) {
  if (iRole == Qt::EditRole && iColumn == 0) return GetNodeText(iNode, iColumn);
  return TPersistentListTreeView::GetNodeData(iNode, iColumn, iRole);
}

// Returns false when the action is left as it was. If an untitled action shows its caption "Play"
// and the user just presses Enter, storing "Play" would pin it as a title, and a later change of
// the caption would no longer show.
bool TActionListTreeView::SetNodeData(TListNode& iNode, int iColumn, const QVariant& iValue, int iRole) {
  if (iRole != Qt::EditRole || iColumn != 0 || fReadOnly) return false;
  TRef<IAction> action = Supports<IAction>(iNode.Item);
  if (!action) return false;
  const std::string text = StdStr(iValue.toString());
  // Confirming the caption unchanged gives no title.
  if (action->GetTitle().empty() && text == action->GetCaption()) return false;
  action->SetTitle(text);
  return true;
}

Qt::ItemFlags TActionListTreeView::GetNodeFlags(const TListNode& iNode, int iColumn) {
  Qt::ItemFlags flags = TPersistentListTreeView::GetNodeFlags(iNode, iColumn);
  // Rows whose item is no IAction gain no edit flag here, as SetNodeData would refuse them anyway.
  if (!fReadOnly && Supports<IAction>(iNode.Item)) flags |= Qt::ItemIsEditable;
  return flags;
}

TEditActionListForm::TEditActionListForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseListConfigPageForm(iOwner, iInstance) {
  fTreeView = new TActionListTreeView(pnlTreeView, iInstance);
  tbToolbar->addSeparator();
  acLoad = new QAction("Load", this);
  acSave = new QAction("Save", this);
  tbToolbar->addAction(acLoad);
  tbToolbar->addAction(acSave);
  QObject::connect(acLoad, &QAction::triggered, this, [this] { RunGUICommand([this] { LoadFromFile(); }); });
  QObject::connect(acSave, &QAction::triggered, this, [this] { RunGUICommand([this] { SaveToFile(); }); });
}

std::string TEditActionListForm::GetPath() { throw Exception("Invalid call"); }

void TEditActionListForm::FormCreate() {
  // Cleared first, so that without an instance or a factory there are no classes to offer.
  fAddClasses.clear();
  if (TRef<IFactory> factory = fInstance ? fInstance->GetFactory() : TRef<IFactory>())
    fAddClasses = factory->GetClasses(IAction::IID);
  TBaseListConfigPageForm::FormCreate();
  UpdateFileActions();
}

void TEditActionListForm::SetActionList(const TRef<IActionList>& iList) {
  SetList(TRef<IBaseList>(iList.get()));
  UpdateFileActions();
}

TRef<IActionList> TEditActionListForm::GetActionList() const { return Supports<IActionList>(GetList()); }

void TEditActionListForm::UpdateFileActions() {
  const bool bound = bool(GetActionList());
  acLoad->setEnabled(bound);
  acSave->setEnabled(bound);
}

void TEditActionListForm::LoadFromFile() {
  // Holding the list here means the file goes into the list that was bound when the dialog opened,
  // whatever the form is given meanwhile.
  TRef<IActionList> list = GetActionList();
  if (!list) return;
  TFileDialogRequest request;
  request.Title = Translate("Load Action List");
  request.Filter = GetActionListFileFilter();
  TFileDialogAnswer answer = RunFileDialog(request);
  if (!answer.Accepted || answer.Files.empty()) return;
  list->LoadFromFile(answer.Files.front());
  UpdateActions();
}

void TEditActionListForm::SaveToFile() {
  TRef<IActionList> list = GetActionList();
  if (!list) return;
  TFileDialogRequest request;
  request.Save = true;
  request.Title = Translate("Save Action List");
  request.Filter = GetActionListFileFilter();
  request.DefaultExtension = ".qxa";
  TFileDialogAnswer answer = RunFileDialog(request);
  if (!answer.Accepted || answer.Files.empty()) return;
  list->SaveToFile(answer.Files.front());
}

}  // namespace tessaron
