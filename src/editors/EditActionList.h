// The action-list editor page: the actions of one list by title (or, for an
// action without one, by caption), with Add (the action classes registered
// with the factory), Remove and Configure, Load and Save of action-list
// files, renaming in place, copy, cut, paste and drags (which also move
// actions within the list).  It edits the list object it is given in place;
// hosts embed it (the item dialog's Playback page for the start and stop
// actions, the nested list of an action-list action, the event editor, the
// standard action lists' page).
#pragma once

#include "gui/ConfigForms.h"
#include "gui/PersistentListTreeView.h"

namespace tessaron {

class IActionList;

// The actions of a list, one row each.  Editing a row's text gives the
// action that title; an empty text takes the title away again.
class TActionListTreeView : public TPersistentListTreeView {
 public:
  TActionListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  QString GetNodeText(const TListNode& iNode, int iColumn) override;
  QVariant GetNodeData(const TListNode& iNode, int iColumn, int iRole) override;
  bool SetNodeData(TListNode& iNode, int iColumn, const QVariant& iValue, int iRole) override;
  Qt::ItemFlags GetNodeFlags(const TListNode& iNode, int iColumn) override;
};

// How an action is named in lists: its title, or its caption without one.
std::string ActionDisplayText(const TRef<IInterface>& iAction);

class TEditActionListForm : public TBaseListConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TEditActionListForm, .ID = "EditActionList", .Description = "Actions");
  TEditActionListForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // The list edited in place; nil: none.
  void SetActionList(const TRef<IActionList>& iList);
  TRef<IActionList> GetActionList() const;
  // The page lives only inside other forms: it has no place in the
  // configuration tree ("Invalid call").
  static std::string GetPath();

  // The toolbar's file commands: a file dialog, then the bound list loads
  // or writes the chosen file; a failure reaches the caller.
  void LoadFromFile();
  void SaveToFile();

  QAction* acLoad = nullptr;
  QAction* acSave = nullptr;

 protected:
  void FormCreate() override;
  void UpdateFileActions();
};

}  // namespace tessaron
