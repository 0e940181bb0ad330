// The liquid cartwall window: the pages of the liquid cartwall module as
// tabs, the current page's items as small windows placed on a grid of cells
// that scales with the window.  Nine handles on each item move its edges or
// the whole item with the mouse, snapping to the grid; items dropped from
// any list land on the cell under the mouse; a click on an item plays it.
// GUI thread only; the module's messages arrive through the window's queue.
#pragma once

#include <QPoint>
#include <QRect>
#include <array>
#include <memory>
#include <vector>

#include "gui/BaseInstanceForm.h"
#include "interfaces/LiquidCartwall.h"

class QLabel;
class QTabBar;

namespace tessaron {

class TLiquidCartwallForm;

// The window of one item: a borderless panel showing its title.
class TLiquidCartPlayerForm : public TBaseInstanceForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLiquidCartPlayerForm, .ID = "LiquidCartPlayer", .Description = "Liquid cart");
  TLiquidCartPlayerForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TLiquidCartPlayerForm() override;
  static TLiquidCartPlayerForm* Create(QWidget* iOwner, const TRef<ILiquidCartwallItem>& iItem,
                                       const TRef<IInstanceData>& iInstance);
  QLabel* Panel() const noexcept { return Panel1; }

 protected:
  void FormCreate() override;
  void mousePressEvent(QMouseEvent* iEvent) override;

 private:
  TRef<ILiquidCartwallItem> fItem;
  QLabel* Panel1 = nullptr;
};

// One shown item: its window and its nine handles (eight on the corners and
// edge middles, one in the centre that moves the whole item).
class TCartwallItemInfo : public QObject {
 public:
  enum THandle { hTopLeft, hTop, hTopRight, hRight, hBottomRight, hBottom, hBottomLeft, hLeft, hCentre };

  TCartwallItemInfo(TLiquidCartwallForm* iHost, QWidget* iParent, const TRef<ILiquidCartwallItem>& iItem,
                    const TRef<ILiquidCartwallModule>& iModule, const TRef<IInstanceData>& iInstance);
  ~TCartwallItemInfo() override;

  const TRef<ILiquidCartwallItem>& GetItem() const noexcept { return fItem; }
  TLiquidCartPlayerForm* Form() const noexcept { return fForm; }
  QWidget* Handle(THandle iHandle) const { return fResizeNodes[size_t(iHandle)]; }
  // Places the window from the item's cells and the handles around it.
  void Resize();
  void ShowHandles(bool iVisible);

 protected:
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;

 private:
  void PlaceHandles();
  // Moves the edges the handle stands for to iPos (pnlItems coordinates),
  // then stores the cells and snaps.
  void MoveHandle(THandle iHandle, const QPoint& iPos);

  TLiquidCartwallForm* fHost;
  TRef<IInstanceData> fInstance;
  TRef<ILiquidCartwallItem> fItem;
  TLiquidCartPlayerForm* fForm = nullptr;
  std::array<QWidget*, 9> fResizeNodes{};
  TRef<ILiquidCartwallModule> fLCModule;
  bool fNodePositioning = false;
  QPoint fOldPos;
  QRect fOldBounds;
};

class TLiquidCartwallForm : public TBaseInstanceForm {
 public:
  TESSARON_CLASS_ATTRIBUTES(TLiquidCartwallForm, .ID = "LiquidCartwall", .Description = "Liquid Cartwall");
  TLiquidCartwallForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance);
  ~TLiquidCartwallForm() override;
  // Raises "Module not found" when no liquid cartwall module is loaded.
  static TLiquidCartwallForm* Create(QWidget* iOwner, const TRef<IInstanceData>& iInstance);

  const TRef<ILiquidCartwallModule>& GetModule() const noexcept { return fLCModule; }
  const TRef<ILiquidCartwallPage>& GetCurrentPage() const noexcept { return fCurrentPage; }
  int ItemCount() const noexcept { return int(fCurrentItems.size()); }
  TCartwallItemInfo* ItemInfo(int i) const { return fCurrentItems[size_t(i)].get(); }
  QTabBar* Tabs() const noexcept { return tsPages; }
  QWidget* ItemsPanel() const noexcept { return pnlItems; }

  void BuildPages();
  void BuildItems();
  // Cell size in pixels (floats).
  double CellWidth() const;
  double CellHeight() const;
  // The cell under iPos of pnlItems (nearest integer, inside the grid).
  QPoint CellAt(const QPoint& iPos) const;
  // Whether a drag from iSource can be dropped, and the drop at iPos of pnlItems.
  bool CanDropFrom(QObject* iSource) const;
  bool DropFrom(QObject* iSource, const QPoint& iPos);

  void ProcessMessage(const TRef<IBaseMessage>& iMessage) override;

 protected:
  void FormCreate() override;
  void FormDestroy() override;
  void showEvent(QShowEvent* iEvent) override;
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;

 private:
  void LayoutItems();

  TRef<ILiquidCartwallModule> fLCModule;
  TRef<ILiquidCartwallPage> fCurrentPage;
  std::vector<std::unique_ptr<TCartwallItemInfo>> fCurrentItems;
  TRef<IObservable> fObservedModule;
  bool fBuilding = false;
  QTabBar* tsPages = nullptr;
  QWidget* pnlItems = nullptr;
};

}  // namespace tessaron
