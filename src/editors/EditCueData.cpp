/*
 * Shows an item's cue entries as a list sorted by time and merges the tracks of a cue sheet into
 * it. SetCueData hands the list to the base page, and GetCueData gets it back from there, so edits
 * go straight into the caller's object. An import first loads the sheet into a separate empty
 * list, then asks about existing track markers, and changes the live list last. A failed read or a
 * cancelled question therefore leaves the entries as they were.
 */
#include "editors/EditCueData.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

#include "app/InstanceHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "interfaces/CueData.h"
#include "interfaces/Factory.h"

namespace tessaron {

namespace {

// The constructor sizes the time column with the sample "00:00:00.000", which has the same twelve
// characters; a longer pattern needs a longer sample.
constexpr const char* CueDataTimePattern = "hh:nn:ss.zzz";

}  // namespace

TCueDataTreeView::TCueDataTreeView(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TPersistentListTreeView(iOwner, iInstance) {
  setRootIsDecorated(false);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  SetColumns({QStr(Translate("Time")), QStr(Translate("Type")), QStr(Translate("Parameter"))});
  // At least the designed 80 pixels, and room for a whole time in this font.
  header()->resizeSection(0, std::max(80, fontMetrics().horizontalAdvance("00:00:00.000") + 24));
  header()->resizeSection(1, 100);
  header()->resizeSection(2, 200);
  header()->setStretchLastSection(true);
  SetSorting(true);
  sortByColumn(0, Qt::AscendingOrder);
}

QString TCueDataTreeView::GetNodeText(const TListNode& iNode, int iColumn) {
  TRef<ICueDataItem> entry = Supports<ICueDataItem>(iNode.Item);
  // An item that is no cue entry gives an empty cell. The case numbers below follow the column
  // order set in the constructor.
  if (!entry) return {};
  switch (iColumn) {
    case 0: return QStr(FormatDuration(CueDataTimePattern, false, entry->GetPosition()));
    case 1: return QStr(entry->GetDescription());
    case 2: return QStr(entry->GetParameters());
    default: return {};
  }
}

int TCueDataTreeView::CompareNodes(const TListNode& iA, const TListNode& iB, int iColumn) {
  if (iColumn == 0) {
    TRef<ICueDataItem> a = Supports<ICueDataItem>(iA.Item), b = Supports<ICueDataItem>(iB.Item);
    // Times are compared as numbers, not as the text shown: two positions less than a millisecond
    // apart can show the same text and still sort in order. If either node is no cue entry, the
    // base comparison decides.
    if (a && b) {
      const double pa = a->GetPosition(), pb = b->GetPosition();
      return pa < pb ? -1 : (pa > pb ? 1 : 0);
    }
  }
  return TPersistentListTreeView::CompareNodes(iA, iB, iColumn);
}

TEditCueDataForm::TEditCueDataForm(QWidget* iOwner, const TRef<IInstanceData>& iInstance)
    : TBaseListConfigPageForm(iOwner, iInstance) {
  fTreeView = new TCueDataTreeView(pnlTreeView, iInstance);
  acConfigure->setText(QStr(Translate("Edit")));
  tbToolbar->addSeparator();
  tbImport = new QToolButton(tbToolbar);
  tbImport->setText(QStr(Translate("Import...")));
  tbImport->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto* menu = new QMenu(tbImport);
  miCueDataImportCueSheet = menu->addAction(QStr(Translate("Cue Sheet...")));
  QFont bold = miCueDataImportCueSheet->font();
  bold.setBold(true);  // the default entry
  miCueDataImportCueSheet->setFont(bold);
  tbImport->setMenu(menu);
  // In this mode the button's face emits clicked and its arrow opens the menu, so both need a
  // connection; both lead to the same handler.
  tbImport->setPopupMode(QToolButton::MenuButtonPopup);
  tbToolbar->addWidget(tbImport);
  QObject::connect(tbImport, &QToolButton::clicked, this,
                   [this] { RunGUICommand([this] { miCueDataImportCueSheetClick(); }); });
  QObject::connect(miCueDataImportCueSheet, &QAction::triggered, this,
                   [this] { RunGUICommand([this] { miCueDataImportCueSheetClick(); }); });
}

void TEditCueDataForm::FormCreate() {
  // Cleared first, so without an instance or a factory the list of classes to add is empty. It is
  // filled before the base's FormCreate runs.
  fAddClasses.clear();
  if (TRef<IFactory> factory = fInstance ? fInstance->GetFactory() : TRef<IFactory>())
    fAddClasses = factory->GetClasses(IAddableCueDataItem::IID);
  TBaseListConfigPageForm::FormCreate();
}

void TEditCueDataForm::SetCueData(const TRef<ICueData>& iCueData) {
  SetList(TRef<IBaseList>(iCueData.get()));
  // Import changes the list, so it needs both cue data and a page that is not read-only.
  tbImport->setEnabled(bool(iCueData) && !fReadOnly);
}

TRef<ICueData> TEditCueDataForm::GetCueData() const { return Supports<ICueData>(GetList()); }

void TEditCueDataForm::miCueDataImportCueSheetClick() {
  if (!GetCueData()) return;
  TRef<IConfiguration> config = fInstance ? fInstance->GetConfig() : TRef<IConfiguration>();
  QFileDialog dialog(this, QStr(Translate("Import Cue Sheet")));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({QStr(Translate("Cue Sheet")) + " (*.cue)", QStr(Translate("All Files")) + " (*)"});
  dialog.setDefaultSuffix("cue");
  if (config) dialog.setDirectory(QStr(GetDefaultDirectory(config, ddImportCueSheet, "")));
  // Leaving the dialog without a file ends here, before any cue data is touched.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  ImportCueSheet(StdStr(dialog.selectedFiles().first()));
}

void TEditCueDataForm::ImportCueSheet(const std::string& iFilename) {
  TRef<ICueData> cueData = GetCueData();
  if (!cueData) return;
  // A sheet that cannot be read raises here, before anything is asked or changed.
  TRef<ICueData> loaded = Supports<ICueData>(cueData->CreateEmpty());
  if (!loaded) return;
  loaded->LoadFromCueSheet(iFilename);

  bool hasTracks = false;
  {
    TReadScope read(*cueData);
    // Stops at the first track marker found, since one is enough to need the question.
    for (int32_t i = 0; i < cueData->GetCount() && !hasTracks; ++i)
      hasTracks = bool(Supports<ITrackCueDataItem>(cueData->GetItem(i)));
  }
  bool replace = false;
  // Asked before the update begins: the cue data is not held while the
  // operator thinks.
  if (hasTracks) {
    const int answer = MessageDlgEx(Translate("Replace existing track markers?"), mtConfirmation,
                                    Translate("Confirmation"), {Translate("Yes"), Translate("No"), Translate("Cancel")}, 0, 2);
    // Button 0 is Yes and button 1 is No; any other answer gives up the import with the list
    // unchanged.
    if (answer != 0 && answer != 1) return;
    replace = answer == 0;
  }
  TUpdateScope update(*cueData);
  // Deletes from the end because a deletion shifts the later entries down: going forward, two
  // neighbouring markers at 3 and 4 would leave the second one behind.
  if (replace)
    for (int32_t i = cueData->GetCount() - 1; i >= 0; --i)
      if (Supports<ITrackCueDataItem>(cueData->GetItem(i))) cueData->Delete(i);
  cueData->Append(TRef<IBaseList>(loaded.get()), false);
}

}  // namespace tessaron
