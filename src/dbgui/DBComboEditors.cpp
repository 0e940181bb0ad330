/*
 * Edits a view's cell through a combo box. The view calls createEditor, then setEditorData to show
 * the cell's text, and setModelData to write the choice back. An event filter on the editor turns
 * Enter into commit and close, and Escape into close without commit. PickList decides throughout
 * whether free text is possible.
 */
#include "dbgui/DBComboEditors.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>

namespace tessaron {

namespace {

// The combo box of the cell editor: its list opens 300 pixels wide.
class TCellComboBox : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // The base call comes first, as the popup has to be open before it can be widened. The test
  // against window() keeps the dialog itself from being resized when the list has no window of its
  // own. A popup already wider than 300 pixels keeps its width.
  void showPopup() override {
    QComboBox::showPopup();
    if (QAbstractItemView* list = view())
      if (QWidget* popup = list->window(); popup && popup != window())
        popup->resize(std::max(popup->width(), TComboBoxEditLink::DropDownWidth), popup->height());
  }
};

}  // namespace

TComboBoxEditLink::TComboBoxEditLink(QObject* iParent, QStringList iStrings)
    : QStyledItemDelegate(iParent), fStrings(std::move(iStrings)) {}

QWidget* TComboBoxEditLink::createEditor(QWidget* iParent, const QStyleOptionViewItem&,
                                         const QModelIndex& iIndex) const {
  auto* combo = new TCellComboBox(iParent);
  combo->setObjectName("CellComboBox");
  combo->setMaxVisibleItems(VisibleLines);
  combo->setEditable(!PickList());
  // Typed text is the cell's, never a new entry of the offered list.
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->addItems(StringsFor(iIndex));
  // The line edit is a widget of its own and exists only in an editable combo box, so both are
  // watched. The cast is needed because this method is const and an event filter must be a
  // non-const object.
  combo->installEventFilter(const_cast<TComboBoxEditLink*>(this));
  if (combo->lineEdit()) combo->lineEdit()->installEventFilter(const_cast<TComboBoxEditLink*>(this));
  return combo;
}

void TComboBoxEditLink::setEditorData(QWidget* iEditor, const QModelIndex& iIndex) const {
  auto* combo = static_cast<QComboBox*>(iEditor);
  const QString text = iIndex.data(Qt::EditRole).toString();
  const int found = combo->findText(text, Qt::MatchExactly);
  if (PickList()) {
    combo->setCurrentIndex(found);
  } else {
    // Setting the index replaces the edit text, and index -1 clears it. The cell's text therefore
    // has to be set afterwards, or one missing from the list would be lost.
    combo->setCurrentIndex(found);
    combo->setEditText(text);
  }
}

void TComboBoxEditLink::setModelData(QWidget* iEditor, QAbstractItemModel* iModel, const QModelIndex& iIndex) const {
  auto* combo = static_cast<QComboBox*>(iEditor);
  // A pick list without a choice leaves the cell as it was.
  if (PickList() && combo->currentIndex() < 0) return;
  iModel->setData(iIndex, combo->currentText(), Qt::EditRole);
}

void TComboBoxEditLink::updateEditorGeometry(QWidget* iEditor, const QStyleOptionViewItem& iOption,
                                             const QModelIndex&) const {
  iEditor->setGeometry(iOption.rect);
}

bool TComboBoxEditLink::eventFilter(QObject* iObject, QEvent* iEvent) {
  if (iEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(iEvent);
    // The key may come from the combo box or from its line edit, whose parent is the combo box;
    // the signals below need the combo box in both cases.
    QWidget* editor = qobject_cast<QComboBox*>(iObject);
    if (!editor && iObject->parent()) editor = qobject_cast<QComboBox*>(iObject->parent());
    if (editor && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      // Commit goes before close, as the view reads the text from the editor and may discard it
      // once closed.
      emit commitData(editor);
      emit closeEditor(editor, QAbstractItemDelegate::NoHint);
      // The key is consumed here, so it doesn't also act on the combo box or a surrounding
      // dialog's default button.
      return true;
    }
    if (editor && key->key() == Qt::Key_Escape) {
      // No commitData is sent, so setModelData isn't run for this close.
      emit closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
      return true;
    }
  }
  return QStyledItemDelegate::eventFilter(iObject, iEvent);
}

}  // namespace tessaron
