/*
 * Presents a TBaseListTreeView to Qt's accessibility layer as a flat list of rows. The installed
 * factory makes one object for the view, and that object makes row objects on demand, noting each
 * one's registered ID in the row's node so that later queries get the same object. Row objects
 * store no row number: they look up their node's current position at every query, so they follow a
 * row that moves and turn invalid once it is gone.
 */
#include "gui/TreeViewAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <memory>

#include "gui/ListTreeView.h"

namespace tessaron {

namespace {

class TTreeItemAccessible;

// The view: a list whose children are its rows.
class TTreeAccessible final : public QAccessibleWidget {
 public:
  explicit TTreeAccessible(TBaseListTreeView* iView) : QAccessibleWidget(iView, QAccessible::List) {}

  // The cast holds because the constructor accepts nothing but a TBaseListTreeView.
  TBaseListTreeView* View() const { return static_cast<TBaseListTreeView*>(widget()); }

  int childCount() const override { return View()->Model().NodeCount(); }

  QAccessibleInterface* child(int iIndex) const override;

  int indexOfChild(const QAccessibleInterface* iChild) const override;

  QAccessibleInterface* focusChild() const override {
    if (!View()->hasFocus()) return nullptr;
    const QModelIndex current = View()->currentIndex();
    return current.isValid() ? child(current.row()) : nullptr;
  }

  QAccessibleInterface* childAt(int iX, int iY) const override {
    // The point comes in screen coordinates, while indexAt expects those of the viewport.
    const QPoint local = View()->viewport()->mapFromGlobal(QPoint(iX, iY));
    const QModelIndex index = View()->indexAt(local);
    if (index.isValid()) return child(index.row());
    return nullptr;
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.focusable = true;
    s.readOnly = true;
    s.focused = View()->hasFocus();
    return s;
  }

  QString text(QAccessible::Text iText) const override {
    QString t = QAccessibleWidget::text(iText);
    // An accessible name set on the widget wins; the window title only fills in for an empty one.
    if (iText == QAccessible::Name && t.isEmpty()) t = View()->windowTitle();
    return t;
  }
};

// One row, kept in the row's data while the row lives.
class TTreeItemAccessible final : public QAccessibleInterface {
 public:
  TTreeItemAccessible(TBaseListTreeView* iView, const TListNodePtr& iNode) : fView(iView), fNode(iNode) {}

  bool isValid() const override { return fView && Row() >= 0; }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return fView ? fView->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return fView ? QAccessible::queryAccessibleInterface(fView.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  void setText(QAccessible::Text, const QString&) override {}

  QString text(QAccessible::Text iText) const override {
    auto node = fNode.lock();
    if (!fView || !node || iText != QAccessible::Name) return {};
    return fView->GetAccessibleName(*node);
  }

  QAccessible::State state() const override {
    QAccessible::State s;
    const int row = Row();
    if (!fView || row < 0) {
      s.invalid = true;
      return s;
    }
    s.selectable = true;
    s.focusable = true;
    const auto mode = fView->selectionMode();
    s.multiSelectable = mode == QAbstractItemView::ExtendedSelection || mode == QAbstractItemView::MultiSelection;
    s.focused = fView->currentIndex().isValid() && fView->currentIndex().row() == row;
    // The empty index is the root parent, as the rows are top-level; Qt counts a row as selected
    // only when all its columns are.
    s.selected = fView->selectionModel()->isRowSelected(row, {});
    return s;
  }

  QRect rect() const override {
    const int row = Row();
    if (!fView || row < 0) return {};
    // Column 0 supplies just the vertical extent. Left edge and width are then replaced so that
    // the rectangle spans the whole viewport, whatever the column's width or the horizontal
    // scrolling.
    QRect r = fView->visualRect(fView->model()->index(row, 0));
    r.setLeft(0);
    r.setWidth(fView->viewport()->width());
    return QRect(fView->viewport()->mapToGlobal(r.topLeft()), r.size());
  }

  // The node's present row, or -1 when the view or the node no longer exists; state, rect and
  // isValid all rest on this.
  int Row() const {
    auto node = fNode.lock();
    return fView && node ? fView->Model().RowOfNode(node.get()) : -1;
  }

 private:
  // Neither member keeps its target alive: the pointer becomes null with the view, and the weak
  // reference expires with the node.
  QPointer<TBaseListTreeView> fView;
  std::weak_ptr<TListNode> fNode;
};

QAccessibleInterface* TTreeAccessible::child(int iIndex) const {
  TListTreeModel& model = View()->Model();
  if (iIndex < 0 || iIndex >= model.NodeCount()) return nullptr;
  const TListNodePtr& node = model.Node(iIndex);
  // An ID of 0 means that no object was made yet. A noted ID that Qt no longer knows falls
  // through, and a fresh object replaces it.
  if (node->AccessibleID) {
    if (QAccessibleInterface* existing = QAccessible::accessibleInterface(node->AccessibleID)) return existing;
  }
  auto* item = new TTreeItemAccessible(View(), node);
  // Registering hands the object to Qt's cache, which owns it from then on.
  node->AccessibleID = QAccessible::registerAccessibleInterface(item);
  return item;
}

int TTreeAccessible::indexOfChild(const QAccessibleInterface* iChild) const {
  if (auto* item = dynamic_cast<const TTreeItemAccessible*>(iChild)) return item->Row();
  return -1;
}

QAccessibleInterface* ListViewFactory(const QString&, QObject* iObject) {
  // Null for other objects lets Qt go on to its other factories.
  if (auto* view = dynamic_cast<TBaseListTreeView*>(iObject)) return new TTreeAccessible(view);
  return nullptr;
}

}  // namespace

void InstallTreeViewAccessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(&ListViewFactory);
    return true;
  }();
  (void)installed;
}

}  // namespace tessaron
