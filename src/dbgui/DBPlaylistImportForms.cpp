/*
 * Turns schedule files into playlists to look over before an import, in three dialogs. The first
 * pairs each filter of the open dialog with the importer class behind it, so the filter index
 * alone decides which importer GetImporter creates. The preview takes playlists that are already
 * read and finds the one to show from the chosen slot text and tab; changes of slot, tab, targets
 * or categories end in ShowSelection. The tick list is a plain helper whose row numbers are
 * sub-playlist indexes, and the preview opens it to choose its tabs.
 */
#include "dbgui/DBPlaylistImportForms.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QVBoxLayout>

#include "browsers/DBTextPlaylistTreeView.h"
#include "dbgui/DBDayRange.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PlaylistDialogs.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "model/Playlist.h"

namespace tessaron {

// ---- the files and their format -------------------------------------------------------

TDBPlaylistImportSelectFilesForm::TDBPlaylistImportSelectFilesForm(QWidget* iOwner,
                                                                   const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner), fInstance(iInstance) {
  setObjectName("DBPlaylistImportSelectFilesForm");
  setWindowTitle(QStr(Translate("Import Playlist Contents")));
  resize(560, 360);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStr(Translate("Files:")), this));
  auto* files = new QHBoxLayout();
  lbFiles = new QListWidget(this);
  lbFiles->setObjectName("lbFiles");
  files->addWidget(lbFiles, 1);
  btnSelectFiles = DBToolButton("Select...", "tessaron__16x16__dbicon__folder", this);
  btnSelectFiles->setObjectName("btnSelectFiles");
  auto* side = new QVBoxLayout();
  side->addWidget(btnSelectFiles);
  side->addStretch();
  files->addLayout(side);
  layout->addLayout(files, 1);
  lblFileFormat = new QLabel(this);
  lblFileFormat->setObjectName("lblFileFormat");
  layout->addWidget(lblFileFormat);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  btnOk = DBToolButton("OK", "tessaron__16x16__prebuffer__ok", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = DBToolButton("Cancel", "nuvola__16x16__actions__cancel", this);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  // OK stays off until SelectFiles has put a file into the list, so an accepted dialog has at
  // least one name for GetFilenames.
  btnOk->setEnabled(false);

  if (TRef<IFactory> factory = fInstance->GetFactory())
    for (const TRef<IFactoryClass>& c : factory->GetClasses(IDBPlaylistImporter::IID)) {
      // A class that is no IFileStorageClass, or has no file filter, adds nothing here and so
      // cannot be chosen as a format.
      TRef<IFileStorageClass> storage = Supports<IFileStorageClass>(c);
      TRef<IStrings> filters = storage ? storage->GetFileFilter() : TRef<IStrings>();
      for (int32_t i = 0; filters && i < filters->GetCount(); ++i) {
        if (!fFilter.empty()) fFilter += "|";
        fFilter += filters->GetName(i) + "|" + filters->GetValueFromIndex(i);
        // The class is pushed once per filter, not once per class, to keep fImporters in step with
        // fFilter. An importer with two filters followed by one with a single filter gives A, A,
        // B, and filter index 3 picks B.
        fImporters.push_back(c);
      }
    }
  // The stored index may come from a run with more importers, so it is checked against the list
  // before use. Out of range, the format label stays empty and GetImporter throws until a valid
  // filter is chosen.
  if (TRef<IConfiguration> config = fInstance->GetConfig())
    fFilterIndex = config->ReadInteger("preferences", "DBPlaylistImport", "FilterIndex", 1);
  if (fFilterIndex >= 1 && fFilterIndex <= int(fImporters.size()))
    lblFileFormat->setText(QStr(fImporters[size_t(fFilterIndex - 1)]->GetClassDescription()));

  connect(btnSelectFiles, &QPushButton::clicked, this, [this] { RunGUICommand([this] { SelectFiles(); }); });
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TDBPlaylistImportSelectFilesForm::SelectFiles() {
  if (fImporters.empty()) throw EMessage(Translate("There aren't any playlist import filters available."));
  TFileDialogRequest request;
  request.Title = Translate("Import Playlist Contents");
  request.Filter = fFilter;
  request.FilterIndex = fFilterIndex;
  request.Multiple = true;
  TFileDialogAnswer answer = RunFileDialog(request);
  // A cancelled or empty choice leaves the file list, the format and the stored setting as they
  // were.
  if (!answer.Accepted || answer.Files.empty()) return;
  lbFiles->clear();
  for (const std::string& file : answer.Files) lbFiles->addItem(QStr(file));
  fFilterIndex = answer.FilterIndex;
  if (fFilterIndex >= 1 && fFilterIndex <= int(fImporters.size()))
    lblFileFormat->setText(QStr(fImporters[size_t(fFilterIndex - 1)]->GetClassDescription()));
  // Stored as soon as files are chosen, not on OK, so the format is remembered even if this form
  // is cancelled afterwards.
  if (TRef<IConfiguration> config = fInstance->GetConfig())
    config->WriteInteger("preferences", "DBPlaylistImport", "FilterIndex", fFilterIndex);
  btnOk->setEnabled(lbFiles->count() > 0);
}

// Creates a new importer at each call. The range check must come before the index is made
// zero-based: an index of 0 would wrap to a huge size_t.
TRef<IDBPlaylistImporter> TDBPlaylistImportSelectFilesForm::GetImporter() const {
  if (fFilterIndex < 1 || fFilterIndex > int(fImporters.size())) throw EMessage(Translate("Invalid file format."));
  TRef<IDBPlaylistImporter> importer =
      Supports<IDBPlaylistImporter>(fImporters[size_t(fFilterIndex - 1)]->CreateInstance(fInstance));
  if (!importer) throw EMessage(Translate("Invalid file format."));
  return importer;
}

// The list widget is the sole store of the names, so they come back from its texts, in the order
// shown.
std::vector<std::string> TDBPlaylistImportSelectFilesForm::GetFilenames() const {
  std::vector<std::string> files;
  for (int i = 0; i < lbFiles->count(); ++i) files.push_back(StdStr(lbFiles->item(i)->text()));
  return files;
}

// ---- the multiple choice ------------------------------------------------------------

TSelectItemsForm::TSelectItemsForm(QWidget* iOwner) : QDialog(iOwner) {
  setObjectName("SelectItemsForm");
  setWindowTitle(QStr(Translate("Select Items")));
  resize(320, 360);
  auto* layout = new QVBoxLayout(this);
  clbItems = new QListWidget(this);
  clbItems->setObjectName("clbItems");
  layout->addWidget(clbItems, 1);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  btnOk = DBToolButton("OK", "tessaron__16x16__prebuffer__ok", this);
  btnOk->setDefault(true);
  btnCancel = DBToolButton("Cancel", "nuvola__16x16__actions__cancel", this);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Replaces the list and its ticks, with everything unticked. Row i is item i of iItems, which
// GetSelected and SetSelected rely on; a null list leaves the box empty.
void TSelectItemsForm::SetItems(const TRef<IStrings>& iItems) {
  clbItems->clear();
  for (int32_t i = 0; iItems && i < iItems->GetCount(); ++i) {
    auto* entry = new QListWidgetItem(QStr(iItems->GetItem(i)), clbItems);
    entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    entry->setCheckState(Qt::Unchecked);
  }
}

// QListWidget gives null for a row out of range, so such an index counts as not selected instead
// of failing.
bool TSelectItemsForm::GetSelected(int iIndex) const {
  QListWidgetItem* entry = clbItems->item(iIndex);
  return entry && entry->checkState() == Qt::Checked;
}

void TSelectItemsForm::SetSelected(int iIndex, bool iValue) {
  if (QListWidgetItem* entry = clbItems->item(iIndex)) entry->setCheckState(iValue ? Qt::Checked : Qt::Unchecked);
}

// ---- the preview --------------------------------------------------------------------

TDBPlaylistImportPreviewForm::TDBPlaylistImportPreviewForm(QWidget* iOwner, std::vector<TRef<IPlaylist>> iPlaylists,
                                                           const TRef<IDBConnection>& iDatabase,
                                                           const TRef<IInstanceData>& iInstance)
    : QDialog(iOwner), fDatabase(iDatabase), fInstance(iInstance), fPlaylists(std::move(iPlaylists)) {
  setObjectName("DBPlaylistImportPreviewForm");
  setWindowTitle(QStr(Translate("Import Playlist Contents - Preview")));
  resize(960, 640);
  // An empty playlist stands in whenever slot and tab match none, so the view gets a real list in
  // that case too.
  fEmpty = CreatePlaylist(fInstance);
  auto* layout = new QVBoxLayout(this);
  auto* body = new QHBoxLayout();
  lbSlots = new QListWidget(this);
  lbSlots->setObjectName("lbSlots");
  lbSlots->setFixedWidth(200);
  body->addWidget(lbSlots);
  auto* right = new QVBoxLayout();
  tcPlaylist = new QTabBar(this);
  tcPlaylist->setObjectName("tcPlaylist");
  right->addWidget(tcPlaylist);
  fOutputTreeView = new TDBTextPlaylistTreeView(this, fDatabase, "DBPlaylistImportInput", fInstance);
  fOutputTreeView->setObjectName("DBPlaylistImportInput");
  fOutputTreeView->SetReadOnly(true);
  FitPlaylistViewColumns(fOutputTreeView);
  right->addWidget(fOutputTreeView, 1);
  body->addLayout(right, 1);
  layout->addLayout(body, 1);
  auto* buttons = new QHBoxLayout();
  btnSelectSubPlaylists = DBToolButton("Select Sub-Playlists...", "tessaron__16x16__dbicon__playlist", this);
  btnSelectSubPlaylists->setObjectName("btnSelectSubPlaylists");
  buttons->addWidget(btnSelectSubPlaylists);
  buttons->addStretch();
  btnOk = DBToolButton("OK", "tessaron__16x16__prebuffer__ok", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = DBToolButton("Cancel", "nuvola__16x16__actions__cancel", this);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  fSubPlaylists = fDatabase->GetSubPlaylists();
  // Sub-playlists from index 256 on get neither a selection bit nor a target; BuildTabs and
  // SelectSubPlaylists stop at the same bound.
  for (int32_t i = 0; fSubPlaylists && i < fSubPlaylists->GetCount() && i < 256; ++i) {
    fSelectedCategories.set(size_t(i));
    // Until SetTargets is called, tag k goes to sub-playlist k.
    fTargets.push_back(i);
  }
  for (const TRef<IPlaylist>& playlist : fPlaylists) {
    // Playlists whose base times format to the same text share one row, so three sub-playlists of
    // one hour give one slot. ShowSelection compares this text again and must use the same
    // fTimeFormat.
    const QString slot = QStr(FormatDateTimeEx(fTimeFormat, playlist->GetBaseTime()));
    if (lbSlots->findItems(slot, Qt::MatchExactly).isEmpty()) lbSlots->addItem(slot);
  }
  connect(lbSlots, &QListWidget::currentRowChanged, this, [this] { ShowSelection(); });
  connect(tcPlaylist, &QTabBar::currentChanged, this, [this] {
    if (!fBuilding) ShowSelection();
  });
  connect(btnSelectSubPlaylists, &QPushButton::clicked, this, [this] { SelectSubPlaylists(); });
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // The tabs come first; selecting row 0 afterwards fires currentRowChanged, which shows the first
  // slot with a tab already current.
  BuildTabs();
  if (lbSlots->count() > 0) lbSlots->setCurrentRow(0);
}

// Maps the importer's tags to sub-playlists by position. With {2, 0}, tag 0 goes to sub-playlist
// 2, tag 1 to sub-playlist 0, and tag 2 has no target.
void TDBPlaylistImportPreviewForm::SetTargets(std::vector<int> iTargets) {
  fTargets = std::move(iTargets);
  ShowSelection();
}

// Null, a negative tag and a tag past the end of fTargets give -1, which matches no tab, so such a
// playlist is not shown.
int TDBPlaylistImportPreviewForm::TargetOf(const TRef<IPlaylist>& iPlaylist) const {
  const int32_t tag = iPlaylist ? iPlaylist->GetTag() : -1;
  return tag >= 0 && tag < int32_t(fTargets.size()) ? fTargets[size_t(tag)] : -1;
}

void TDBPlaylistImportPreviewForm::SetSelectedCategories(const TByteSet& iValue) {
  fSelectedCategories = iValue;
  BuildTabs();
}

void TDBPlaylistImportPreviewForm::BuildTabs() {
  // Removing and adding tabs makes QTabBar emit currentChanged. The flag holds those signals back,
  // and the single ShowSelection at the end replaces them.
  fBuilding = true;
  while (tcPlaylist->count() > 0) tcPlaylist->removeTab(0);
  for (int32_t i = 0; fSubPlaylists && i < fSubPlaylists->GetCount() && i < 256; ++i)
    if (fSelectedCategories.test(size_t(i))) {
      const int tab = tcPlaylist->addTab(QStr(fSubPlaylists->GetItem(i)));
      // Tab positions and sub-playlist indexes part as soon as one is left out: with 0 and 3
      // ticked, the second tab is position 1 but carries 3. ShowSelection therefore reads the tab
      // data, not the position.
      tcPlaylist->setTabData(tab, i);
    }
  fBuilding = false;
  ShowSelection();
}

// Looks for the first playlist whose target and formatted base time fit the current tab and slot.
// If two fit, the earlier one in fPlaylists is shown; if none fits, fShown stays null.
void TDBPlaylistImportPreviewForm::ShowSelection() {
  fShown = nullptr;
  QListWidgetItem* slot = lbSlots->currentItem();
  const int tab = tcPlaylist->currentIndex();
  if (slot && tab >= 0) {
    const std::string text = StdStr(slot->text());
    const int subPlaylist = tcPlaylist->tabData(tab).toInt();
    for (const TRef<IPlaylist>& playlist : fPlaylists)
      if (TargetOf(playlist) == subPlaylist && FormatDateTimeEx(fTimeFormat, playlist->GetBaseTime()) == text) {
        fShown = playlist;
        break;
      }
  }
  fOutputTreeView->SetList(TRef<IBaseList>(fShown ? fShown : fEmpty));
}

// Ticks the present choice in a modal list and rebuilds the tabs from the answer; Cancel keeps the
// old choice.
void TDBPlaylistImportPreviewForm::SelectSubPlaylists() {
  TSelectItemsForm form(this);
  form.SetItems(fSubPlaylists);
  for (int32_t i = 0; fSubPlaylists && i < fSubPlaylists->GetCount() && i < 256; ++i)
    form.SetSelected(i, fSelectedCategories.test(size_t(i)));
  if (form.exec() != QDialog::Accepted) return;
  // Starts from an empty set, so entries unticked in the form drop out.
  TByteSet chosen;
  for (int32_t i = 0; fSubPlaylists && i < fSubPlaylists->GetCount() && i < 256; ++i)
    if (form.GetSelected(i)) chosen.set(size_t(i));
  SetSelectedCategories(chosen);
}

}  // namespace tessaron
