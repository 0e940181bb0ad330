/*
 * Shows a folder from disk as a list or as a tree and turns the selected entries into a playlist.
 * The base form's FormCreate builds the shared frame, while the derived forms supply the view with
 * its model, the root folder and the path behind an index. Both models ask the form's
 * IsPlayableFile which files to show, so the supported extensions are loaded before CreateTree.
 * SetRootFolder comes after CreateTree because it points the finished model at fDirectory.
 * SelectedPaths feeds GetSelection through PathOfIndex, so the import code is the same for both
 * forms.
 */
#include "browsers/DirectoryBrowser.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "app/InstanceHelpers.h"
#include "framework/StringsAdapter.h"
#include "framework/Translation.h"
#include "browsers/DirectoryListModel.h"
#include "gui/GUIHelpers.h"
#include "gui/PlaylistDialogs.h"
#include "interfaces/Configuration.h"
#include "interfaces/Playlist.h"
#include "interfaces/XML.h"
#include "model/Playlist.h"

namespace tessaron {

namespace fs = std::filesystem;

// Negative input counts as zero. Hours appear only when there are some, and minutes are padded in
// both forms: 125 gives "02:05" and 3725 gives "1:02:05".
std::string FormatFileDuration(int64_t iSeconds) {
  if (iSeconds < 0) iSeconds = 0;
  // The operators run from left to right: 3725 / 60 is 62, and 62 % 60 leaves 2 minutes beside the
  // 1 hour.
  const int64_t hours = iSeconds / 3600, minutes = iSeconds / 60 % 60, seconds = iSeconds % 60;
  char text[32];
  if (hours > 0)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", (long long)hours, (long long)minutes, (long long)seconds);
  else
    std::snprintf(text, sizeof text, "%02lld:%02lld", (long long)minutes, (long long)seconds);
  return text;
}

// The folder tree's filter: folders always, files when playable.
class TDirectoryTreeFilterModel : public QSortFilterProxyModel {
 public:
  TDirectoryTreeFilterModel(QObject* iParent, TBaseDirectoryBrowserForm* iForm)
      : QSortFilterProxyModel(iParent), fForm(iForm) {
    fSource = new QFileSystemModel(this);
    fSource->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    setSourceModel(fSource);
    // A folder passes on its own account, so one without playable files stays visible too.
    setRecursiveFilteringEnabled(false);
  }
  QFileSystemModel* Source() const noexcept { return fSource; }

 protected:
  bool filterAcceptsRow(int iRow, const QModelIndex& iParent) const override {
    const QModelIndex index = fSource->index(iRow, 0, iParent);
    // The folders above the root must pass as well: if one were filtered out, mapFromSource in
    // SetRootFolder would find no index for the root.
    if (fSource->isDir(index)) return true;
    return fForm->IsPlayableFile(fSource->filePath(index).toStdString());
  }
  bool lessThan(const QModelIndex& iLeft, const QModelIndex& iRight) const override {
    // Folders first, then the names in the folder list's order.
    const bool leftDir = fSource->isDir(iLeft), rightDir = fSource->isDir(iRight);
    if (leftDir != rightDir) return leftDir;
    return CompareFileNames(fSource->fileName(iLeft), fSource->fileName(iRight)) < 0;
  }

 private:
  TBaseDirectoryBrowserForm* fForm;
  QFileSystemModel* fSource = nullptr;
};

// ---------------------------------------------------------------------------
// TBaseDirectoryBrowserForm

TBaseDirectoryBrowserForm::~TBaseDirectoryBrowserForm() = default;

// iClass must create a form derived from TBaseDirectoryBrowserForm, as the casts are unchecked.
// The callback captures the arguments by reference, so it may run only while this call lasts.
TBaseBrowserForm* TBaseDirectoryBrowserForm::CreateInstanceDirectory(const TInstanceFormClass& iClass,
                                                                     const TRef<IInstanceData>& iInstance,
                                                                     const std::string& iDirectory,
                                                                     const std::string& iCustomCaption) {
  return static_cast<TBaseBrowserForm*>(iClass.Create(nullptr, iInstance, [&](TBaseInstanceForm* iForm) {
    auto* form = static_cast<TBaseDirectoryBrowserForm*>(iForm);
    form->fDirectory = iDirectory;
    form->fCustomCaption = iCustomCaption;
  }));
}

// Returns null when the user cancels or nothing was chosen. Without an instance or a configuration
// the dialog gets an empty start folder.
TBaseBrowserForm* TBaseDirectoryBrowserForm::CreateInstanceInteractive(const TInstanceFormClass& iClass,
                                                                       const TRef<IInstanceData>& iInstance) {
  TRef<IConfiguration> config = iInstance ? iInstance->GetConfig() : TRef<IConfiguration>();
  const std::string start = config ? GetDefaultDirectory(config, ddAddDirectoryBrowser, "") : std::string();
  QFileDialog dialog(nullptr, QStr(Translate("Add Folder")), QStr(start));
  dialog.setFileMode(QFileDialog::Directory);
  // Qt honours this option only in Directory mode, which is why the file mode is set first.
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return nullptr;
  // The chosen folder is not remembered as the start of the next choice.
  return CreateInstanceDirectory(iClass, iInstance, StdStr(dialog.selectedFiles().front()));
}

// Reads the attribute that SaveAsXML writes; both must keep the same name.
void TBaseDirectoryBrowserForm::ReadXML(const TRef<ISXMLNode>& iXML) {
  fDirectory = iXML->GetAttribute("Directory");
  TBaseVTBrowserForm::ReadXML(iXML);
}

void TBaseDirectoryBrowserForm::FormCreate() {
  TBaseVTBrowserForm::FormCreate();
  fExtensions = fInstance ? fInstance->GetSupportedFileExtensions() : TRef<IStrings>();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pnlTree = new QWidget(this);
  layout->addWidget(pnlTree);
  auto* inner = new QVBoxLayout(pnlTree);
  inner->setContentsMargins(0, 0, 0, 0);
  CreateTree();
  inner->addWidget(fVirtualTree);
  LoadSkinSettings();
  fVirtualTree->header()->setFixedHeight(17);
  fVirtualTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
  fVirtualTree->setDragEnabled(true);
  // Read-only still lets entries be dragged out, but refuses drops and in-place editing.
  const bool readOnly = fOptions.Contains(boDirectoryReadOnly);
  fVirtualTree->setAcceptDrops(!readOnly);
  fVirtualTree->setDragDropMode(readOnly ? QAbstractItemView::DragOnly : QAbstractItemView::DragDrop);
  // A drag without a modifier key copies instead of moving.
  fVirtualTree->setDefaultDropAction(Qt::CopyAction);
  fVirtualTree->setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                                         : QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  SetRootFolder();
  QObject::connect(fVirtualTree, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) {
    const QModelIndexList selected = fVirtualTree->selectionModel()->selectedRows();
    // A double click on a folder inserts nothing; in the tree it expands the folder instead.
    if (selected.isEmpty() || IsFolderIndex(selected.front())) return;
    DoInsert(ipDefault);
  });
}

// Decides by the extension alone and never opens the file. Without an extension list nothing is
// playable. Each extension is looked up once and its verdict kept, since the models may ask for
// every file of a big folder.
bool TBaseDirectoryBrowserForm::IsPlayableFile(const std::string& iFilename) {
  if (!fExtensions) return false;
  // The extension with its dot, as std::filesystem takes it: from the last
  // dot of the name, unless the name only begins with that dot.
  const size_t name = iFilename.rfind('/') == std::string::npos ? 0 : iFilename.rfind('/') + 1;
  const size_t dot = iFilename.rfind('.');
  // For "/music/a.mp3" name is 7 and dot is 8, so ".mp3" is checked. "/music/.mp3" has both at 7
  // and is refused, as is "/music.d/track", whose only dot lies in the folder part.
  if (dot == std::string::npos || dot <= name) return false;
  const std::string extension = iFilename.substr(dot);
  // The key keeps its case, so ".MP3" and ".mp3" have separate entries.
  auto found = fExtensionVerdicts.find(extension);
  if (found == fExtensionVerdicts.end())
    found = fExtensionVerdicts.emplace(extension, fExtensions->IndexOf(extension) >= 0).first;
  return found->second;
}

std::string TBaseDirectoryBrowserForm::GetCaption() { return fCustomCaption.empty() ? fDirectory : fCustomCaption; }

// The selection model gives no display order, so the rows are sorted by their vertical position in
// the view. Entries without a path are left out.
std::vector<std::string> TBaseDirectoryBrowserForm::SelectedPaths() {
  std::vector<std::string> paths;
  if (!fVirtualTree || !fVirtualTree->selectionModel()) return paths;
  QModelIndexList rows = fVirtualTree->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [this](const QModelIndex& a, const QModelIndex& b) {
    return fVirtualTree->visualRect(a).top() < fVirtualTree->visualRect(b).top();
  });
  for (const QModelIndex& index : rows)
    if (std::string path = PathOfIndex(index); !path.empty()) paths.push_back(path);
  return paths;
}

// An empty selection, or an import that yields no playlist, gives a temporary playlist instead of
// null. Selected folders are handed to the import like files.
TRef<IPlaylist> TBaseDirectoryBrowserForm::GetSelection() {
  const std::vector<std::string> paths = SelectedPaths();
  if (paths.empty()) return CreateTemporaryPlaylist(fInstance);
  TRef<IStrings> files(new TStringsAdapter());
  for (const std::string& path : paths) files->Add(path);
  TRef<IPlaylist> playlist;
  CreatePlaylistFromFiles(fInstance, files, AllFileImportTasks, playlist);
  return playlist ? playlist : CreateTemporaryPlaylist(fInstance);
}

void TBaseDirectoryBrowserForm::Reload() { SetRootFolder(); }

TRef<ISXMLNode> TBaseDirectoryBrowserForm::SaveAsXML(const TRef<ISXMLDocument>& iDocument) {
  TRef<ISXMLNode> node = TBaseVTBrowserForm::SaveAsXML(iDocument);
  node->SetAttribute("Directory", fDirectory);
  return node;
}

// ---------------------------------------------------------------------------
// TDirectoryBrowserForm

TDirectoryBrowserForm::~TDirectoryBrowserForm() {
  // The view goes before its model.
  delete fVirtualTree;
  // The base destructor runs after this one and must not find a dangling pointer.
  fVirtualTree = nullptr;
}

void TDirectoryBrowserForm::CreateTree() {
  // The model calls back into the form, which is also its parent.
  fModel = new TDirectoryListModel(this, fInstance, [this](const std::string& iPath) { return IsPlayableFile(iPath); });
  fModel->SetReadOnly(fOptions.Contains(boDirectoryReadOnly));
  fModel->SetAutoUpdate(fOptions.Contains(boDirectoryAutoUpdate));
  fModel->SetShowDurations(fOptions.Contains(boFileDuration));
  auto* view = new QTreeView(pnlTree);
  view->setRootIsDecorated(false);
  view->setUniformRowHeights(true);
  view->setAllColumnsShowFocus(true);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setModel(fModel);
  // Otherwise the last column would take the spare width that belongs to the name column.
  view->header()->setStretchLastSection(false);
  view->header()->setSectionResizeMode(TDirectoryListModel::colName, QHeaderView::Stretch);
  view->header()->resizeSection(TDirectoryListModel::colDuration,
                                DurationColumnWidth(view, TDirectoryListModel::colDuration));
  view->setColumnHidden(TDirectoryListModel::colDuration, !fOptions.Contains(boFileDuration));
  fVirtualTree = view;
}

std::string TDirectoryBrowserForm::PathOfIndex(const QModelIndex& iIndex) { return fModel->PathOfRow(iIndex.row()); }

void TDirectoryBrowserForm::SetRootFolder() {
  if (fModel) fModel->SetDirectory(fDirectory);
}

// Unlike the base version, which sets the same folder again, this drops the durations before
// refreshing the model.
void TDirectoryBrowserForm::Reload() {
  if (!fModel) return;
  fModel->ClearDurations();
  fModel->Refresh();
}

// ---------------------------------------------------------------------------
// TDirectoryTreeBrowserForm

std::string TDirectoryTreeBrowserForm::GetHintCaption() {
  std::string text = Translate("%s (Tree)");
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, GetCaption());
  return text;
}

// The filter model is defined only in this source file, so the conversion to its base class has to
// happen here.
QAbstractItemModel* TDirectoryTreeBrowserForm::GetModel() const noexcept { return fModel; }

void TDirectoryTreeBrowserForm::CreateTree() {
  fModel = new TDirectoryTreeFilterModel(this, this);
  QFileSystemModel* source = fModel->Source();
  source->setReadOnly(fOptions.Contains(boDirectoryReadOnly));
  // The option is a negative one, hence the inversion: with automatic updates wanted, watching
  // stays on.
  source->setOption(QFileSystemModel::DontWatchForChanges, !fOptions.Contains(boDirectoryAutoUpdate));
  source->setOption(QFileSystemModel::DontUseCustomDirectoryIcons, true);
  auto* view = new QTreeView(pnlTree);
  view->setUniformRowHeights(true);
  view->setModel(fModel);
  // The file system model also has columns for size, type and date; only the name is shown.
  for (int column = 1; column < fModel->columnCount(); ++column) view->setColumnHidden(column, true);
  view->setExpandsOnDoubleClick(true);
  // Until sort is called the proxy keeps the source's order and lessThan goes unused.
  fModel->sort(0);
  fVirtualTree = view;
}

// The view's indexes belong to the proxy, so they must be mapped before the file system model can
// read them. Column 0 is taken so that any cell of a row leads to the same entry.
std::string TDirectoryTreeBrowserForm::PathOfIndex(const QModelIndex& iIndex) {
  return fModel->Source()->filePath(fModel->mapToSource(iIndex.siblingAtColumn(0))).toStdString();
}

bool TDirectoryTreeBrowserForm::IsFolderIndex(const QModelIndex& iIndex) {
  return fModel->Source()->isDir(fModel->mapToSource(iIndex.siblingAtColumn(0)));
}

void TDirectoryTreeBrowserForm::SetRootFolder() {
  if (!fModel) return;
  // setRootPath answers with an index of the source model, while the view accepts only indexes of
  // the proxy.
  const QModelIndex root = fModel->Source()->setRootPath(QStr(fDirectory));
  fVirtualTree->setRootIndex(fModel->mapFromSource(root));
}

}  // namespace tessaron
