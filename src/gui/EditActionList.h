// The action-list editor page: the actions of one list by caption, with
// Add (the action classes registered with the factory), Remove and
// Configure, copy, cut, paste and drags.  It edits the list object it is
// given in place; hosts embed it (the item dialog's Playback page for the
// start and stop actions, the standard action lists' page).
#pragma once

#include "gui/ConfigForms.h"
#include "gui/PersistentListTreeView.h"

namespace tessaron {

class IActionList;

// The actions of a list, one caption per row.
class TActionListTreeView : public TPersistentListTreeView {
 public:
  TActionListTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  QString GetNodeText(const TListNode& iNode, int iColumn) override;
};

class TEditActionListForm : public TBaseListConfigPageForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TEditActionListForm, .ID = "EditActionList", .Description = "Actions");
  TEditActionListForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  // The list edited in place; nil: none.
  void SetActionList(const TRef<IActionList>& iList);
  TRef<IActionList> GetActionList() const;

 protected:
  void FormCreate() override;
};

}  // namespace tessaron
