// The cart stack editor: a small tool window over one cart's stack, the
// items the cart plays one after another.  The list is the text playlist
// view over the stack itself, so what is dropped, moved or deleted there
// goes through the stack's own rules (unplayable items are refused, the
// playing item stays, an empty cart loads the first entry that arrives).
// The entry the cart holds is drawn in bold.  GUI thread only.
#pragma once

#include "gui/BaseInstanceForm.h"
#include "editors/TextPlaylistTreeView.h"
#include "interfaces/Cartwall.h"

namespace tessaron {

class TCartStackTreeView : public TTextPlaylistTreeView {
 public:
  TCartStackTreeView(QWidget* iOwner, const TRef<ICartPlayerControl>& iPlayerControl,
                     const TRef<IInstanceData>& iInstance);
  ~TCartStackTreeView() override;

  QVariant GetNodeData(const TListNode& iNode, int iColumn, int iRole) override;

 protected:
  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 private:
  TRef<ICartPlayerControl> fPlayerControl;
  TRef<IObservable> fObservedPlayer;
};

class TEditCartStackForm : public TBaseInstanceForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TEditCartStackForm, .ID = "EditCartStack", .Description = "Cart Stack");
  TEditCartStackForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TEditCartStackForm() override;

  static TEditCartStackForm* Create(QWidget* iOwner, const TRef<ICartPlayerControl>& iPlayerControl,
                                    const TRef<IInstanceData>& iInstance);

  TCartStackTreeView* TreeView() const noexcept { return fTreeView; }
  const TRef<ICartPlayerControl>& GetPlayerControl() const noexcept { return fPlayerControl; }

 protected:
  void FormCreate() override;
  void showEvent(QShowEvent* iEvent) override;

 private:
  TRef<ICartPlayerControl> fPlayerControl;
  TCartStackTreeView* fTreeView = nullptr;
  QWidget* pnlList = nullptr;
  QWidget* Panel2 = nullptr;
  bool fShownOnce = false;
};

}  // namespace tessaron
