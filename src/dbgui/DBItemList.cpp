#include "dbgui/DBItemList.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QStyle>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "app/InstanceHelpers.h"
#include "db/DBDocuments.h"
#include "framework/Enum.h"
#include "framework/PersistentStorage.h"
#include "framework/SimpleThread.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/UpdateScope.h"
#include "framework/Translation.h"
#include "gui/Clipboard.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/ViewSettings.h"
#include "interfaces/Configuration.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

TRef<IStrings> ParametersOf(const TDBItemQuery& iQuery) {
  TRef<IStrings> result(new TStringsAdapter());
  for (const auto& [name, value] : iQuery.Parameters) result->SetValue(name, value);
  return result;
}

std::string ObjectText(const TRef<IPersistentObject>& iObject, const char* iName) {
  return iObject ? iObject->FindString(iName, "") : std::string();
}

}  // namespace

// ---- the worker -------------------------------------------------------------------

TDBItemQueryWorker::TDBItemQueryWorker(TRef<IDBConnection> iDatabase, QObject* iReceiver, TDeliver iDeliver)
    : fDatabase(std::move(iDatabase)),
      fReceiver(iReceiver),
      fDeliver(std::make_shared<TDeliver>(std::move(iDeliver))),
      fThread([this] { Run(); }) {}

TDBItemQueryWorker::~TDBItemQueryWorker() {
  {
    std::lock_guard guard(fLock);
    fStop = true;
  }
  fWake.notify_all();
  fThread.join();
}

void TDBItemQueryWorker::Submit(uint64_t iGeneration, const std::string& iURL, TRef<IStrings> iParameters) {
  {
    std::lock_guard guard(fLock);
    fGeneration = iGeneration;
    fURL = iURL;
    fParameters = std::move(iParameters);
    fPending = true;
  }
  fWake.notify_all();
}

bool TDBItemQueryWorker::Busy() {
  std::lock_guard guard(fLock);
  return fPending || fRunning;
}

void TDBItemQueryWorker::Run() {
  SetCurrentThreadName("DBItemListWorker");
  for (;;) {
    uint64_t generation;
    std::string url;
    TRef<IStrings> parameters;
    {
      std::unique_lock guard(fLock);
      fRunning = false;
      fWake.wait(guard, [this] { return fStop || fPending; });
      if (fStop) return;
      generation = fGeneration;
      url = fURL;
      parameters = std::move(fParameters);
      fPending = false;
      fRunning = true;
    }
    TRef<IPersistentStorage> answer;
    std::string error;
    try {
      answer = fDatabase->ProcessRequest("GET", url, nullptr, parameters);
    } catch (const std::exception& e) {
      error = e.what();
    }
    {
      // An answer overtaken by a newer request is not worth the GUI's time.
      std::lock_guard guard(fLock);
      if (fPending && fGeneration != generation) continue;
    }
    QPointer<QObject> receiver(fReceiver);
    std::shared_ptr<TDeliver> deliver = fDeliver;
    QMetaObject::invokeMethod(
        fReceiver,
        [receiver, deliver, generation, answer, error] {
          if (receiver) (*deliver)(generation, answer, error);
        },
        Qt::QueuedConnection);
  }
}

// ---- the model ----------------------------------------------------------------------

TDBItemListModel::TDBItemListModel(QObject* iParent, const TRef<IDBConnection>& iDatabase,
                                   const TRef<IStandardAttributeList>& iAttributes)
    : QAbstractTableModel(iParent), fDatabase(iDatabase), fAttributes(iAttributes) {
  fWorker = std::make_unique<TDBItemQueryWorker>(
      iDatabase, this, [this](uint64_t iGeneration, TRef<IPersistentStorage> iPage, std::string iError) {
        Deliver(iGeneration, iPage, iError);
      });
}

TDBItemListModel::~TDBItemListModel() { fWorker.reset(); }

std::string TDBItemListModel::SortKeyOfColumn(int iColumn, const TRef<IStandardAttributeList>& iAttributes) {
  switch (iColumn) {
    case colID: return "ID";
    case colExternalID: return "ExternalID";
    case colTitle: return "Title";
    case colArtist: return "Artist";
    case colType: return "Type";
    case colDuration: return "Duration";
    case colFilename: return "Filename";
    case colLastUse: return "LastUse";
    case colNextUse: return "NextUse";
    default: break;
  }
  const int index = iColumn - FixedColumns;
  if (iAttributes && index >= 0 && index < iAttributes->GetCount())
    return "Attribute:" + iAttributes->GetItem(index)->GetName();
  return "Title";
}

TRef<IStrings> TDBItemListModel::FirstPageParameters() const {
  // The whole order once (the IDs), and the first page's rows with it.
  TRef<IStrings> parameters = ParametersOf(fQuery);
  parameters->SetValue("offset", "0");
  parameters->SetValue("limit", std::to_string(PageSize));
  parameters->SetValue("allids", "1");
  parameters->SetValue("sort", SortKeyOfColumn(fSortColumn, fAttributes));
  if (fSortOrder == Qt::DescendingOrder) parameters->SetValue("descending", "1");
  return parameters;
}

void TDBItemListModel::TakeIDs(const TRef<IPersistentStorage>& iAnswer) {
  fIDs.clear();
  TRef<IPersistentObject> answer = iAnswer ? iAnswer->AsObject() : TRef<IPersistentObject>();
  const std::string text = answer ? answer->FindString("IDs", "") : std::string();
  fIDs.reserve(size_t(std::max(0.0, answer ? answer->FindNumber("Count", 0) : 0.0)));
  int64_t value = 0;
  bool digits = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      digits = true;
    } else if (digits) {
      fIDs.push_back(value);
      value = 0;
      digits = false;
    }
  }
  if (digits) fIDs.push_back(value);
  fCount = int(fIDs.size());
}

void TDBItemListModel::TakePage(int iPage, const TRef<IPersistentArray>& iItems) {
  // The rows in the list's order; an item deleted meanwhile leaves an
  // empty row rather than moving the others.
  std::unordered_map<int64_t, TRef<IPersistentObject>> byID;
  for (int32_t i = 0; iItems && i < iItems->GetCount(); ++i) {
    TRef<IPersistentObject> o = iItems->GetItem(i)->AsObject();
    CompleteObject(o);
    byID.emplace(std::atoll(o->FindString("_id", "0").c_str()), o);
  }
  const size_t first = size_t(iPage) * PageSize;
  const size_t last = std::min(fIDs.size(), first + PageSize);
  std::vector<TRef<IPersistentObject>> rows;
  rows.reserve(last > first ? last - first : 0);
  for (size_t row = first; row < last; ++row) {
    auto it = byID.find(fIDs[row]);
    rows.push_back(it == byID.end() ? TRef<IPersistentObject>() : it->second);
  }
  fPages[iPage] = std::move(rows);
  Touch(iPage);
  ++fPagesRead;
  while (fPages.size() > MaxPages && !fUse.empty()) {
    fPages.erase(fUse.back());
    fUse.pop_back();
  }
}

void TDBItemListModel::Touch(int iPage) const {
  auto it = std::find(fUse.begin(), fUse.end(), iPage);
  if (it != fUse.end()) fUse.erase(it);
  fUse.push_front(iPage);
}

void TDBItemListModel::SetQuery(const TDBItemQuery& iQuery) {
  ++fGeneration;
  fPendingGeneration = 0;
  TRef<IPersistentStorage> answer;
  if (!iQuery.URL.empty()) {
    TDBItemQuery previous = fQuery;
    fQuery = iQuery;
    try {
      answer = fDatabase->ProcessRequest("GET", fQuery.URL, nullptr, FirstPageParameters());
    } catch (...) {
      fQuery = previous;
      throw;
    }
  }
  beginResetModel();
  fQuery = iQuery;
  fPages.clear();
  fUse.clear();
  fFailed = false;
  TakeIDs(answer);
  if (answer) TakePage(0, PageItems(answer));
  endResetModel();
  if (OnContentChange) OnContentChange();
}

void TDBItemListModel::SetQueryAsync(const TDBItemQuery& iQuery) {
  if (iQuery.URL.empty()) {
    SetQuery(iQuery);
    return;
  }
  fPendingGeneration = ++fGeneration;
  fQuery = iQuery;
  fWorker->Submit(fPendingGeneration, iQuery.URL, FirstPageParameters());
}

void TDBItemListModel::Deliver(uint64_t iGeneration, const TRef<IPersistentStorage>& iPage,
                               const std::string& iError) {
  if (iGeneration != fPendingGeneration) return;
  fPendingGeneration = 0;
  if (!iError.empty()) {
    if (OnError) OnError(iError);
    return;
  }
  beginResetModel();
  fPages.clear();
  fUse.clear();
  fFailed = false;
  TakeIDs(iPage);
  TakePage(0, PageItems(iPage));
  endResetModel();
  if (OnContentChange) OnContentChange();
}

void TDBItemListModel::Reload() { SetQuery(fQuery); }

bool TDBItemListModel::LoadPage(int iPage) {
  if (fQuery.URL.empty() || fFailed) return false;
  const size_t first = size_t(iPage) * PageSize;
  if (first >= fIDs.size()) return false;
  std::string ids;
  for (size_t row = first; row < std::min(fIDs.size(), first + PageSize); ++row)
    ids += (ids.empty() ? "" : ",") + std::to_string(fIDs[row]);
  TRef<IStrings> parameters(new TStringsAdapter());
  parameters->SetValue("ids", ids);
  try {
    TRef<IPersistentStorage> answer = fDatabase->ProcessRequest("GET", "/items/", nullptr, parameters);
    TakePage(iPage, answer ? answer->AsArray() : TRef<IPersistentArray>());
    return true;
  } catch (const std::exception& e) {
    // One message, not one per painted cell: the list stays as it is until
    // it is set or reloaded again.
    fFailed = true;
    if (OnError) OnError(e.what());
    return false;
  }
}

TRef<IPersistentObject> TDBItemListModel::GetObject(int iRow) {
  if (iRow < 0 || iRow >= fCount) return nullptr;
  const int page = iRow / PageSize;
  auto it = fPages.find(page);
  if (it == fPages.end()) {
    if (!LoadPage(page)) return nullptr;
    it = fPages.find(page);
    if (it == fPages.end()) return nullptr;
  } else {
    Touch(page);
  }
  const size_t index = size_t(iRow % PageSize);
  return index < it->second.size() ? it->second[index] : TRef<IPersistentObject>();
}

std::string TDBItemListModel::GetDatabaseID(int iRow) const {
  return iRow >= 0 && size_t(iRow) < fIDs.size() ? std::to_string(fIDs[size_t(iRow)]) : std::string();
}

int TDBItemListModel::RowOfID(const std::string& iID) const {
  const int64_t id = std::atoll(iID.c_str());
  if (id <= 0) return -1;
  auto it = std::find(fIDs.begin(), fIDs.end(), id);
  return it == fIDs.end() ? -1 : int(it - fIDs.begin());
}

TRef<IPersistentArray> TDBItemListModel::PageItems(const TRef<IPersistentStorage>& iAnswer) {
  TRef<IPersistentObject> answer = iAnswer ? iAnswer->AsObject() : TRef<IPersistentObject>();
  TRef<IPersistentArray> items;
  if (answer) answer->FindArray("Items", items);
  return items;
}

void TDBItemListModel::CompleteObject(const TRef<IPersistentObject>& iObject) const {
  if (!iObject) return;
  const std::string filename = iObject->FindString("Filename", "");
  if (filename.empty()) return;
  const std::string storage = iObject->FindString("Storage", "");
  if (storage.empty()) {
    iObject->SetString("FullFilename", filename);
    return;
  }
  auto& cache = const_cast<TDBItemListModel*>(this)->fStorageLocations;
  auto it = cache.find(storage);
  if (it == cache.end()) {
    std::string location;
    try {
      location = fDatabase->GetStorageLocation(storage);
    } catch (const std::exception&) {
      // An unknown storage shows the stored name alone.
    }
    it = cache.emplace(storage, location).first;
  }
  iObject->SetString("FullFilename", it->second + filename);
}

QString TDBItemListModel::CellText(const TRef<IPersistentObject>& iObject, int iColumn) const {
  if (!iObject) return {};
  switch (iColumn) {
    case colID: return QStr(ObjectText(iObject, "_id"));
    case colExternalID: return QStr(ObjectText(iObject, "ExternalID"));
    case colTitle: return QStr(ObjectText(iObject, "Title"));
    case colArtist: return QStr(ObjectText(iObject, "Artist"));
    case colType:
      return QStr(TEnum<TPlaylistItemType>::ToCaption(
          TEnum<TPlaylistItemType>::FromKey(ObjectText(iObject, "Type"), pitUnknown)));
    case colDuration: {
      const double duration = iObject->FindNumber("Duration", 0);
      return duration != 0 ? QStr(FormatDuration("hh:nn:ss", false, duration)) : QString();
    }
    case colFilename: return QStr(ObjectText(iObject, "FullFilename"));
    case colLastUse:
    case colNextUse: {
      const TDateTime t = ParseISODateTime(ObjectText(iObject, iColumn == colLastUse ? "LastUse" : "NextUse"), 0);
      return t != 0 ? QStr(FormatDateTimeEx("ddddd t", t)) : QString();
    }
    default: break;
  }
  const int index = iColumn - FixedColumns;
  if (!fAttributes || index < 0 || index >= fAttributes->GetCount()) return {};
  TRef<IStandardAttribute> attribute = fAttributes->GetItem(index);
  TRef<IPersistentObject> attributes;
  if (!iObject->FindObject("Attributes", attributes)) return {};
  return QStr(FormatDateByType(int(attribute->GetKind()), attributes->FindString(attribute->GetName(), "")));
}

int TDBItemListModel::rowCount(const QModelIndex& iParent) const { return iParent.isValid() ? 0 : fCount; }

int TDBItemListModel::columnCount(const QModelIndex& iParent) const {
  if (iParent.isValid()) return 0;
  return FixedColumns + (fAttributes ? fAttributes->GetCount() : 0);
}

QVariant TDBItemListModel::data(const QModelIndex& iIndex, int iRole) const {
  if (!iIndex.isValid()) return {};
  if (iRole != Qt::DisplayRole && iRole != Qt::BackgroundRole && iRole != Qt::ToolTipRole) return {};
  TRef<IPersistentObject> o = const_cast<TDBItemListModel*>(this)->GetObject(iIndex.row());
  if (!o) return {};
  if (iRole == Qt::BackgroundRole) {
    if (ShowItemColors == sicOff || (ShowItemColors == sicFirstColumn && iIndex.column() != 0)) return {};
    const std::string color = ObjectText(o, "Color");
    if (color.empty()) return {};
    // Unreadable text gives white, as the colour setting's reader does.
    return QBrush(ToQColor(HTMLToColor(color, 0xFFFFFF)));
  }
  return CellText(o, iIndex.column());
}

QVariant TDBItemListModel::headerData(int iSection, Qt::Orientation iOrientation, int iRole) const {
  if (iOrientation != Qt::Horizontal || iRole != Qt::DisplayRole) return {};
  static const char* const captions[FixedColumns] = {"ID",       "Ext. ID",  "Title",          "Artist",
                                                     "Type",     "Duration", "Filename",       "Last Scheduled",
                                                     "Next Scheduled"};
  if (iSection >= 0 && iSection < FixedColumns) return QStr(Translate(captions[iSection]));
  const int index = iSection - FixedColumns;
  if (fAttributes && index >= 0 && index < fAttributes->GetCount())
    return QStr(fAttributes->GetItem(index)->GetName());
  return {};
}

Qt::ItemFlags TDBItemListModel::flags(const QModelIndex& iIndex) const {
  if (!iIndex.isValid()) return Qt::ItemIsDropEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

void TDBItemListModel::sort(int iColumn, Qt::SortOrder iOrder) {
  if (iColumn < 0 || iColumn >= columnCount()) return;
  const int oldColumn = fSortColumn;
  const Qt::SortOrder oldOrder = fSortOrder;
  fSortColumn = iColumn;
  fSortOrder = iOrder;
  if (fQuery.URL.empty()) return;
  try {
    SetQuery(fQuery);
  } catch (const std::exception& e) {
    fSortColumn = oldColumn;
    fSortOrder = oldOrder;
    if (OnError) OnError(e.what());
  }
}

QStringList TDBItemListModel::mimeTypes() const { return {}; }

QMimeData* TDBItemListModel::mimeData(const QModelIndexList& iIndexes) const {
  return OnMimeData ? OnMimeData(iIndexes) : nullptr;
}

void TDBItemListModel::ReplaceObject(int iRow, const TRef<IPersistentObject>& iObject) {
  if (iRow < 0 || iRow >= fCount) return;
  auto it = fPages.find(iRow / PageSize);
  if (it == fPages.end() || size_t(iRow % PageSize) >= it->second.size()) return;
  CompleteObject(iObject);
  it->second[size_t(iRow % PageSize)] = iObject;
  emit dataChanged(index(iRow, 0), index(iRow, columnCount() - 1));
}

void TDBItemListModel::RemoveRows(std::vector<int> iRows) {
  std::sort(iRows.begin(), iRows.end(), std::greater<int>());
  iRows.erase(std::unique(iRows.begin(), iRows.end()), iRows.end());
  if (iRows.empty()) return;
  // The rows after the removed ones move up: the objects present are kept
  // by ID and the pages made again from them where they are complete.
  beginResetModel();
  std::unordered_map<int64_t, TRef<IPersistentObject>> present;
  for (const auto& [page, rows] : fPages)
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i] && size_t(page) * PageSize + i < fIDs.size()) present.emplace(fIDs[size_t(page) * PageSize + i], rows[i]);
  std::vector<int> oldPages;
  for (const auto& entry : fPages) oldPages.push_back(entry.first);
  for (int row : iRows)
    if (row >= 0 && size_t(row) < fIDs.size()) fIDs.erase(fIDs.begin() + row);
  fCount = int(fIDs.size());
  fPages.clear();
  fUse.clear();
  for (int page : oldPages) {
    const size_t first = size_t(page) * PageSize;
    if (first >= fIDs.size()) continue;
    std::vector<TRef<IPersistentObject>> rows;
    bool complete = true;
    for (size_t row = first; row < std::min(fIDs.size(), first + PageSize) && complete; ++row) {
      auto it = present.find(fIDs[row]);
      complete = it != present.end();
      if (complete) rows.push_back(it->second);
    }
    if (!complete) continue;
    fPages[page] = std::move(rows);
    Touch(page);
  }
  endResetModel();
  if (OnContentChange) OnContentChange();
}

int TDBItemListModel::AppendObject(const TRef<IPersistentObject>& iObject) {
  CompleteObject(iObject);
  const int row = fCount;
  const int page = row / PageSize;
  beginInsertRows(QModelIndex(), row, row);
  fIDs.push_back(std::atoll(ObjectText(iObject, "_id").c_str()));
  fCount = int(fIDs.size());
  auto it = fPages.find(page);
  if (it != fPages.end())
    it->second.push_back(iObject);
  else if (row % PageSize == 0)
    fPages[page] = {iObject};
  endInsertRows();
  return row;
}

// ---- the view ----------------------------------------------------------------------------

TDBItemTreeView::TDBItemTreeView(QWidget* iOwner, const TRef<IDBConnection>& iDatabase,
                                 const TRef<IInstanceData>& iInstance)
    : QTreeView(iOwner), fInstance(iInstance), fDatabase(iDatabase) {
  fAttributes = GetMergedStandardAttributes(iInstance);
  fModel = new TDBItemListModel(this, iDatabase, fAttributes);
  fModel->OnContentChange = [this] {
    if (OnContentChange) OnContentChange();
  };
  fModel->OnError = [](const std::string& iError) { ShowErrorMessage(iError); };
  fModel->OnMimeData = [this](const QModelIndexList&) -> QMimeData* {
    TRef<IPlaylist> selection = GetSelection(false);
    return CreateListMimeData(Supports<IPersistentList>(selection));
  };
  setModel(fModel);
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setAcceptDrops(true);
  setDefaultDropAction(Qt::CopyAction);
  setObjectName("DBItemTreeView");
  QHeaderView* h = header();
  h->setSectionsClickable(true);
  h->setSortIndicatorShown(true);
  h->setStretchLastSection(false);
  int widths[TDBItemListModel::FixedColumns] = {50, 60, 300, 300, 100, 70, 200, 120, 120};
  // IDs whole: ten digits (the largest ID) and a dozen characters of an
  // external ID, with the cell's margins, in the list's font.
  const QFontMetrics metrics(font());
  const int margins = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 12;
  widths[TDBItemListModel::colID] =
      std::max(widths[TDBItemListModel::colID], metrics.horizontalAdvance(QStringLiteral("0000000000")) + margins);
  widths[TDBItemListModel::colExternalID] = std::max(
      widths[TDBItemListModel::colExternalID], metrics.horizontalAdvance(QStringLiteral("0000000000MM")) + margins);
  for (int c = 0; c < fModel->columnCount(); ++c)
    h->resizeSection(c, c < TDBItemListModel::FixedColumns ? widths[c] : 120);
  h->setSortIndicator(TDBItemListModel::colTitle, Qt::AscendingOrder);
  connect(h, &QHeaderView::sortIndicatorChanged, this,
          [this](int iColumn, Qt::SortOrder iOrder) { fModel->sort(iColumn, iOrder); });
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (OnChange) OnChange();
  });

  fPopup = new QMenu(this);
  fMICopy = fPopup->addAction(QStr(Translate("Copy")), this, [this] { RunGUICommand([this] { Copy(); }); });
  fMICopy->setShortcut(QKeySequence::Copy);
  fMICopy->setShortcutContext(Qt::WidgetShortcut);
  addAction(fMICopy);
  fPopup->addSeparator();
  fMIReplaceDummyByFile = fPopup->addAction(QStr(Translate("Upload audio file for dummy")), this, [this] {
    if (OnReplaceDummyByFile) OnReplaceDummyByFile();
  });
  fMIReplaceFileByFile = fPopup->addAction(QStr(Translate("Exchange audio file")), this, [this] {
    if (OnReplaceFileByFile) OnReplaceFileByFile();
  });
  fMIReplaceFileByDummy = fPopup->addAction(QStr(Translate("Convert into dummy")), this, [this] {
    if (OnReplaceFileByDummy) OnReplaceFileByDummy();
  });
  for (const auto& [action, icon] : std::initializer_list<std::pair<QAction*, const char*>>{
           {fMICopy, "dialog_copy"},
           {fMIReplaceDummyByFile, "nuvola__22x22__actions__up"},
           {fMIReplaceFileByFile, "nuvola__22x22__actions__reload"},
           {fMIReplaceFileByDummy, "nuvola__16x16__actions__editdelete"}})
    action->setIcon(QIcon(QPixmap::fromImage(PNGStore().GetPNG(icon, 16))));
  fPopup->addSeparator();
  fMIEditItem = fPopup->addAction(QStr(Translate("Properties")), this, [this] {
    if (OnEditItem) OnEditItem();
  });
  fPopup->setDefaultAction(fMIEditItem);
}

void TDBItemTreeView::SetURLAndParameters(const std::string& iURL,
                                          const std::vector<std::pair<std::string, std::string>>& iParameters) {
  selectionModel()->clearSelection();
  fModel->SetQuery(TDBItemQuery{iURL, iParameters});
  viewport()->update();
}

void TDBItemTreeView::Reload() {
  const std::vector<int> selected = SelectedRows();
  const std::string selectedID = selected.empty() ? std::string() : fModel->GetDatabaseID(selected.front());
  const std::string focusedID = FocusedID();
  const QModelIndex top = indexAt(QPoint(1, 1));
  const int topRow = top.isValid() ? top.row() : 0;
  const int oldSelectedRow = selected.empty() ? -1 : selected.front();
  fModel->Reload();
  const auto findRow = [&](const std::string& iID, int) { return iID.empty() ? -1 : fModel->RowOfID(iID); };
  scrollTo(fModel->index(std::min(topRow, std::max(0, fModel->rowCount() - 1)), 0), QAbstractItemView::PositionAtTop);
  const int selectedRow = findRow(selectedID, oldSelectedRow);
  if (selectedRow >= 0) {
    selectionModel()->select(fModel->index(selectedRow, 0),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(fModel->index(selectedRow, 0));
  }
  const int focusedRow = findRow(focusedID, oldSelectedRow);
  if (focusedRow >= 0) selectionModel()->setCurrentIndex(fModel->index(focusedRow, 0), QItemSelectionModel::NoUpdate);
  if (OnContentChange) OnContentChange();
}

std::vector<int> TDBItemTreeView::SelectedRows() const {
  std::vector<int> rows;
  for (const QItemSelectionRange& range : selectionModel()->selection())
    for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(r);
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

TRef<IStrings> TDBItemTreeView::GetSelectedIDs() {
  TRef<IStrings> result(new TStringsAdapter());
  for (int row : SelectedRows()) {
    const std::string id = fModel->GetDatabaseID(row);
    if (!id.empty()) result->Add(id);
  }
  return result;
}

double TDBItemTreeView::GetSelectionDuration() {
  double total = 0;
  for (int row : SelectedRows())
    if (TRef<IPersistentObject> o = fModel->GetObject(row)) total += o->FindNumber("Duration", 0);
  return total;
}

std::string TDBItemTreeView::FocusedID() {
  const QModelIndex current = currentIndex();
  return current.isValid() ? fModel->GetDatabaseID(current.row()) : std::string();
}

TRef<IPlaylist> TDBItemTreeView::GetSelection(bool iProgress) {
  TRef<IPlaylist> result = CreateTemporaryPlaylist(fInstance);
  const std::vector<int> rows = SelectedRows();
  IProgressIndicator* progress = iProgress ? ProgressIndicator : nullptr;
  if (progress) {
    progress->StartProgress();
    progress->SetTitle(Translate("Loading items..."));
    progress->SetMax(int32_t(rows.size()));
  }
  TUndoOnError stop([progress] {
    if (progress) progress->StopProgress();
  });
  for (int row : rows) {
    if (progress && progress->WasCanceled()) break;
    const std::string id = fModel->GetDatabaseID(row);
    if (id.empty()) continue;
    TRef<IPlaylistItem> item = fDatabase->CreatePlaylistItem(id);
    result->Add(item);
    if (progress) {
      progress->StepIt();
      progress->SetCurrentItem(item->GetTitle());
    }
  }
  if (progress) progress->StopProgress();
  return result;
}

TRef<IPersistentObject> TDBItemTreeView::ObjectFromItem(const TRef<IPlaylistItem>& iItem) {
  TRef<IPersistentObject> o(new TPersistentObject());
  o->SetString("_id", iItem->GetDatabaseID());
  o->SetString("ExternalID", iItem->GetExternalID());
  o->SetString("Title", iItem->GetTitle());
  o->SetString("Artist", iItem->GetArtist());
  o->SetString("Type", TEnum<TPlaylistItemType>::ToKey(iItem->GetItemType()));
  o->SetNumber("Duration", iItem->GetEffectivePlaybackDuration());
  o->SetString("Color", iItem->GetColored() ? ColorToHTML(iItem->GetColor()) : std::string());
  TRef<IPersistentObject> attributes = o->CreateObject("Attributes");
  // The class decides the context menu's file entries (a dummy added just
  // now offers its upload at once).
  o->SetString("Class", iItem->GetImplementor()->GetObjectClassID());
  if (TRef<IFilePlaylistItem> file = Supports<IFilePlaylistItem>(iItem))
    o->SetString("FullFilename", file->GetFilename());
  if (TRef<IStrings> values = iItem->GetAttributes())
    for (int32_t i = 0; i < values->GetCount(); ++i)
      attributes->SetString(values->GetName(i), values->GetValueFromIndex(i));
  return o;
}

void TDBItemTreeView::UpdateItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return;
  const std::string id = iItem->GetDatabaseID();
  if (id.empty()) return;
  const int row = fModel->RowOfID(id);
  if (row < 0) return;
  // Does the item still belong to the selection shown?
  const TDBItemQuery& query = fModel->Query();
  std::string url = query.URL;
  if (!url.empty() && url.back() != '/') url += '/';
  TRef<IPersistentStorage> answer = fDatabase->ProcessRequest("GET", url + id, nullptr, ParametersOf(query));
  TRef<IPersistentArray> list = answer ? answer->AsArray() : TRef<IPersistentArray>();
  if (list && list->GetCount() > 0) {
    TRef<IPersistentObject> o = ObjectFromItem(iItem);
    // The server's row knows what the item does not (storage, use times).
    TRef<IPersistentObject> stored = list->GetItem(0)->AsObject();
    fModel->CompleteObject(stored);
    fModel->ReplaceObject(row, stored ? stored : o);
    scrollTo(fModel->index(row, 0));
  } else {
    fModel->RemoveRows({row});
  }
}

void TDBItemTreeView::AddItem(const TRef<IPlaylistItem>& iItem) {
  const int row = fModel->AppendObject(ObjectFromItem(iItem));
  const QModelIndex index = fModel->index(row, 0);
  scrollTo(index);
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TDBItemTreeView::SetShowItemColors(TShowItemColors iValue) {
  fModel->ShowItemColors = iValue;
  viewport()->update();
}

void TDBItemTreeView::SaveColumns(const std::string& iSection) {
  if (TRef<IConfiguration> config = fInstance->GetConfig())
    SaveColumnSettings(config, "preferences", iSection, "", header());
}

void TDBItemTreeView::LoadColumns(const std::string& iSection) {
  TRef<IConfiguration> config = fInstance->GetConfig();
  if (!config) return;
  // Without a stored direction the list starts as it was built: by title,
  // ascending (the shared reader's default would turn it round).
  const bool stored = !config->ReadString("preferences", iSection, "SortDirection", "").empty();
  LoadColumnSettings(config, "preferences", iSection, "", header());
  if (!stored) header()->setSortIndicator(header()->sortIndicatorSection(), Qt::AscendingOrder);
}

void TDBItemTreeView::UpdatePopupMenu() {
  const std::vector<int> rows = SelectedRows();
  fMIEditItem->setVisible(rows.size() == 1);
  const bool manager = fDatabase->GetUserLevel() >= ulManager && rows.size() == 1;
  const std::string cls = rows.size() == 1 ? ObjectText(fModel->GetObject(rows.front()), "Class") : std::string();
  fMIReplaceDummyByFile->setVisible(manager && cls == "Dummy");
  fMIReplaceFileByFile->setVisible(manager && cls == "File");
  fMIReplaceFileByDummy->setVisible(manager && cls == "File");
}

void TDBItemTreeView::contextMenuEvent(QContextMenuEvent* iEvent) {
  UpdatePopupMenu();
  fPopup->popup(iEvent->globalPos());
}

void TDBItemTreeView::mouseDoubleClickEvent(QMouseEvent* iEvent) {
  QTreeView::mouseDoubleClickEvent(iEvent);
  if (!SelectedRows().empty() && OnDoubleClick) OnDoubleClick();
}

void TDBItemTreeView::Copy() { CopyListToClipboard(Supports<IPersistentList>(GetSelection(true))); }

bool TDBItemTreeView::HasDragData(const TGUID& iGUID) { return iGUID == IPlaylist::IID; }

TRef<IPersistentList> TDBItemTreeView::GetDragData(const TGUID& iGUID) {
  if (iGUID != IPlaylist::IID) throw Exception(Translate("Invalid data type"));
  return Supports<IPersistentList>(GetSelection(false));
}

void TDBItemTreeView::startDrag(Qt::DropActions) {
  if (SelectedRows().empty()) return;
  QMimeData* data = nullptr;
  try {
    data = fModel->OnMimeData(QModelIndexList());
  } catch (const std::exception& e) {
    ShowErrorMessage(e.what());
    return;
  }
  if (!data) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  drag->exec(Qt::CopyAction);
}

// Files dragged from outside the program: only while someone takes them.
void TDBItemTreeView::dragEnterEvent(QDragEnterEvent* iEvent) {
  if (OnDropFiles && !iEvent->source() && iEvent->mimeData()->hasUrls()) {
    iEvent->setDropAction(Qt::CopyAction);
    iEvent->accept();
    return;
  }
  iEvent->ignore();
}

void TDBItemTreeView::dragMoveEvent(QDragMoveEvent* iEvent) {
  if (OnDropFiles && !iEvent->source() && iEvent->mimeData()->hasUrls()) {
    iEvent->setDropAction(Qt::CopyAction);
    iEvent->accept();
    return;
  }
  iEvent->ignore();
}

void TDBItemTreeView::dropEvent(QDropEvent* iEvent) {
  if (!OnDropFiles || iEvent->source() || !iEvent->mimeData()->hasUrls()) {
    iEvent->ignore();
    return;
  }
  std::vector<std::string> files;
  for (const QUrl& url : iEvent->mimeData()->urls())
    if (url.isLocalFile()) files.push_back(StdStr(url.toLocalFile()));
  iEvent->acceptProposedAction();
  if (!files.empty()) RunGUICommand([&] { OnDropFiles(files); });
}

}  // namespace tessaron
