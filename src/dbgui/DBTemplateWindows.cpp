/*
 * Qt windows for editing hour templates and assigning them to the hours of a week, on top of a
 * database connection that answers REST-like requests. The template list fetches a template, opens
 * it in a modal editor and sends the edited object back; in that editor a tree view shows the
 * items, and dialogs per item type change them in place. The week grid reads one table of
 * assignments per sub-playlist into memory, edits it there and writes all of them on OK. Slow
 * requests run on worker threads that hold counted references and copies, and their results reach
 * the widgets afterwards on the window's side.
 */
#include "dbgui/DBTemplateWindows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>

#include "db/DBTemplate.h"
#include "framework/Enum.h"
#include "framework/FastCast.h"
#include "framework/InstanceObject.h"
#include "framework/PersistentStorage.h"
#include "framework/SXMLDocument.h"
#include "framework/StringsAdapter.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "gui/BackgroundCall.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/ProgressDialog.h"
#include "gui/PlaylistDialogs.h"
#include "interfaces/Factory.h"
#include "interfaces/PersistentStorage.h"

namespace tessaron {

namespace {

// Goes through QPixmap, which Qt allows only on the GUI thread, so the functions handed to the
// background calls must not use it.
QIcon PNGIcon(const char* iName) { return QIcon(QPixmap::fromImage(PNGStore().GetPNG(iName, 16))); }

// The default branch covers normal timing and any value not listed, so the result is a string
// literal for every input and PNGIcon never receives a null name.
const char* TimingIconName(TTiming iTiming) {
  switch (iTiming) {
    case timHard: return "timing_hard";
    case timSoft: return "timing_soft";
    case timBackTimed: return "timing_backtimed";
    case timExcluded: return "timing_excluded";
    default: return "timing_normal";
  }
}

// An offset into the hour as a 24-hour time ("00:30:00"): a 12-hour clock
// would show the hour's start as "12:00:00 AM".
std::string TimeText(TDateTime iTime) { return FormatDateTimeEx("hh:nn:ss", iTime - std::floor(iTime)); }

// A number of an edit: 0 when the text is no whole number.
int32_t EditNumber(const QLineEdit* iEdit) {
  // toInt also fails for numbers beyond the int range, so "99999999999" gives 0 just as "abc" or
  // an empty edit does, while " 12 " gives 12 because the text is trimmed first.
  bool ok = false;
  const int value = iEdit->text().trimmed().toInt(&ok);
  return ok ? value : 0;
}
// The way back from EditNumber: 0 is shown as an empty edit, and an empty edit reads back as 0, so
// an unset number survives loading and saving unchanged.
QString NumberText(int32_t iValue) { return iValue <= 0 ? QString() : QString::number(iValue); }

// Ends the edit of the view's focused cell, keeping what was chosen.
void EndCellEdit(QAbstractItemView* iView) {
  // Only the current cell is looked at. Without a current cell, an open editor in it or a
  // delegate, there is nothing to commit and the function returns without effect, so it may be
  // called whether or not an edit is running.
  const QModelIndex index = iView->currentIndex();
  QWidget* editor = index.isValid() ? iView->indexWidget(index) : nullptr;
  QAbstractItemDelegate* delegate = editor ? iView->itemDelegateForIndex(index) : nullptr;
  if (!delegate) return;
  // The order matters: commitData makes the view write the editor's value back while the editor
  // still exists, and closeEditor releases it afterwards. Both signals work only for a delegate
  // connected to the view, which is why TDBTemplateTreeView connects its own delegates by hand.
  emit delegate->commitData(editor);
  emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
}

// The "Filter" cell's editor: the known values of its row's attribute.
class TAttributeValueEditLink : public TComboBoxEditLink {
 public:
  // The base class gets an empty list because the choices differ per row and come from StringsFor.
  // Only the address of the map is kept, so values that arrive after construction are offered
  // without telling the delegate; the map must live as long as the delegate is used.
  TAttributeValueEditLink(QTableWidget* iTable, const std::map<std::string, QStringList>* iValues)
      : TComboBoxEditLink(iTable, {}), fTable(iTable), fValues(iValues) {}
  // Column 0 of the edited row holds the attribute's name, which is the key into the map. A row
  // without a name cell, or a name whose values are not known, gives an empty list of choices.
  QStringList StringsFor(const QModelIndex& iIndex) const override {
    const QTableWidgetItem* name = fTable->item(iIndex.row(), 0);
    if (!name) return {};
    auto it = fValues->find(StdStr(name->text()));
    return it == fValues->end() ? QStringList() : it->second;
  }

 private:
  QTableWidget* fTable;
  const std::map<std::string, QStringList>* fValues;
};

// The button belongs to its Qt parent, which deletes it; callers keep the pointer only to connect
// and enable it.
QPushButton* ButtonWithIcon(const QString& iText, const char* iIcon, QWidget* iParent) {
  auto* button = new QPushButton(PNGIcon(iIcon), iText, iParent);
  return button;
}

// The three colours of a row: fixed, mandatory non-fixed, and none.
const QColor kFixedRow(0xF5, 0xA8, 0xA9);
const QColor kMandatoryRow(0xD0, 0xF5, 0xA9);

}  // namespace

// The level must lie strictly above ulFolderManager. A null connection counts as no right to edit,
// so callers need no test of their own before asking.
bool CanEditTemplates(const TRef<IDBConnection>& iDatabase) {
  return iDatabase && iDatabase->GetUserLevel() > ulFolderManager;
}

// Each entry of iFolders carries three things: its name is the key stored in a template item, its
// value is the caption, and its data is the nesting depth. The key goes into the combo's item
// data, so that the indented caption never has to be turned back into a folder.
void FillFolderCombo(QComboBox* ioCombo, const TRef<IStrings>& iFolders, const std::string& iSelected) {
  ioCombo->clear();
  if (!iFolders) return;
  for (int32_t i = 0; i < iFolders->GetCount(); ++i) {
    // Two blanks per level: a folder whose data is 3 is indented by six blanks, a top-level folder
    // with data 0 by none.
    const QString indent(int(iFolders->GetData(i)) * 2, ' ');
    ioCombo->addItem(indent + QStr(iFolders->GetValueFromIndex(i)), QStr(iFolders->GetName(i)));
  }
  // findData returns -1 for a folder that is not in the list, and the combo then shows no choice.
  // The code that stores the choice skips a negative index, so an unknown folder stays in the item
  // until the user picks another.
  ioCombo->setCurrentIndex(ioCombo->findData(QStr(iSelected)));
}

// ---- the in-place editors ---------------------------------------------------------------

TBaseDBTemplateItemEditLink::TBaseDBTemplateItemEditLink(TDBTemplateTreeView* iView)
    : TComboListBoxEditLink(iView, {}), fView(iView) {}

// The shared half of the in-place editors: it finds the item behind the row, and the subclass's
// Fill loads the choices and selects the current one. The cast relies on the combo box that the
// base link creates as its editor.
void TBaseDBTemplateItemEditLink::setEditorData(QWidget* iEditor, const QModelIndex& iIndex) const {
  auto* combo = static_cast<QComboBox*>(iEditor);
  // Filled once, when the editor opens: a later refresh of the model must
  // not take the user's choice back.
  if (combo->property("filled").toBool()) return;
  // Marked as filled before the item is looked up, so the combo gets exactly one attempt, even for
  // a row that has no item.
  combo->setProperty("filled", true);
  if (TRef<IDBTemplateItem> item = fView->ItemOfRow(iIndex.row())) Fill(combo, item);
}

// The choice is written into the template item itself, not into the Qt model, which is why the
// model argument has no name. The cell's text is computed from the item again by GetNodeText.
void TBaseDBTemplateItemEditLink::setModelData(QWidget* iEditor, QAbstractItemModel*,
                                               const QModelIndex& iIndex) const {
  auto* combo = static_cast<QComboBox*>(iEditor);
  // No choice means the stored value was unknown and the user picked nothing; returning here keeps
  // that value instead of replacing it with an empty one.
  if (combo->currentIndex() < 0) return;
  // The row is resolved again when the edit ends, since the list may have changed while the editor
  // was open, and EditsInPlace is asked once more before anything is stored.
  if (TRef<IDBTemplateItem> item = fView->ItemOfRow(iIndex.row()); item && fView->EditsInPlace(iIndex.row(), iIndex.column()))
    Store(combo, item);
}

// An item without a folder selects the empty key, which normally matches no entry and leaves the
// combo without a choice.
void TDBTemplateItemFolderEditLink::Fill(QComboBox* ioCombo, const TRef<IDBTemplateItem>& iItem) const {
  TRef<IRandomDBTemplateItem> random = Supports<IRandomDBTemplateItem>(iItem);
  FillFolderCombo(ioCombo, fView->Folders(), random ? random->GetFolder() : std::string());
}

// Takes the key from the item data. The visible text carries the indentation and is only a
// caption.
void TDBTemplateItemFolderEditLink::Store(const QComboBox* iCombo, const TRef<IDBTemplateItem>& iItem) const {
  if (TRef<IRandomDBTemplateItem> random = Supports<IRandomDBTemplateItem>(iItem))
    random->SetFolder(StdStr(iCombo->currentData().toString()));
}

// A sub-playlist is stored as its position in the list of names, so the combo must show the names
// in exactly that order, without sorting or filtering them.
void TDBTemplateItemSubPlaylistEditLink::Fill(QComboBox* ioCombo, const TRef<IDBTemplateItem>& iItem) const {
  ioCombo->clear();
  const TRef<IStrings>& names = fView->SubPlaylists();
  for (int32_t i = 0; names && i < names->GetCount(); ++i) ioCombo->addItem(QStr(names->GetItem(i)));
  TRef<ISubPlaylistDBTemplateItem> sub = Supports<ISubPlaylistDBTemplateItem>(iItem);
  const int32_t number = sub ? sub->GetSubPlaylist() : -1;
  // A number outside the list selects nothing: with three names, 2 selects the last one, while 5
  // or -1 gives -1.
  ioCombo->setCurrentIndex(number >= 0 && number < ioCombo->count() ? number : -1);
}

// The combo's index is the sub-playlist number itself. The caller, setModelData, has already
// turned away an index of -1.
void TDBTemplateItemSubPlaylistEditLink::Store(const QComboBox* iCombo, const TRef<IDBTemplateItem>& iItem) const {
  if (TRef<ISubPlaylistDBTemplateItem> sub = Supports<ISubPlaylistDBTemplateItem>(iItem))
    sub->SetSubPlaylist(iCombo->currentIndex());
}

// ---- the item view ----------------------------------------------------------------------

TDBTemplateTreeView::TDBTemplateTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                         const TRef<IDBConnection>& iDatabase)
    : TPersistentListTreeView(iOwner, iInstance), fDatabase(iDatabase) {
  // Empty lists stand in until LoadLists delivers, so GetNodeText and the Fill methods can use
  // both without a null test.
  fFolders = TRef<IStrings>(new TStringsAdapter());
  fSubPlaylists = TRef<IStrings>(new TStringsAdapter());
  fEditable = CanEditTemplates(iDatabase);
  SetReadOnly(!fEditable);
  SetColumns({"#", "Time", "Type", "Folder/Category", "Filter", "fixed?", "optional?"});
  setRootIsDecorated(false);
  setAlternatingRowColors(false);
  header()->resizeSection(colNumber, 30);
  header()->resizeSection(colTime, 96);
  header()->resizeSection(colType, 180);
  header()->resizeSection(colFolderCategory, 200);
  header()->resizeSection(colFilters, 150);
  header()->resizeSection(colFixed, 70);
  header()->resizeSection(colOptional, 70);
  // The folder column takes the width that is left over. The last section must not stretch as
  // well, or "optional?" would compete with it for the space.
  header()->setSectionResizeMode(colFolderCategory, QHeaderView::Stretch);
  header()->setStretchLastSection(false);
  // Clicks with Ctrl or Shift held extend the selection and must not also toggle "fixed?" or
  // "optional?", so only a plain click is passed on.
  connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& iIndex) {
    if (QGuiApplication::keyboardModifiers() == Qt::NoModifier) CellClicked(iIndex.row(), iIndex.column());
  });
  // The column goes along with the row so that the item's dialog can open on the page that belongs
  // to it. Until SetOnConfigure has been called, a double click does nothing here.
  connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& iIndex) {
    if (fOnConfigure) fOnConfigure(iIndex.row(), TDBTemplateTreeViewColumn(iIndex.column()));
  });
  fFolderLink = new TDBTemplateItemFolderEditLink(this);
  fSubPlaylistLink = new TDBTemplateItemSubPlaylistEditLink(this);
  // Delegates the view picks per cell are not a column's: their end of an
  // edit reaches the view through these.
  for (QAbstractItemDelegate* link : {static_cast<QAbstractItemDelegate*>(fFolderLink),
                                      static_cast<QAbstractItemDelegate*>(fSubPlaylistLink)}) {
    connect(link, &QAbstractItemDelegate::commitData, this, &TDBTemplateTreeView::commitData);
    connect(link, &QAbstractItemDelegate::closeEditor, this, &TDBTemplateTreeView::closeEditor);
  }
  // Qt itself starts an edit only on the platform's edit key. The other way in is
  // FocusedCellChanged, which opens the pick list when the focus enters a cell that can be edited.
  setEditTriggers(QAbstractItemView::EditKeyPressed);
  // The connection is tied to the selection model in place now. QAbstractItemView::setModel
  // installs a new selection model, so a later change of model would have to connect this again.
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& iCurrent) { FocusedCellChanged(iCurrent); });
  LoadLists();
}

// Fetches folders and sub-playlists in one background call. The work function captures only the
// connection, by counted reference, and not the view, so it never touches a widget from the
// worker.
void TDBTemplateTreeView::LoadLists() {
  using TLists = std::pair<TRef<IStrings>, TRef<IStrings>>;
  RunInBackground<TLists>(
      this, "TemplateLists",
      [database = fDatabase] { return TLists(database->GetFolders(true), database->GetSubPlaylists()); },
      [this](TLists iLists, const std::string& iError) {
        // Cleared on failure as well as on success: GetNodeText then changes from "..." to a name
        // or "?", and EditsInPlace stops refusing on this ground.
        fListsLoading = false;
        // Without the lists (an error) the cells keep their "?" and the
        // pick lists stay empty.
        if (!iError.empty()) {
          fListsError = iError;
          LogTo(fInstance, lcError, FormatMessageText(Translate("Error loading folders: %s"), {iError}));
        } else {
          // A list that came back null is not taken over, so the empty one from the constructor
          // stays and neither member becomes null.
          if (iLists.first) fFolders = iLists.first;
          if (iLists.second) fSubPlaylists = iLists.second;
        }
        // The Folder/Category cells show the names now.
        viewport()->update();
        // Called after a failed load too; a listener that needs to know the difference has to look
        // at the error that was kept.
        if (OnListsLoaded) OnListsLoaded();
      });
}

// The one place that decides whether a cell may be edited in the tree. It is asked when the focus
// arrives, again when the queued edit starts and once more when the choice is stored, because the
// answer can change in between.
bool TDBTemplateTreeView::EditsInPlace(int iRow, int iColumn) {
  // The pick lists are filled once the lists came.
  if (!fEditable || fListsLoading || iColumn != colFolderCategory) return false;
  // Only an item with a folder or a sub-playlist has a pick list. An ISpecificDBTemplateItem shows
  // its ID in the same column but is changed in its dialog.
  TRef<IDBTemplateItem> item = ItemOfRow(iRow);
  return Supports<IRandomDBTemplateItem>(item) || Supports<ISubPlaylistDBTemplateItem>(item);
}

// One column shows two kinds of value, so the delegate is chosen by the item of the row and not by
// the column. Items of other kinds, and all other columns, use the base view's delegate.
QAbstractItemDelegate* TDBTemplateTreeView::itemDelegateForIndex(const QModelIndex& iIndex) const {
  if (iIndex.isValid() && iIndex.column() == colFolderCategory) {
    // The cast is needed because ItemOfRow is not const while this override has to be; nothing is
    // changed through it.
    auto* self = const_cast<TDBTemplateTreeView*>(this);
    TRef<IDBTemplateItem> item = self->ItemOfRow(iIndex.row());
    if (Supports<IRandomDBTemplateItem>(item)) return fFolderLink;
    if (Supports<ISubPlaylistDBTemplateItem>(item)) return fSubPlaylistLink;
  }
  return TPersistentListTreeView::itemDelegateForIndex(iIndex);
}

void TDBTemplateTreeView::FocusedCellChanged(const QModelIndex& iCurrent) {
  if (!iCurrent.isValid() || !EditsInPlace(iCurrent.row(), iCurrent.column())) return;
  // Started once the focus settled (the click that moved it is over), and
  // only when the focus is still there.
  const QPersistentModelIndex cell(iCurrent);
  // The persistent index follows its cell when rows are inserted or removed before the queued call
  // runs, and turns invalid if its row goes away. With the view as context object, Qt drops the
  // call if the view is destroyed first.
  QMetaObject::invokeMethod(
      this,
      [this, cell] {
        // Everything is tested again at this later moment. The state test keeps the call from
        // starting a second edit when the edit key has already opened one.
        if (cell.isValid() && cell == QPersistentModelIndex(currentIndex()) && state() != EditingState &&
            EditsInPlace(cell.row(), cell.column()))
          edit(cell);
      },
      Qt::QueuedConnection);
}

void TDBTemplateTreeView::SetTemplate(const TRef<IDBTemplate>& iTemplate) { SetList(TRef<IBaseList>(iTemplate)); }

// Any row outside the list gives an empty reference. Callers rely on this when they pass
// currentIndex().row(), which is -1 when no cell is current.
TRef<IDBTemplateItem> TDBTemplateTreeView::ItemOfRow(int iRow) {
  if (iRow < 0 || iRow >= Model().NodeCount()) return {};
  return Supports<IDBTemplateItem>(Model().Node(iRow)->Item);
}

// Toggles the flag on the item itself, from the item's present value and not from the cell's text.
// Clicks in other columns fall through without effect.
void TDBTemplateTreeView::CellClicked(int iRow, int iColumn) {
  if (!fEditable) return;
  TRef<IDBTemplateItem> item = ItemOfRow(iRow);
  if (!item) return;
  if (iColumn == colFixed) item->SetFixed(!item->GetFixed());
  if (iColumn == colOptional) item->SetOptional(!item->GetOptional());
}

// Cell texts are computed from the item on each request and not stored, so a list that arrives
// late needs only a repaint. A node whose item is no template item has empty cells.
QString TDBTemplateTreeView::GetNodeText(const TListNode& iNode, int iColumn) {
  TRef<IDBTemplateItem> item = Supports<IDBTemplateItem>(iNode.Item);
  if (!item) return {};
  switch (TDBTemplateTreeViewColumn(iColumn)) {
    case colNumber: {
      TRef<IBaseList> list = GetBoundList();
      // IndexOf counts from 0 and the column from 1, so the first item shows "1".
      return list ? QString::number(list->IndexOf(iNode.Item) + 1) : QString();
    }
    case colTime:
      // Only hard and soft timing use the fixed time. For other timings the cell stays empty even
      // if the item still holds a time.
      return item->GetTiming() == timHard || item->GetTiming() == timSoft ? QStr(TimeText(item->GetFixTime()))
                                                                           : QString();
    case colType: {
      // The class description belongs to the implementing class and not to the item interface,
      // hence the cast from the interface to TInstanceObject. An item implemented in another way
      // leaves the cell empty.
      auto* object = dynamic_cast<TInstanceObject*>(item.get());
      return object ? QStr(object->GetObjectClassDescription()) : QString();
    }
    case colFolderCategory:
      if (TRef<IRandomDBTemplateItem> random = Supports<IRandomDBTemplateItem>(item)) {
        // "..." means that the names are still being fetched; "?" means that they are here, or
        // failed to load, and the stored folder is not among them.
        if (fListsLoading) return "...";
        const int32_t index = fFolders->IndexOfName(random->GetFolder());
        return index < 0 ? QString("?") : QStr(fFolders->GetValueFromIndex(index));
      }
      if (TRef<ISubPlaylistDBTemplateItem> sub = Supports<ISubPlaylistDBTemplateItem>(item)) {
        if (fListsLoading) return "...";
        const int32_t number = sub->GetSubPlaylist();
        return number < 0 || number >= fSubPlaylists->GetCount() ? QString("?") : QStr(fSubPlaylists->GetItem(number));
      }
      if (TRef<ISpecificDBTemplateItem> specific = Supports<ISpecificDBTemplateItem>(item))
        return QStr(specific->GetItem());
      return {};
    case colFilters: {
      TRef<IRandomDBTemplateItem> random = Supports<IRandomDBTemplateItem>(item);
      if (!random) return {};
      std::string text;
      // pitUnknown stands for no filter by type and is left out. Attribute filters follow, joined
      // by commas: Genre=Rock and Mood=calm give "Genre=Rock, Mood=calm", and a type filter would
      // put "Type=" and its translated caption in front.
      if (random->GetItemType() != pitUnknown)
        text = "Type=" + Translate(std::string(TEnum<TPlaylistItemType>::ToCaption(random->GetItemType())));
      TRef<IStrings> filters = random->GetAttributes();
      for (int32_t i = 0; i < filters->GetCount(); ++i)
        text += (text.empty() ? "" : ", ") + filters->GetName(i) + "=" + filters->GetValueFromIndex(i);
      return QStr(text);
    }
    case colFixed: return item->GetFixed() ? "fixed" : "";
    case colOptional: return item->GetOptional() ? "optional" : "";
  }
  return {};
}

QVariant TDBTemplateTreeView::GetNodeData(const TListNode& iNode, int iColumn, int iRole) {
  TRef<IDBTemplateItem> item = Supports<IDBTemplateItem>(iNode.Item);
  if (!item) return {};
  if (iRole == Qt::BackgroundRole) {
    // Fixed is tested first, so an item that is both fixed and optional gets the fixed colour. An
    // optional item that is not fixed keeps the view's own background.
    if (item->GetFixed()) return QBrush(kFixedRow);
    if (!item->GetOptional()) return QBrush(kMandatoryRow);
    return {};
  }
  if (iRole == Qt::DecorationRole && iColumn == colTime) return PNGIcon(TimingIconName(item->GetTiming()));
  if (iRole == Qt::TextAlignmentRole) {
    if (iColumn == colNumber) return int(Qt::AlignRight | Qt::AlignVCenter);
    if (iColumn == colFixed || iColumn == colOptional) return int(Qt::AlignCenter);
  }
  return {};
}

// Users without the right to edit get no flags at all, which makes the rows disabled and
// impossible to select.
Qt::ItemFlags TDBTemplateTreeView::GetNodeFlags(const TListNode& iNode, int iColumn) {
  if (!fEditable) return Qt::NoItemFlags;
  Qt::ItemFlags flags = TPersistentListTreeView::GetNodeFlags(iNode, iColumn);
  // Qt's edit() refuses a cell without ItemIsEditable, so the flag has to be set for the same
  // kinds of item that EditsInPlace accepts. Whether the lists have arrived is left to
  // EditsInPlace.
  if (iColumn == colFolderCategory &&
      (Supports<IRandomDBTemplateItem>(iNode.Item) || Supports<ISubPlaylistDBTemplateItem>(iNode.Item)))
    flags |= Qt::ItemIsEditable;
  return flags;
}

// ---- the item editor ----------------------------------------------------------------

TEditDBTemplateForm::TEditDBTemplateForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                         const TRef<IDBConnection>& iDatabase)
    : QWidget(iOwner), fInstance(iInstance), fDatabase(iDatabase) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tbMain = new QToolBar(this);
  tbMain->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  mnuAdd = new QMenu(this);
  // The Add menu is built from the classes registered for IDBTemplateItem, so a new kind of item
  // appears here by registration alone, provided it is registered before this form is created.
  if (TRef<IFactory> factory = iInstance->GetFactory())
    for (const TRef<IFactoryClass>& c : factory->GetClasses(IDBTemplateItem::IID)) {
      // The action keeps a copy of the class ID and not the class object; AddItem looks the class
      // up again when the entry is chosen.
      const std::string id = c->GetClassID();
      mnuAdd->addAction(QStr(c->GetClassDescription()), this, [this, id] { RunGUICommand([&] { AddItem(id); }); });
    }
  acAdd = tbMain->addAction(PNGIcon("nuvola__16x16__actions__edit_add"), "Add");
  acAdd->setMenu(mnuAdd);
  connect(acAdd, &QAction::triggered, this, [this] { mnuAdd->popup(QCursor::pos()); });
  acRemove = tbMain->addAction(PNGIcon("nuvola__16x16__actions__editdelete"), "Remove");
  connect(acRemove, &QAction::triggered, this, [this] { RunGUICommand([&] { RemoveSelected(); }); });
  acConfigure = tbMain->addAction(PNGIcon("nuvola__16x16__actions__pencil"), "Configure");
  connect(acConfigure, &QAction::triggered, this, [this] {
    // colNumber is passed as a neutral column: the item's dialog then stays on its first page.
    // Without a current cell the row is -1 and ConfigureRow returns without opening anything.
    RunGUICommand([&] { ConfigureRow(tvItems->currentIndex().row(), colNumber); });
  });
  acImport = tbMain->addAction(PNGIcon("dialog_import"), "Import");
  connect(acImport, &QAction::triggered, this, [this] {
    TFileDialogRequest request;
    request.Title = Translate("Load Hour Template");
    request.Filter = "XML file (*.xml)|*.xml|All files|*.*";
    request.DefaultExtension = ".qxe";
    TFileDialogAnswer answer = RunFileDialog(request);
    if (answer.Accepted && !answer.Files.empty()) ImportFrom(answer.Files[0]);
  });
  acExport = tbMain->addAction(PNGIcon("dialog_export"), "Export");
  connect(acExport, &QAction::triggered, this, [this] {
    TFileDialogRequest request;
    request.Save = true;
    request.Title = Translate("Save Hour Template");
    request.Filter = "XML file (*.xml)|*.xml|All files|*.*";
    request.DefaultExtension = ".qxe";
    TFileDialogAnswer answer = RunFileDialog(request);
    if (answer.Accepted && !answer.Files.empty()) ExportTo(answer.Files[0]);
  });
  layout->addWidget(tbMain);
  tvItems = new TDBTemplateTreeView(this, iInstance, iDatabase);
  // Double clicks take the same path as the Configure button but pass the clicked column, which
  // lets the random item's dialog open on its filters.
  tvItems->SetOnConfigure([this](int iRow, TDBTemplateTreeViewColumn iColumn) {
    RunGUICommand([&] { ConfigureRow(iRow, iColumn); });
  });
  layout->addWidget(tvItems);
  // No template is set yet, so this disables all five actions until SetTemplate is called.
  UpdateActions();
}

// The same object is shared with the view, and edits go straight into it. fTemplate must be set
// before UpdateActions, which reads it.
void TEditDBTemplateForm::SetTemplate(const TRef<IDBTemplate>& iTemplate) {
  fTemplate = iTemplate;
  tvItems->SetTemplate(iTemplate);
  UpdateActions();
}

void TEditDBTemplateForm::UpdateActions() {
  const bool editable = CanEditTemplates(fDatabase);
  acAdd->setEnabled(editable && fTemplate);
  acRemove->setEnabled(editable && fTemplate);
  acConfigure->setEnabled(bool(fTemplate));
  acImport->setEnabled(editable && fTemplate);
  acExport->setEnabled(bool(fTemplate));
}

// Does nothing if no registered class has this ID any more. The factory is used without a test
// because the menu entries that lead here exist only when there was one.
void TEditDBTemplateForm::AddItem(const std::string& iClassID) {
  if (!fTemplate || !CanEditTemplates(fDatabase)) return;
  for (const TRef<IFactoryClass>& c : fInstance->GetFactory()->GetClasses(IDBTemplateItem::IID))
    if (c->GetClassID() == iClassID) {
      fTemplate->Add(c->CreateInstance(fInstance));
      return;
    }
}

void TEditDBTemplateForm::RemoveSelected() {
  if (!fTemplate || !CanEditTemplates(fDatabase)) return;
  tvItems->DeleteSelected();
}

// Returns false when no dialog could be opened: no item in the row, no right to edit, or no form
// registered for this kind of item. Otherwise the result is that of the dialog.
bool TEditDBTemplateForm::ConfigureRow(int iRow, TDBTemplateTreeViewColumn iColumn) {
  TRef<IDBTemplateItem> item = tvItems->ItemOfRow(iRow);
  if (!item || !CanEditTemplates(fDatabase)) return false;
  TRef<IConfigFormAdapter> adapter = FindConfigFormAdapter(fInstance, TRef<IInterface>(item));
  if (!adapter) return false;
  // Lives on the stack and is passed by address, so the forms may read it through Data() only
  // while ConfigureObject runs. It hands them the lists the view has already loaded, which saves
  // them a request of their own.
  TEditDBTemplateData data{fDatabase, tvItems->Folders(), tvItems->SubPlaylists(), iColumn};
  return adapter->ConfigureObject(fInstance, TRef<IInterface>(item), &data);
}

void TEditDBTemplateForm::ImportFrom(const std::string& iFilename) {
  if (!fTemplate) return;
  try {
    // Loads into the existing template object, so the view's binding and the reference held by the
    // surrounding dialog stay valid.
    fTemplate->LoadFromFile(iFilename);
  } catch (const std::exception& e) {
    ShowErrorMessage(FormatMessageText(Translate("Error loading %s: %s"), {iFilename, e.what()}));
  }
}

void TEditDBTemplateForm::ExportTo(const std::string& iFilename) {
  if (!fTemplate) return;
  try {
    fTemplate->SaveToFile(iFilename);
  } catch (const std::exception& e) {
    ShowErrorMessage(FormatMessageText(Translate("Error writing %s: %s"), {iFilename, e.what()}));
  }
}

// ---- one template ---------------------------------------------------------------------

TDBAdminTemplateEditForm::TDBAdminTemplateEditForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                                   const TRef<IDBConnection>& iDatabase,
                                                   const TRef<IDBTemplate>& iTemplate)
    : QDialog(iOwner), fTemplate(iTemplate) {
  // The dialog works on the template it was given. Item changes take effect at once, while name
  // and description are written only by OkClicked, so after Cancel the caller must drop the object
  // instead of storing it.
  const std::string name = iTemplate->GetName();
  setWindowTitle(name.empty() ? QStr(Translate("Edit Hour Template"))
                              : QStr(FormatMessageText(Translate("Edit Hour Template - %s"), {name})));
  resize(900, 520);
  auto* layout = new QVBoxLayout(this);
  pcMain = new QTabWidget(this);
  tsGeneral = new QWidget(pcMain);
  auto* general = new QFormLayout(tsGeneral);
  edName = new QLineEdit(QStr(name), tsGeneral);
  edDescription = new QLineEdit(QStr(iTemplate->GetDescription()), tsGeneral);
  general->addRow("Name:", edName);
  general->addRow("Description:", edDescription);
  pcMain->addTab(tsGeneral, "General");
  tsItems = new QWidget(pcMain);
  auto* items = new QVBoxLayout(tsItems);
  fItems = new TEditDBTemplateForm(tsItems, iInstance, iDatabase);
  fItems->SetTemplate(iTemplate);
  items->addWidget(fItems);
  pcMain->addTab(tsItems, "Items");
  layout->addWidget(pcMain);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  btnOk = ButtonWithIcon("OK", "dialog_ok", this);
  btnCancel = ButtonWithIcon("Cancel", "dialog_cancel", this);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  const bool editable = CanEditTemplates(iDatabase);
  edName->setEnabled(editable);
  edDescription->setEnabled(editable);
  // Without the right to edit, the dialog can still be opened to look at a template, but Cancel is
  // the only button that works.
  btnOk->setEnabled(editable);
  btnOk->setDefault(true);
  connect(btnOk, &QPushButton::clicked, this, [this] { OkClicked(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // A template with an ID already exists on the server and opens on its items. A new one has no ID
  // and starts on the General page, where its name is entered.
  if (!iTemplate->GetID().empty()) pcMain->setCurrentWidget(tsItems);
}

void TDBAdminTemplateEditForm::OkClicked() {
  // A pick list still open in the item view has not been written to its item yet. This must happen
  // before accept(), because the caller saves the template right after the dialog ends.
  EndCellEdit(fItems->tvItems);
  // A name made only of blanks counts as empty. The dialog then stays open, and neither name nor
  // description has been changed.
  if (edName->text().trimmed().isEmpty()) {
    ShowErrorMessage(Translate("You must enter a name."));
    return;
  }
  fTemplate->SetName(StdStr(edName->text()));
  fTemplate->SetDescription(StdStr(edDescription->text()));
  accept();
}

// ---- the template list -------------------------------------------------------------------

TDBAdminTemplatesForm::TDBAdminTemplatesForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                             const TRef<IDBConnection>& iDatabase)
    : QDialog(iOwner), fInstance(iInstance), fDatabase(iDatabase) {
  setWindowTitle(QStr(Translate("Manage Hour Templates")));
  resize(420, 360);
  auto* layout = new QHBoxLayout(this);
  lbTemplates = new QListWidget(this);
  layout->addWidget(lbTemplates);
  auto* buttons = new QVBoxLayout();
  btnNew = ButtonWithIcon("New", "nuvola__16x16__actions__edit_add", this);
  btnEdit = ButtonWithIcon("Edit", "nuvola__16x16__actions__pencil", this);
  btnDelete = ButtonWithIcon("Delete", "nuvola__16x16__actions__editdelete", this);
  btnClose = ButtonWithIcon("Close", "tessaron__16x16__button__close", this);
  for (QPushButton* b : {btnNew, btnEdit, btnDelete}) buttons->addWidget(b);
  buttons->addStretch();
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);
  connect(btnNew, &QPushButton::clicked, this, [this] { NewClicked(); });
  connect(btnEdit, &QPushButton::clicked, this, [this] { EditClicked(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { DeleteClicked(); });
  // Accepting and rejecting make no difference to the data here: each edit and each deletion has
  // already been sent to the server by its own request.
  connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
  connect(lbTemplates, &QListWidget::itemDoubleClicked, this, [this] { EditClicked(); });
  connect(lbTemplates, &QListWidget::currentRowChanged, this, [this] { UpdateButtons(); });
  // Comes last because Request calls UpdateButtons straight away, which needs the list and all the
  // buttons to exist.
  Reload();
}

// Wraps a background call in a count of running requests, which keeps the buttons disabled
// meanwhile. iWork runs on the worker and must not touch the window; iDone runs afterwards for
// success and failure alike and has to look at iError before it uses the result.
template <class T>
void TDBAdminTemplatesForm::Request(const std::string& iThreadName, std::function<T()> iWork,
                                    std::function<void(T iResult, const std::string& iError)> iDone) {
  // A count and not a flag, because a follow-up request can start while another is still running;
  // the end of the first must not enable the buttons for both.
  ++fRunning;
  UpdateButtons();
  RunInBackground<T>(this, iThreadName, std::move(iWork),
                     [this, done = std::move(iDone)](T iResult, const std::string& iError) {
                       // Given back before iDone runs, since iDone may open a modal dialog or
                       // start the next request; the buttons then reflect only the work that is
                       // still going on.
                       --fRunning;
                       UpdateButtons();
                       done(std::move(iResult), iError);
                     });
}

// fIDs runs parallel to the list widget: entry i is the ID of row i. -1 for an unknown ID is also
// what setCurrentRow takes to mean no selection.
int TDBAdminTemplatesForm::RowOf(const std::string& iID) const {
  auto it = std::find(fIDs.begin(), fIDs.end(), iID);
  return it == fIDs.end() ? -1 : int(it - fIDs.begin());
}

void TDBAdminTemplatesForm::Reload() {
  using TEntries = std::vector<std::pair<std::string, std::string>>;
  // The ticket ties the answer to this call. An answer whose ticket Take refuses is dropped before
  // it touches the list.
  const uint64_t ticket = fList.Start();
  Request<TEntries>(
      "TemplateList",
      [database = fDatabase] {
        TEntries entries;
        TRef<IPersistentArray> list = database->ProcessRequest("GET", "/hourtemplates/", nullptr, nullptr)->AsArray();
        // Tolerates an answer that is no array and skips entries that are no objects; a missing
        // "_id" or "Name" becomes an empty string.
        for (int32_t i = 0; list && i < list->GetCount(); ++i)
          if (TRef<IPersistentObject> o = list->GetItem(i)->AsObject())
            entries.emplace_back(o->FindString("_id", ""), o->FindString("Name", ""));
        return entries;
      },
      [this, ticket](TEntries iEntries, const std::string& iError) {
        if (!fList.Take(ticket)) return;
        // The entries shown stay when the list could not be read.
        if (!iError.empty()) {
          ShowErrorMessage(iError);
          return;
        }
        // The selection is remembered by ID and not by row, because the new list may be longer,
        // shorter or ordered differently. If the template is gone, RowOf gives -1 and nothing is
        // selected.
        const int row = lbTemplates->currentRow();
        const std::string selected = row >= 0 && row < int(fIDs.size()) ? fIDs[size_t(row)] : std::string();
        // The widget and fIDs are emptied and refilled together. If they ever differ, Edit and
        // Delete act on another template than the one selected.
        lbTemplates->clear();
        fIDs.clear();
        for (const auto& [id, name] : iEntries) {
          lbTemplates->addItem(QStr(name));
          fIDs.push_back(id);
        }
        if (!selected.empty()) lbTemplates->setCurrentRow(RowOf(selected));
        UpdateButtons();
      });
}

// Edit needs no right to edit, since the editor disables its own OK button for such users. A
// running request disables New, Edit and Delete together.
void TDBAdminTemplatesForm::UpdateButtons() {
  const bool editable = CanEditTemplates(fDatabase);
  const bool selected = lbTemplates->currentRow() >= 0;
  const bool idle = !Busy();
  btnNew->setEnabled(editable && idle);
  btnEdit->setEnabled(selected && idle);
  btnDelete->setEnabled(editable && selected && idle);
}

void TDBAdminTemplatesForm::NewClicked() {
  if (Busy() || !CanEditTemplates(fDatabase)) return;
  TRef<TDBTemplate> created = CreateObject<TDBTemplate>(fInstance);
  // The new object exists only on this side and gets no ID. The empty ID passed on is what makes
  // EditAndStore create a template instead of replacing one.
  created->SetName(Translate("New template"));
  EditAndStore(TRef<IDBTemplate>(created), std::string());
}

void TDBAdminTemplatesForm::EditClicked() {
  const int row = lbTemplates->currentRow();
  if (Busy() || row < 0 || row >= int(fIDs.size())) return;
  // Copied by value, because the answer arrives later, when the row may belong to another template
  // or no longer exist.
  const std::string id = fIDs[size_t(row)];
  Request<TRef<IDBTemplate>>(
      "TemplateLoad",
      [database = fDatabase, id] {
        TRef<IDBTemplate> loaded = database->LoadTemplate(id);
        // Sets the ID that was asked for, whatever the document contained. The editor tests it to
        // choose the page it opens on.
        loaded->SetID(id);
        return loaded;
      },
      [this, id](TRef<IDBTemplate> iTemplate, const std::string& iError) {
        // Without the template nothing opens.
        if (!iError.empty() || !iTemplate) {
          ShowErrorMessage(FormatMessageText(Translate("Error loading template: %s"), {iError}));
          return;
        }
        EditAndStore(iTemplate, id);
      });
}

// Runs the editor and stores the result: an empty iID creates a template, any other replaces that
// one. A failed request calls this method again with the same object, so editing and storing
// repeat until the request succeeds or the user cancels.
void TDBAdminTemplatesForm::EditAndStore(const TRef<IDBTemplate>& iTemplate, const std::string& iID) {
  // exec() runs a nested event loop in which this window can be deleted. The pointer is then null,
  // and the function returns before it uses a member.
  const QPointer<TDBAdminTemplatesForm> self(this);
  {
    // The inner block destroys the dialog before anything is stored, so no editor is open on the
    // template while it is turned into a document.
    TDBAdminTemplateEditForm form(this, fInstance, fDatabase, iTemplate);
    if (form.exec() != QDialog::Accepted || !self) return;
  }
  TRef<IPersistentStorage> document;
  try {
    // The document is built here, on the GUI thread, and the worker gets only the finished
    // document, not the template object that the window goes on using.
    document = iTemplate->Save(0);
  } catch (const std::exception& e) {
    ShowErrorMessage(FormatMessageText(Translate("Error saving template: %s"), {e.what()}));
    return;
  }
  Request<bool>(
      "TemplateStore",
      [database = fDatabase, document, iID] {
        // POST to the collection creates a template, PUT to the address with its ID replaces it.
        if (iID.empty())
          database->ProcessRequest("POST", "/hourtemplates/", document, nullptr);
        else
          database->ProcessRequest("PUT", "/hourtemplates/" + iID, document, nullptr);
        return true;
      },
      [this, iTemplate, iID](bool, const std::string& iError) {
        if (!iError.empty()) {
          ShowErrorMessage(FormatMessageText(Translate("Error saving template: %s"), {iError}));
          // What was edited is not lost: its dialog comes back, OK tries again.
          EditAndStore(iTemplate, iID);
          return;
        }
        // The ID of a created template is not known here, so the list has to be read again. For an
        // existing one it is enough to change the text of its row, which is looked up by ID
        // because it may have moved.
        if (iID.empty()) {
          Reload();
        } else if (const int row = RowOf(iID); row >= 0) {
          lbTemplates->item(row)->setText(QStr(iTemplate->GetName()));
        }
      });
}

void TDBAdminTemplatesForm::DeleteClicked() {
  const int row = lbTemplates->currentRow();
  if (Busy() || row < 0 || row >= int(fIDs.size()) || !CanEditTemplates(fDatabase)) return;
  // The ID is taken before the confirmation is shown, so that answer and request refer to the
  // template that was selected when Delete was pressed.
  const std::string id = fIDs[size_t(row)];
  if (!ConfirmDlg(Translate("Delete template? This cannot be undone."), false)) return;
  Request<bool>(
      "TemplateDelete",
      [database = fDatabase, id] {
        database->ProcessRequest("DELETE", "/hourtemplates/" + id, nullptr, nullptr);
        return true;
      },
      [this, id](bool, const std::string& iError) {
        if (!iError.empty()) {
          ShowErrorMessage(iError);
          return;
        }
        // The row is looked up again, as the list may have changed since the request was sent. If
        // the ID is no longer there, nothing is left to remove.
        if (const int at = RowOf(id); at >= 0) {
          // takeItem hands the item over to the caller, who has to delete it. The ID is erased at
          // the same position so that the rows stay in step with fIDs.
          delete lbTemplates->takeItem(at);
          fIDs.erase(fIDs.begin() + at);
        }
        UpdateButtons();
      });
}

// ---- the week's assignments ------------------------------------------------------------

TDBAdminTemplateGridForm::TDBAdminTemplateGridForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance,
                                                   const TRef<IDBConnection>& iDatabase)
    : QDialog(iOwner), fInstance(iInstance), fDatabase(iDatabase) {
  setWindowTitle(QStr(Translate("Hour Template Assignments")));
  resize(1000, 700);
  fEditable = CanEditTemplates(iDatabase);
  auto* layout = new QVBoxLayout(this);
  tcSubPlaylists = new QTabBar(this);
  layout->addWidget(tcSubPlaylists);
  // One row per hour, and eight columns: column 0 shows the hour, columns 1 to 7 the days from
  // Monday to Sunday.
  sgAssignments = new QTableWidget(24, 8, this);
  sgAssignments->setHorizontalHeaderLabels(
      {"Hour", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"});
  sgAssignments->verticalHeader()->setVisible(false);
  sgAssignments->verticalHeader()->setDefaultSectionSize(22);
  sgAssignments->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sgAssignments->setSelectionMode(QAbstractItemView::ExtendedSelection);
  sgAssignments->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(sgAssignments);
  lblHint = new QLabel(
      "To change an assignment, select one or more slots and then right-click your selection.", this);
  layout->addWidget(lblHint);
  auto* buttons = new QHBoxLayout();
  btnExport = ButtonWithIcon("Export...", "dialog_export", this);
  btnImport = ButtonWithIcon("Import...", "dialog_import", this);
  btnOk = ButtonWithIcon("OK", "dialog_ok", this);
  btnCancel = ButtonWithIcon("Cancel", "dialog_cancel", this);
  buttons->addWidget(btnExport);
  buttons->addWidget(btnImport);
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  pmAssign = new QMenu(this);
  // Fills the tabs, the context menu and the cells and sets the state of OK and Import, so all of
  // these must exist by now. It runs before the tab signal is connected and shows the first
  // sub-playlist itself.
  LoadAssignments();
  // For a scroll area such as this table, Qt reports the position in coordinates of the viewport,
  // hence the mapping through the viewport and not the table.
  connect(sgAssignments, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& iPos) { pmAssign->popup(sgAssignments->viewport()->mapToGlobal(iPos)); });
  connect(tcSubPlaylists, &QTabBar::currentChanged, this, [this](int iIndex) { ShowSubPlaylist(iIndex); });
  connect(btnExport, &QPushButton::clicked, this, [this] {
    TFileDialogRequest request;
    request.Save = true;
    request.Filter = "XML File (*.xml)|*.xml";
    request.DefaultExtension = ".xml";
    TFileDialogAnswer answer = RunFileDialog(request);
    if (answer.Accepted && !answer.Files.empty()) RunGUICommand([&] { ExportTo(answer.Files[0]); });
  });
  connect(btnImport, &QPushButton::clicked, this, [this] {
    TFileDialogRequest request;
    request.Filter = "XML file (*.xml)|*.xml|All files|*.*";
    TFileDialogAnswer answer = RunFileDialog(request);
    if (answer.Accepted && !answer.Files.empty()) RunGUICommand([&] { ImportFrom(answer.Files[0]); });
  });
  connect(btnOk, &QPushButton::clicked, this, [this] {
    // SaveAll returns false for a failed or cancelled save, and the dialog then stays open with
    // the edited grids still in memory.
    if (SaveAll()) accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  FitColumns();
}

void TDBAdminTemplateGridForm::LoadAssignments() {
  // What the worker read so far.  It shares only this and counted
  // references with the window, which leaves it behind when the program
  // ends or Cancel is pressed while a request hangs, and then shows what
  // came.
  struct TLoaded {
    // Guards every field below. The worker may still be writing when the window has stopped
    // waiting and reads them.
    std::mutex Lock;
    std::vector<std::string> SubPlaylists;
    std::vector<std::pair<std::string, std::string>> Templates;
    std::vector<TTemplateAssignments> Grids;
    bool Complete = false;
  };
  const auto shared = std::make_shared<TLoaded>();
  fLoaded = false;
  bool ended = false;
  // Sub-playlists, templates and every sub-playlist's grid, read under one
  // update of the connection, on the worker: a server may take its time.
  RunGUICommand([&] {
    // ended is false beforehand, so if this call throws, the data counts as incomplete and the
    // window becomes read-only.
    ended = RunWithProgressDetached(
        fInstance, Translate("Loading assignments..."), 0, true,
        [shared, database = fDatabase, onDone = OnSubPlaylistDone](const TRef<IProgressIndicator>& iProgress) {
          TUpdateScope update(*database);
          std::vector<std::string> names;
          TRef<IStrings> subPlaylists = database->GetSubPlaylists();
          for (int32_t i = 0; subPlaylists && i < subPlaylists->GetCount(); ++i) names.push_back(subPlaylists->GetItem(i));
          // Without any sub-playlist names there is still one grid, number 0, so at least one
          // request is made and the window always has a grid to show.
          const int32_t count = std::max<int32_t>(1, int32_t(names.size()));
          iProgress->SetMax(count);
          std::vector<std::pair<std::string, std::string>> templates;
          TRef<IPersistentArray> list =
              database->ProcessRequest("GET", "/hourtemplates/", nullptr, nullptr)->AsArray();
          for (int32_t i = 0; list && i < list->GetCount(); ++i)
            if (TRef<IPersistentObject> o = list->GetItem(i)->AsObject())
              templates.emplace_back(o->FindString("_id", ""), o->FindString("Name", ""));
          {
            std::lock_guard guard(shared->Lock);
            shared->SubPlaylists = names;
            shared->Templates = std::move(templates);
          }
          for (int32_t n = 0; n < count; ++n) {
            // Looked at between requests only; a request that is under way is not interrupted.
            // Returning here leaves Complete at false.
            if (iProgress->WasCanceled()) return;
            if (size_t(n) < names.size()) iProgress->SetCurrentItem(names[size_t(n)]);
            TTemplateAssignments grid;
            LoadTemplateAssignments(
                database->ProcessRequest("GET", "/hourtemplateassignments/" + std::to_string(n), nullptr, nullptr)
                    ->AsArray(),
                grid);
            {
              std::lock_guard guard(shared->Lock);
              // Appended in the order of the numbers, so the position in Grids is the
              // sub-playlist's number. The grid was filled outside the lock, which is held only
              // for this short copy.
              shared->Grids.push_back(grid);
            }
            iProgress->StepIt();
            // Called on the worker thread, after the grid has been handed over.
            if (onDone) onDone(n, iProgress);
          }
          // Set only when every grid was read. A cancel pressed during the last request still
          // counts as incomplete, although all the data is there.
          const bool complete = !iProgress->WasCanceled();
          std::lock_guard guard(shared->Lock);
          shared->Complete = complete;
        },
        true, nullptr, true);
  });
  struct {
    std::vector<std::string> SubPlaylists;
    std::vector<std::pair<std::string, std::string>> Templates;
    std::vector<TTemplateAssignments> Grids;
  } loaded;
  {
    // Copies under the lock and does not move, because a worker left behind may still be using the
    // shared fields. The copies then belong to the GUI thread alone.
    std::lock_guard guard(shared->Lock);
    loaded.SubPlaylists = shared->SubPlaylists;
    loaded.Templates = shared->Templates;
    loaded.Grids = shared->Grids;
    // Both parts are needed: the run must have ended normally and the worker must have got through
    // every grid. AssignSelection, ImportFrom and SaveAll refuse to work while this is false.
    fLoaded = ended && shared->Complete;
  }
  const int32_t count = std::max<int32_t>(1, int32_t(loaded.SubPlaylists.size()));
  {
    // Removing and adding tabs makes QTabBar emit currentChanged, which would show a sub-playlist
    // while fGrids still holds the old grids.
    const QSignalBlocker quiet(tcSubPlaylists);
    while (tcSubPlaylists->count() > 0) tcSubPlaylists->removeTab(0);
    if (count > 1)
      for (const std::string& name : loaded.SubPlaylists) tcSubPlaylists->addTab(QStr(name));
  }
  tcSubPlaylists->setVisible(count > 1);
  fTemplates = std::move(loaded.Templates);
  fGrids = std::move(loaded.Grids);
  // Grids that were not read are filled up with empty ones, so every tab number is a valid index.
  // With three sub-playlists and one grid read, two empty grids are added, and fLoaded being false
  // keeps them from being saved over the real ones.
  fGrids.resize(size_t(count));
  pmAssign->clear();
  for (const auto& [id, name] : fTemplates) {
    // The action captures its own copy of the ID and so does not depend on the entry in
    // fTemplates.
    const std::string templateID = id;
    pmAssign->addAction(QStr(name), this, [this, templateID] { AssignSelection(templateID); });
  }
  pmAssign->addSeparator();
  pmAssign->addAction(PNGIcon("dialog_clear"), "Clear", this, [this] { AssignSelection(""); });
  // Must follow the filling of the menu, because it enables or disables the actions that are in
  // the menu at this moment.
  UpdateControls();
  fCurrent = 0;
  ShowSubPlaylist(0);
}

void TDBAdminTemplateGridForm::UpdateControls() {
  // A week read only in part is shown but never changed.
  const bool changeable = fEditable && fLoaded;
  // The export button is left alone on purpose of this rule: exporting reads the grid and changes
  // nothing, so it works without the right to edit.
  for (QAction* action : pmAssign->actions()) action->setEnabled(changeable);
  btnOk->setEnabled(changeable);
  btnImport->setEnabled(changeable);
}

// The colour follows the template's position in the list and repeats after five: positions 0 and 5
// are both red, and position 6 gets the second colour. An ID that is not in the list, the empty
// one included, gives black.
QColor TDBAdminTemplateGridForm::ColorOf(const std::string& iTemplateID) const {
  static const QColor kColors[] = {QColor(0xFF, 0, 0), QColor(0, 0x80, 0), QColor(0x80, 0, 0x80),
                                   QColor(0x80, 0x80, 0), QColor(0, 0, 0)};
  for (size_t i = 0; i < fTemplates.size(); ++i)
    if (fTemplates[i].first == iTemplateID) return kColors[i % 5];
  return QColor(0, 0, 0);
}

// QTabBar reports -1 when it has no tabs, and the range test turns that away. fCurrent has to be
// set before FillCells, which draws the grid it names.
void TDBAdminTemplateGridForm::ShowSubPlaylist(int iNumber) {
  if (iNumber < 0 || iNumber >= int(fGrids.size())) return;
  fCurrent = iNumber;
  // A selection made for one sub-playlist must not carry over, or the next assignment would hit
  // the same slots of another one.
  sgAssignments->clearSelection();
  FillCells();
}

// Rebuilds every cell from the current grid. The grid is indexed by day and then hour, the table
// by hour and then column: Wednesday at 14 is grid[2][14] and appears in row 14, column 3. setItem
// takes ownership of the new cell and deletes the one it replaces.
void TDBAdminTemplateGridForm::FillCells() {
  const TTemplateAssignments& grid = fGrids[size_t(fCurrent)];
  for (int hour = 0; hour < 24; ++hour) {
    auto* hourCell = new QTableWidgetItem(QString::number(hour));
    // Enabled but not selectable, so a selection cannot pick up the hour column.
    hourCell->setFlags(Qt::ItemIsEnabled);
    sgAssignments->setItem(hour, 0, hourCell);
    for (int day = 0; day < 7; ++day) {
      const std::string& id = grid[size_t(day)][size_t(hour)];
      std::string name;
      // An ID without a matching template shows an empty cell, but the ID stays in the grid and is
      // written back by SaveAll unless the slot is assigned anew.
      for (const auto& [templateID, templateName] : fTemplates)
        if (templateID == id) name = templateName;
      auto* cell = new QTableWidgetItem(QStr(name));
      cell->setForeground(ColorOf(id));
      cell->setTextAlignment(Qt::AlignLeft | Qt::AlignTop);
      cell->setData(Qt::UserRole, QStr(id));
      sgAssignments->setItem(hour, day + 1, cell);
    }
  }
}

void TDBAdminTemplateGridForm::FitColumns() {
  // The hour column keeps 60 pixels; the days share the rest (the header
  // recomputes it whenever the grid or its scroll bar changes size).
  QHeaderView* header = sgAssignments->horizontalHeader();
  header->setMinimumSectionSize(20);
  // Sets the mode of all sections, the first included, so it has to come before the line that
  // fixes section 0; in the other order the fixed width would be lost.
  header->setSectionResizeMode(QHeaderView::Stretch);
  header->setSectionResizeMode(0, QHeaderView::Fixed);
  sgAssignments->setColumnWidth(0, 60);
}

void TDBAdminTemplateGridForm::resizeEvent(QResizeEvent* iEvent) {
  QDialog::resizeEvent(iEvent);
  FitColumns();
}

// Puts the template into every selected slot of the current grid; an empty ID clears the slots.
// Only memory changes here, and the server learns of it through SaveAll.
void TDBAdminTemplateGridForm::AssignSelection(const std::string& iTemplateID) {
  if (!fEditable || !fLoaded) return;
  TTemplateAssignments& grid = fGrids[size_t(fCurrent)];
  for (const QModelIndex& index : sgAssignments->selectionModel()->selectedIndexes()) {
    // Leaves out the hour column and anything outside 7 days by 24 hours, so the subtraction below
    // cannot give an index outside the grid.
    if (index.column() < 1 || index.column() > 7 || index.row() < 0 || index.row() > 23) continue;
    grid[size_t(index.column() - 1)][size_t(index.row())] = iTemplateID;
  }
  FillCells();
}

// Writes only the sub-playlist shown at the moment. Days are stored from 1 to 7 and hours from 0
// to 23, and empty slots are left out: a template in grid[0][6] becomes an entry with Day 1 and
// Hour 6.
void TDBAdminTemplateGridForm::ExportTo(const std::string& iFilename) {
  TRef<ISXMLDocument> document = CreateXMLDoc();
  TRef<ISXMLNode> root = document->CreateElement("TemplateAssignments");
  document->SetDocumentElement(root);
  const TTemplateAssignments& grid = fGrids[size_t(fCurrent)];
  for (int day = 0; day < 7; ++day)
    for (int hour = 0; hour < 24; ++hour) {
      const std::string& id = grid[size_t(day)][size_t(hour)];
      if (id.empty()) continue;
      TRef<ISXMLNode> entry = document->CreateElement("TemplateAssignment");
      entry->SetAttribute("Day", std::to_string(day + 1));
      entry->SetAttribute("Hour", std::to_string(hour));
      entry->SetAttribute("Template", id);
      root->AppendChild(entry);
    }
  document->SaveToFile(iFilename, true);
}

// Replaces the whole grid of the current sub-playlist with the file's content. Nothing is sent to
// the server until the dialog is accepted.
void TDBAdminTemplateGridForm::ImportFrom(const std::string& iFilename) {
  if (!fEditable || !fLoaded) return;
  TRef<ISXMLNode> root;
  try {
    TRef<ISXMLDocument> document = CreateXMLDocFromFile(iFilename);
    root = document ? document->GetDocumentElement() : TRef<ISXMLNode>();
  } catch (const std::exception&) {
    // No XML at all is as invalid as XML of another kind.
  }
  if (!root || root->GetNodeName() != "TemplateAssignments") {
    ShowErrorMessage(Translate("Invalid input file."));
    return;
  }
  std::set<std::string> known;
  for (const auto& t : fTemplates) known.insert(t.first);
  // Starts from a new grid and not from the present one, so a slot that the file does not mention
  // ends up without a template.
  TTemplateAssignments grid;
  bool unknown = false;
  TRef<ISXMLNodeList> entries = root->GetChildNodes();
  for (int32_t i = 0; entries && i < entries->GetCount(); ++i) {
    TRef<ISXMLNode> entry = entries->GetItem(i);
    if (!entry || entry->GetNodeName() != "TemplateAssignment") continue;
    bool dayOK = false, hourOK = false;
    int day = QString::fromStdString(entry->GetAttribute("Day")).toInt(&dayOK);
    int hour = QString::fromStdString(entry->GetAttribute("Hour")).toInt(&hourOK);
    // A value that is no number is mapped to one outside the range, so the single test below
    // rejects both cases. The hour needs -1 because toInt gives 0 on failure, and 0 is a valid
    // hour.
    if (!dayOK) day = 0;
    if (!hourOK) hour = -1;
    if (day < 1 || day > 7 || hour < 0 || hour > 23) continue;
    const std::string id = entry->GetAttribute("Template");
    // An entry for a template that is not in the list is skipped and the rest is still imported;
    // the user gets one message at the end, however many there were.
    if (!known.count(id)) {
      unknown = true;
      continue;
    }
    // If a file names the same day and hour twice, the later entry wins.
    grid[size_t(day - 1)][size_t(hour)] = id;
  }
  // Taken over only once the whole file has been read, so an exception on the way leaves the
  // present grid as it was.
  fGrids[size_t(fCurrent)] = grid;
  FillCells();
  if (unknown)
    MessageDlgEx(Translate("The import file contained one or more references to templates that don't exist anymore."),
                 mtInformation, "", {Translate("OK")}, 0, 0);
}

// Returns true only if every sub-playlist was sent. All documents are built first, on the GUI
// thread, so the worker never reads fGrids while the window could change it.
bool TDBAdminTemplateGridForm::SaveAll() {
  if (!fEditable || !fLoaded) return false;
  std::vector<TRef<IPersistentStorage>> documents;
  for (const TTemplateAssignments& grid : fGrids) {
    // A grid without any assignment still gives an empty array, which is sent like the others, so
    // a cleared week is stored as cleared.
    TRef<IPersistentArray> array = PersistentStorageFromJSON("[]")->AsArray();
    for (int day = 0; day < 7; ++day)
      for (int hour = 0; hour < 24; ++hour) {
        const std::string& id = grid[size_t(day)][size_t(hour)];
        if (id.empty()) continue;
        TRef<IPersistentObject> o = array->AddObject();
        // Day counts from 1 and hour from 0, as in the exported file: grid[2][14] is sent as Day
        // 3, Hour 14.
        o->SetNumber("Day", day + 1);
        o->SetNumber("Hour", hour);
        o->SetString("Template", id);
      }
    documents.emplace_back(array);
  }
  // The worker holds the documents and the connection; the dialog waits
  // for it unless the program ends meanwhile.
  const auto complete = std::make_shared<std::atomic<bool>>(false);
  try {
    const bool ended = RunWithProgressDetached(
        fInstance, Translate("Saving assignments..."), int32_t(documents.size()), true,
        [documents = std::move(documents), database = fDatabase, onDone = OnSubPlaylistDone,
         complete](const TRef<IProgressIndicator>& iProgress) {
          for (size_t n = 0; n < documents.size(); ++n) {
            // A cancel stops after the sub-playlist being saved.
            if (iProgress->WasCanceled()) return;
            // The position n is the sub-playlist's number in the address, matching the order in
            // which LoadAssignments read the grids. Each one is stored by its own request, so
            // after a cancel or an error the ones already sent stay changed.
            database->ProcessRequest("PUT", "/hourtemplateassignments/" + std::to_string(n), documents[n], nullptr);
            iProgress->StepIt();
            if (onDone) onDone(int(n), iProgress);
          }
          // Stays false after an early return. A cancel pressed during the last request also
          // leaves it false, and the dialog stays open.
          complete->store(!iProgress->WasCanceled());
        },
        false, nullptr, true);
    return ended && complete->load();
  } catch (const std::exception& e) {
    ShowErrorMessage(e.what());
    return false;
  }
}

// ---- item dialogs ----------------------------------------------------------------------

TBaseDBTemplateItemConfigForm::TBaseDBTemplateItemConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseConfigForm(iOwner, iInstance) {
  SetActsAsDialog(true);
  setWindowTitle("Edit Template Item");
  auto* layout = new QVBoxLayout(pnlMain);
  pcPages = new QTabWidget(pnlMain);
  layout->addWidget(pcPages);
  tsGeneral = new QWidget(pcPages);
  auto* general = new QFormLayout(tsGeneral);
  cbFixed = new QCheckBox("Fixed item", tsGeneral);
  cbOptional = new QCheckBox("Optional item", tsGeneral);
  general->addRow(cbFixed);
  general->addRow(cbOptional);
  cbTiming = new QComboBox(tsGeneral);
  // The entries are added in the order of the enum, so the combo's index is the timing's value;
  // loading, saving and UpdateTimeControls cast between the two and rely on it.
  for (size_t t = 0; t < TEnumTraits<TTiming>::Count; ++t)
    cbTiming->addItem(PNGIcon(TimingIconName(TTiming(t))),
                      QStr(Translate(std::string(TEnum<TTiming>::ToCaption(TTiming(t))))));
  general->addRow("Timing:", cbTiming);
  dtpFixTime = new QTimeEdit(tsGeneral);
  dtpFixTime->setDisplayFormat("HH:mm:ss");
  general->addRow("Fixed time:", dtpFixTime);
  edFixTimeFrame = new QLineEdit(tsGeneral);
  auto* frame = new QHBoxLayout();
  frame->addWidget(edFixTimeFrame);
  frame->addWidget(new QLabel("seconds", tsGeneral));
  general->addRow("Time frame:", frame);
  edOpener = new QLineEdit(tsGeneral);
  edCloser = new QLineEdit(tsGeneral);
  general->addRow("Opener ID:", edOpener);
  general->addRow("Closer ID:", edCloser);
  cbOpenerCloserContainer = new QCheckBox("Create a container for opener, item and closer", tsGeneral);
  general->addRow(cbOpenerCloserContainer);
  pcPages->addTab(tsGeneral, "General");
  // Connected only now: adding the first entry already changes the current index, at a time when
  // the time controls that the slot uses did not exist yet.
  connect(cbTiming, &QComboBox::currentIndexChanged, this, [this] { UpdateTimeControls(); });
}

void TBaseDBTemplateItemConfigForm::FormCreate() {
  TBaseConfigForm::FormCreate();
  // Data() is what the caller passed to ConfigureObject. If none was passed, there is no
  // connection to ask for rights, and OK stays enabled.
  const bool editable = !Data() || CanEditTemplates(Data()->Database);
  btnOk->setEnabled(editable);
}

// The fixed time matters for hard and soft timing, the time frame for soft timing only. A combo
// without a choice has index -1 and is treated as the first timing. Disabled controls keep their
// values, and DoSave still writes them.
void TBaseDBTemplateItemConfigForm::UpdateTimeControls() {
  const TTiming timing = TTiming(std::max(0, cbTiming->currentIndex()));
  dtpFixTime->setEnabled(timing == timHard || timing == timSoft);
  edFixTimeFrame->setEnabled(timing == timSoft);
}

void TBaseDBTemplateItemConfigForm::DoLoad() {
  TBaseConfigForm::DoLoad();
  TRef<IDBTemplateItem> item = Supports<IDBTemplateItem>(fObject);
  if (!item) return;
  cbFixed->setChecked(item->GetFixed());
  cbOptional->setChecked(item->GetOptional());
  cbTiming->setCurrentIndex(int(item->GetTiming()));
  // The time is the fraction of a day: 0.5208333 times 86400 is about 44999.997, which rounds to
  // 45000 seconds or 12:30:00, where cutting off would show 12:29:59. The remainder catches a
  // fraction that rounds up to a full 86400 and turns it into 00:00:00.
  const int seconds = int(std::lround((item->GetFixTime() - std::floor(item->GetFixTime())) * 86400.0)) % 86400;
  dtpFixTime->setTime(QTime(0, 0).addSecs(seconds));
  edFixTimeFrame->setText(NumberText(item->GetFixTimeFrame()));
  edOpener->setText(NumberText(item->GetOpener()));
  edCloser->setText(NumberText(item->GetCloser()));
  cbOpenerCloserContainer->setChecked(item->GetOpenerCloserContainer());
  // Called explicitly, because setCurrentIndex emits no signal when the loaded timing is the one
  // already selected.
  UpdateTimeControls();
}

void TBaseDBTemplateItemConfigForm::DoSave() {
  TBaseConfigForm::DoSave();
  TRef<IDBTemplateItem> item = Supports<IDBTemplateItem>(fObject);
  if (!item) return;
  item->SetFixed(cbFixed->isChecked());
  item->SetOptional(cbOptional->isChecked());
  item->SetTiming(TTiming(std::max(0, cbTiming->currentIndex())));
  // The reverse of the calculation in DoLoad: 12:30:00 is 45000 seconds and is stored as 45000 /
  // 86400. Only the time of day is written, without a day part.
  item->SetFixTime(QTime(0, 0).secsTo(dtpFixTime->time()) / 86400.0);
  item->SetFixTimeFrame(EditNumber(edFixTimeFrame));
  item->SetOpener(EditNumber(edOpener));
  item->SetCloser(EditNumber(edCloser));
  item->SetOpenerCloserContainer(cbOpenerCloserContainer->isChecked());
}

TRandomDBTemplateItemConfigForm::TRandomDBTemplateItemConfigForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseDBTemplateItemConfigForm(iOwner, iInstance) {
  auto* folder = new QGroupBox("Folder", tsGeneral);
  auto* folderLayout = new QVBoxLayout(folder);
  cbFolder = new QComboBox(folder);
  folderLayout->addWidget(cbFolder);
  // The base constructor has given tsGeneral a form layout, which the cast relies on. Row 0 puts
  // the group above the settings common to all items.
  static_cast<QFormLayout*>(tsGeneral->layout())->insertRow(0, folder);
  tsFilters = new QWidget(pcPages);
  auto* filters = new QHBoxLayout(tsFilters);
  auto* type = new QGroupBox("Type Filter", tsFilters);
  auto* typeLayout = new QVBoxLayout(type);
  lbTypeFilter = new QListWidget(type);
  lbTypeFilter->setMaximumWidth(200);
  // Stands for enum value 0, and the loop goes on with 1, so the row number equals the enum value.
  // DoLoad and DoSave cast between the two.
  lbTypeFilter->addItem("(any)");
  for (size_t t = 1; t < TEnumTraits<TPlaylistItemType>::Count; ++t)
    lbTypeFilter->addItem(QStr(Translate(std::string(TEnum<TPlaylistItemType>::ToCaption(TPlaylistItemType(t))))));
  typeLayout->addWidget(lbTypeFilter);
  filters->addWidget(type);
  auto* attributes = new QGroupBox("Attribute Filter", tsFilters);
  auto* attributesLayout = new QVBoxLayout(attributes);
  sgAttributeFilter = new QTableWidget(0, 2, attributes);
  sgAttributeFilter->setHorizontalHeaderLabels({"Attribute", "Filter"});
  sgAttributeFilter->verticalHeader()->setVisible(false);
  sgAttributeFilter->horizontalHeader()->setStretchLastSection(true);
  sgAttributeFilter->setColumnWidth(0, 150);
  // Gets the address of fAttributeValues and not a copy, so the choices appear as soon as
  // LoadAttributeValues has filled the map.
  fFilterLink = new TAttributeValueEditLink(sgAttributeFilter, &fAttributeValues);
  sgAttributeFilter->setItemDelegateForColumn(1, fFilterLink);
  // Choosing a filter cell opens its editor.
  sgAttributeFilter->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::DoubleClicked |
                                     QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  attributesLayout->addWidget(sgAttributeFilter);
  filters->addWidget(attributes, 2);
  pcPages->addTab(tsFilters, "Filters");
  resize(640, 480);
}

void TRandomDBTemplateItemConfigForm::FormCreate() {
  TBaseDBTemplateItemConfigForm::FormCreate();
  // A double click on the Filter column of the tree opens the dialog directly on the filters; any
  // other column leaves it on the General page.
  if (Data() && Data()->ClickedColumn == colFilters) pcPages->setCurrentWidget(tsFilters);
}

void TRandomDBTemplateItemConfigForm::DoLoad() {
  TBaseDBTemplateItemConfigForm::DoLoad();
  TRef<IRandomDBTemplateItem> item = Supports<IRandomDBTemplateItem>(fObject);
  if (!item) return;
  // Without Data() the folder list is null and the combo stays empty. DoSave then finds no choice
  // and leaves the item's folder alone.
  FillFolderCombo(cbFolder, Data() ? Data()->Folders : TRef<IStrings>(), item->GetFolder());
  lbTypeFilter->setCurrentRow(int(item->GetItemType()));
  // One row per name the filters use at once; the library's attributes
  // join them (before them) when they came.
  TRef<IStrings> filters = item->GetAttributes();
  std::vector<std::pair<std::string, std::string>> rows;
  for (int32_t i = 0; i < filters->GetCount(); ++i) rows.emplace_back(filters->GetName(i), filters->GetValueFromIndex(i));
  ShowFilterRows(rows);
  // Must follow ShowFilterRows, since it reads the names from the rows of the table to know which
  // values to ask for.
  LoadAttributeValues();
}

void TRandomDBTemplateItemConfigForm::ShowFilterRows(const std::vector<std::pair<std::string, std::string>>& iRows) {
  sgAttributeFilter->setRowCount(int(iRows.size()));
  for (size_t r = 0; r < iRows.size(); ++r) {
    auto* name = new QTableWidgetItem(QStr(iRows[r].first));
    // The name cell is enabled only, so it can be neither edited nor selected. The value cell
    // keeps the default flags and can be edited.
    name->setFlags(Qt::ItemIsEnabled);
    sgAttributeFilter->setItem(int(r), 0, name);
    sgAttributeFilter->setItem(int(r), 1, new QTableWidgetItem(QStr(iRows[r].second)));
  }
}

void TRandomDBTemplateItemConfigForm::LoadAttributeValues() {
  if (!Data() || !Data()->Database) return;
  struct TLibrary {
    std::vector<std::string> Names;
    std::map<std::string, std::vector<std::string>> Values;
  };
  // The names are collected here because the worker must not read the table. Without a connection
  // the method has already returned, and the table keeps the item's own filters.
  std::vector<std::string> shown;
  for (int r = 0; r < sgAttributeFilter->rowCount(); ++r)
    if (const QTableWidgetItem* name = sgAttributeFilter->item(r, 0)) shown.push_back(StdStr(name->text()));
  TRef<IDBConnection> database = Data()->Database;
  RunInBackground<TLibrary>(
      this, "AttributeValues",
      [database, shown] {
        TLibrary library;
        TRef<IPersistentArray> list = database->ProcessRequest("GET", "/attributes/", nullptr, nullptr)->AsArray();
        for (int32_t i = 0; list && i < list->GetCount(); ++i) {
          TRef<IPersistentStorage> entry = list->GetItem(i);
          // The server's entries are accepted in two shapes, a plain string or an object with a
          // "Name".
          if (entry->GetType() == ptString)
            library.Names.push_back(entry->AsString()->GetValue());
          else if (TRef<IPersistentObject> o = entry->AsObject())
            library.Names.push_back(o->FindString("Name", ""));
        }
        // Names that the item already filters by are added when the library does not list them, so
        // that their cells get a pick list too.
        std::vector<std::string> names = library.Names;
        for (const std::string& name : shown)
          if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        for (const std::string& name : names) {
          TRef<IStrings> parameters(new TStringsAdapter());
          parameters->SetValue("attribute", name);
          // One request per attribute name, so the number of requests grows with the library. The
          // answer may be null or no array; the name then has an empty list of values.
          TRef<IPersistentStorage> answer = database->ProcessRequest("GET", "/attributevalues/", nullptr, parameters);
          TRef<IPersistentArray> values = answer ? answer->AsArray() : TRef<IPersistentArray>();
          std::vector<std::string>& known = library.Values[name];
          for (int32_t i = 0; values && i < values->GetCount(); ++i)
            if (TRef<IPersistentString> value = values->GetItem(i)->AsString()) known.push_back(value->GetValue());
        }
        return library;
      },
      [this](TLibrary iLibrary, const std::string&) {
        // Without the library (an error) the filters the item has are still
        // shown and the cells still take free text.
        if (!iLibrary.Names.empty()) {
          // What was typed meanwhile stays, each row with its name.
          EndCellEdit(sgAttributeFilter);
          // Starts with the library's names, all without a value, and then lays the present rows
          // over them by name; names the library lacks go to the end. Library Genre, Mood and rows
          // Mood=calm, Era=80s give Genre empty, Mood=calm, Era=80s.
          std::vector<std::pair<std::string, std::string>> rows;
          for (const std::string& name : iLibrary.Names) rows.emplace_back(name, std::string());
          for (int r = 0; r < sgAttributeFilter->rowCount(); ++r) {
            const QTableWidgetItem* name = sgAttributeFilter->item(r, 0);
            const QTableWidgetItem* value = sgAttributeFilter->item(r, 1);
            if (!name) continue;
            const std::string text = value ? StdStr(value->text()) : std::string();
            auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& iRow) { return iRow.first == StdStr(name->text()); });
            if (it != rows.end())
              it->second = text;
            else
              rows.emplace_back(StdStr(name->text()), text);
          }
          ShowFilterRows(rows);
        }
        for (auto& [name, values] : iLibrary.Values) {
          QStringList& known = fAttributeValues[name];
          // Emptied first, so a second load replaces the choices instead of adding them again.
          known.clear();
          for (const std::string& value : values) known << QStr(value);
        }
        fAttributeValuesLoaded = true;
      });
}

void TRandomDBTemplateItemConfigForm::DoSave() {
  // Comes before everything else: a value still being typed is only in the cell's editor, and the
  // loop below reads the table's items.
  EndCellEdit(sgAttributeFilter);
  TBaseDBTemplateItemConfigForm::DoSave();
  TRef<IRandomDBTemplateItem> item = Supports<IRandomDBTemplateItem>(fObject);
  if (!item) return;
  // No choice means that the item's folder was not in the list, or that no list was passed; the
  // stored folder is then kept.
  if (cbFolder->currentIndex() >= 0) item->SetFolder(StdStr(cbFolder->currentData().toString()));
  item->SetItemType(TPlaylistItemType(std::max(0, lbTypeFilter->currentRow())));
  TRef<IStrings> filters = item->GetAttributes();
  // Held until the end of the method, so it spans both the clearing and the adding of the filters.
  TWriteScope<IStrings> write(*filters);
  filters->Clear();
  for (int r = 0; r < sgAttributeFilter->rowCount(); ++r) {
    const QTableWidgetItem* name = sgAttributeFilter->item(r, 0);
    const QTableWidgetItem* value = sgAttributeFilter->item(r, 1);
    // A row without a value is no filter. The table lists every attribute of the library, and only
    // the ones filled in go into the item.
    if (!name || !value || value->text().isEmpty()) continue;
    // Stored as "name=value", the form that GetName and GetValueFromIndex take apart again when
    // the dialog loads: "Mood" and "calm" become "Mood=calm".
    filters->Add(StdStr(name->text()) + "=" + StdStr(value->text()));
  }
}

TSpecificDBTemplateItemConfigForm::TSpecificDBTemplateItemConfigForm(QWidget* iOwner,
                                                                     const TRef<IInstanceData>& iInstance)
    : TBaseDBTemplateItemConfigForm(iOwner, iInstance) {
  auto* group = new QGroupBox("Item", tsGeneral);
  auto* layout = new QFormLayout(group);
  edItem = new QLineEdit(group);
  layout->addRow("Item ID:", edItem);
  // Row 0 again, so the item ID stands above the common settings.
  static_cast<QFormLayout*>(tsGeneral->layout())->insertRow(0, group);
}

void TSpecificDBTemplateItemConfigForm::DoLoad() {
  TBaseDBTemplateItemConfigForm::DoLoad();
  if (TRef<ISpecificDBTemplateItem> item = Supports<ISpecificDBTemplateItem>(fObject))
    edItem->setText(QStr(item->GetItem()));
}

// Blanks around the ID are cut off, so that pasted text does not end up as a different ID. An
// empty edit is stored as an empty ID.
void TSpecificDBTemplateItemConfigForm::DoSave() {
  TBaseDBTemplateItemConfigForm::DoSave();
  if (TRef<ISpecificDBTemplateItem> item = Supports<ISpecificDBTemplateItem>(fObject))
    item->SetItem(StdStr(edItem->text().trimmed()));
}

TBaseSubPlaylistDBTemplateItemConfigForm::TBaseSubPlaylistDBTemplateItemConfigForm(
    QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseDBTemplateItemConfigForm(iOwner, iInstance) {
  auto* group = new QGroupBox("Sub-Playlist", tsGeneral);
  auto* layout = new QVBoxLayout(group);
  cbSubPlaylist = new QComboBox(group);
  layout->addWidget(cbSubPlaylist);
  static_cast<QFormLayout*>(tsGeneral->layout())->insertRow(0, group);
}

void TBaseSubPlaylistDBTemplateItemConfigForm::FormCreate() { TBaseDBTemplateItemConfigForm::FormCreate(); }

void TBaseSubPlaylistDBTemplateItemConfigForm::DoLoad() {
  TBaseDBTemplateItemConfigForm::DoLoad();
  // Emptied first, so loading again does not list the names twice. The names are added in their
  // original order, because the index is the sub-playlist number that gets stored.
  cbSubPlaylist->clear();
  if (Data() && Data()->SubPlaylists)
    for (int32_t i = 0; i < Data()->SubPlaylists->GetCount(); ++i)
      cbSubPlaylist->addItem(QStr(Data()->SubPlaylists->GetItem(i)));
  // A number beyond the list, or any number when no list was passed, leaves the combo without a
  // choice, and DoSave then keeps what the item had.
  if (TRef<ISubPlaylistDBTemplateItem> item = Supports<ISubPlaylistDBTemplateItem>(fObject))
    cbSubPlaylist->setCurrentIndex(item->GetSubPlaylist() < cbSubPlaylist->count() ? item->GetSubPlaylist() : -1);
}

void TBaseSubPlaylistDBTemplateItemConfigForm::DoSave() {
  TBaseDBTemplateItemConfigForm::DoSave();
  TRef<ISubPlaylistDBTemplateItem> item = Supports<ISubPlaylistDBTemplateItem>(fObject);
  // Unlike the timing combo, a missing choice is not replaced by 0 here: that would silently move
  // the item to the first sub-playlist.
  if (item && cbSubPlaylist->currentIndex() >= 0) item->SetSubPlaylist(cbSubPlaylist->currentIndex());
}

TSubPlaylistContainerDBTemplateItemConfigForm::TSubPlaylistContainerDBTemplateItemConfigForm(
    QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseSubPlaylistDBTemplateItemConfigForm(iOwner, iInstance) {
  auto* group = new QGroupBox("Container Properties", tsGeneral);
  auto* layout = new QFormLayout(group);
  edTitle = new QLineEdit(group);
  edArtist = new QLineEdit(group);
  cbType = new QComboBox(group);
  // Starts at enum value 0, so index and item type are the same number here as well.
  for (size_t t = 0; t < TEnumTraits<TPlaylistItemType>::Count; ++t)
    cbType->addItem(QStr(Translate(std::string(TEnum<TPlaylistItemType>::ToCaption(TPlaylistItemType(t))))));
  layout->addRow("Title:", edTitle);
  layout->addRow("Artist:", edArtist);
  layout->addRow("Type:", cbType);
  // The base constructor has already put the sub-playlist group in row 0, so row 1 places this
  // group directly below it.
  static_cast<QFormLayout*>(tsGeneral->layout())->insertRow(1, group);
}

// The base class loads the common settings and the sub-playlist first; this adds title, artist and
// type. An object that is no container keeps the edits empty.
void TSubPlaylistContainerDBTemplateItemConfigForm::DoLoad() {
  TBaseSubPlaylistDBTemplateItemConfigForm::DoLoad();
  TRef<ISubPlaylistContainerDBTemplateItem> item = Supports<ISubPlaylistContainerDBTemplateItem>(fObject);
  if (!item) return;
  edTitle->setText(QStr(item->GetTitle()));
  edArtist->setText(QStr(item->GetArtist()));
  cbType->setCurrentIndex(int(item->GetItemType()));
}

void TSubPlaylistContainerDBTemplateItemConfigForm::DoSave() {
  TBaseSubPlaylistDBTemplateItemConfigForm::DoSave();
  TRef<ISubPlaylistContainerDBTemplateItem> item = Supports<ISubPlaylistContainerDBTemplateItem>(fObject);
  if (!item) return;
  item->SetTitle(StdStr(edTitle->text()));
  item->SetArtist(StdStr(edArtist->text()));
  // A combo without a choice has index -1, which is stored as item type 0.
  item->SetItemType(TPlaylistItemType(std::max(0, cbType->currentIndex())));
}

// Makes the two dialogs available under IConfigFormAdapter, the interface of the adapters that
// ConfigureRow asks for when an item is to be edited.
void RegisterLocalDBTemplateItemConfigForms(const TRef<IFactory>& iFactory) {
  iFactory->RegisterClass(IConfigFormAdapter::IID, FormClassOf<TRandomDBTemplateItemConfigForm>().CreateAdapter(), 0);
  iFactory->RegisterClass(IConfigFormAdapter::IID, FormClassOf<TSpecificDBTemplateItemConfigForm>().CreateAdapter(),
                          0);
}

// Separate from the local forms, so a program can register the dialogs for items that refer to
// sub-playlists only where it needs them.
void RegisterNetworkDBTemplateItemConfigForms(const TRef<IFactory>& iFactory) {
  iFactory->RegisterClass(IConfigFormAdapter::IID,
                          FormClassOf<TBaseSubPlaylistDBTemplateItemConfigForm>().CreateAdapter(), 0);
  iFactory->RegisterClass(IConfigFormAdapter::IID,
                          FormClassOf<TSubPlaylistContainerDBTemplateItemConfigForm>().CreateAdapter(), 0);
}

}  // namespace tessaron
