// In-place editors of list and table cells with a drop-down list: an
// editable combo box offering given texts (TComboBoxEditLink), or one
// restricted to them (TComboListBoxEditLink).  Set one as the item delegate
// of a view's column; the editor opens over the cell with the cell's text,
// shows 24 lines and a 300-pixel wide list when dropped down; Enter writes
// its text into the cell, Escape leaves the cell as it was.
//
// GUI thread only.
#pragma once

#include <QStringList>
#include <QStyledItemDelegate>

namespace tessaron {

class TComboBoxEditLink : public QStyledItemDelegate {
 public:
  // Width of the dropped-down list in pixels.
  static constexpr int DropDownWidth = 300;
  static constexpr int VisibleLines = 24;

  TComboBoxEditLink(QObject* iParent, QStringList iStrings);

  const QStringList& Strings() const noexcept { return fStrings; }
  void SetStrings(QStringList iStrings) { fStrings = std::move(iStrings); }
  // The texts offered for the cell iIndex: the given ones, unless a
  // descendant offers texts of its own per cell.
  virtual QStringList StringsFor(const QModelIndex& iIndex) const { return fStrings; }

  QWidget* createEditor(QWidget* iParent, const QStyleOptionViewItem& iOption,
                        const QModelIndex& iIndex) const override;
  void setEditorData(QWidget* iEditor, const QModelIndex& iIndex) const override;
  void setModelData(QWidget* iEditor, QAbstractItemModel* iModel, const QModelIndex& iIndex) const override;
  void updateEditorGeometry(QWidget* iEditor, const QStyleOptionViewItem& iOption,
                            const QModelIndex& iIndex) const override;

 protected:
  bool eventFilter(QObject* iObject, QEvent* iEvent) override;
  // Whether the editor takes only the offered texts.
  virtual bool PickList() const { return false; }

 private:
  QStringList fStrings;
};

// The same editor restricted to the offered texts: a cell text that is not
// among them shows no selection, and the cell keeps its text unless one is
// chosen.
class TComboListBoxEditLink : public TComboBoxEditLink {
 public:
  using TComboBoxEditLink::TComboBoxEditLink;

 protected:
  bool PickList() const override { return true; }
};

}  // namespace tessaron
