/*
 * Shows and edits the items queued on one cart, in a list that works directly on the cart's stack
 * and marks the entry the cart holds. The window's Create hands over the cart, FormCreate builds
 * the list from it, and the list then observes the cart through its message queue. A change
 * message only asks for a repaint, and the repaint fetches the loaded index afresh through
 * GetNodeData, so no copy of that index is kept here.
 */
#include "playoutwindow/CartStackEditor.h"

#include <QFont>
#include <QHeaderView>
#include <QShowEvent>
#include <QVBoxLayout>

#include "framework/GUIMessageQueue.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "interfaces/Playlist.h"

namespace tessaron {

// ---- the list ----

TCartStackTreeView::TCartStackTreeView(QWidget* iOwner, const TRef<ICartPlayerControl>& iPlayerControl,
                                       const TRef<IInstanceData>& iInstance)
    : TTextPlaylistTreeView(iOwner, "CartStackPlaylist", iInstance), fPlayerControl(iPlayerControl) {
  setColumnHidden(colTime, true);
  header()->setStretchLastSection(false);
  // Title and artist share what the number and the duration leave in the
  // editor's narrow window.
  for (int column : {colTitle, colArtist}) header()->setSectionResizeMode(column, QHeaderView::Stretch);
  // Without a cart the view gets no list and no observer, and GetNodeData falls through to the
  // plain text playlist.
  if (fPlayerControl) SetList(TRef<IBaseList>(fPlayerControl->GetStack().get()));
  SetPlaylistOptions(TTextPlaylistTreeViewOptions{poDragSource, poDragDestination, poEditItem});
  // Sorted by the number column: the stack's own order.
  SetSorting(true);
  sortByColumn(colNumber, Qt::AscendingOrder);
  if (fPlayerControl) {
    fObservedPlayer = Supports<IObservable>(fPlayerControl);
    if (fObservedPlayer) fObservedPlayer->AddObserver(fMessageQueue->GetHandle());
  }
}

TCartStackTreeView::~TCartStackTreeView() {
  // Taken off before the queue goes, so that the cart keeps no handle of a list that has been
  // destroyed.
  if (fObservedPlayer && fMessageQueue) fObservedPlayer->RemoveObserver(fMessageQueue->GetHandle());
}

QVariant TCartStackTreeView::GetNodeData(const TListNode& iNode, int iColumn, int iRole) {
  if (iRole == Qt::FontRole && fPlayerControl && IsItemNode(iNode)) {
    TRef<IPlaylist> stack = fPlayerControl->GetStack();
    int32_t index = -1;
    int32_t loaded = -1;
    {
      // Both numbers are read in one scope, so that they describe the same moment of the cart.
      TReadScope read(*fPlayerControl);
      index = stack->IndexOf(iNode.Item);
      loaded = fPlayerControl->GetStackIndex();
    }
    // An item not found in the stack stays at -1; without the first test it would turn bold
    // whenever the cart reports -1 as its index.
    if (index >= 0 && index == loaded) {
      QFont bold = font();
      bold.setBold(true);
      return bold;
    }
  }
  return TTextPlaylistTreeView::GetNodeData(iNode, iColumn, iRole);
}

void TCartStackTreeView::ProcessMessage(const TRef<IBaseMessage>& iMessage) {
  TTextPlaylistTreeView::ProcessMessage(iMessage);
  const std::string& type = iMessage->GetMessageType();
  // The loaded entry moves with the cart's state and item.
  if (type == "PLAYERCONTROL_CHANGE" || type == "PLAYERCONTROL_ITEMCHANGE" || type == "PLAYERCONTROL_STATECHANGE")
    viewport()->update();
}

// ---- the window ----

TEditCartStackForm::TEditCartStackForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseInstanceForm(iOwner, iInstance) {}

TEditCartStackForm::~TEditCartStackForm() { FormDestroy(); }

TEditCartStackForm* TEditCartStackForm::Create(QWidget* iOwner, const TRef<ICartPlayerControl>& iPlayerControl,
                                               const TRef<IInstanceData>& iInstance) {
  return static_cast<TEditCartStackForm*>(
      FormClassOf<TEditCartStackForm>().Create(iOwner, iInstance, [&](TBaseInstanceForm* iForm) {
        // FormCreate takes the caption and the stack from this field, so it is filled here and not
        // after Create has returned.
        static_cast<TEditCartStackForm*>(iForm)->fPlayerControl = iPlayerControl;
      }));
}

void TEditCartStackForm::FormCreate() {
  setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
  // Closing only hides: the editor lives as long as its cart button.
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(317, 483);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pnlList = new QWidget(this);
  auto* listLayout = new QVBoxLayout(pnlList);
  listLayout->setContentsMargins(3, 3, 3, 3);
  Panel2 = new QWidget(this);
  Panel2->setFixedHeight(34);
  layout->addWidget(pnlList, 1);
  layout->addWidget(Panel2, 0);
  TBaseInstanceForm::FormCreate();
  const std::string caption = fPlayerControl ? fPlayerControl->GetCaption() : std::string();
  setWindowTitle(QStr(Translate("Cart Stack") + " " + caption));
  fTreeView = new TCartStackTreeView(pnlList, fPlayerControl, fInstance);
  listLayout->addWidget(fTreeView);
}

void TEditCartStackForm::showEvent(QShowEvent* iEvent) {
  TBaseInstanceForm::showEvent(iEvent);
  // Only the first show centres; afterwards the window comes back where the user left it.
  if (fShownOnce) return;
  fShownOnce = true;
  CentreOnScreen(this);
}

}  // namespace tessaron
