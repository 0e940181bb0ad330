// The item list of the database window: the items of one selection of the
// library (a folder, an artist, a type, an attribute value, a storage or a
// search), read page by page as they scroll into view.
//
// A library holds far more items than a window shows, so the list never
// holds all of them: TDBItemListModel asks the database once per selection
// and order for the IDs of the whole list, sorted by the database, with
// the first page of rows (see BuildDBItemPage), and keeps a few pages of
// rows, each read by its IDs when the view first shows one of its rows;
// the pages used least recently are dropped.  Selections (folders, searches) are set through a
// worker thread: the newest request wins, an older answer that arrives
// later is dropped, and the window never waits for a search.
//
// Everything but the worker's requests runs in the GUI thread.
#pragma once

#include <QAbstractTableModel>
#include <QTreeView>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "gui/PersistentListTreeView.h"
#include "interfaces/EnumTypes.h"
#include "interfaces/ConfigObjects.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/PersistentStorage.h"

class QAction;
class QMenu;

namespace tessaron {

class IProgressIndicator;

TESSARON_ENUM(TShowItemColors, "sic", sicRow, sicFirstColumn, sicOff);
TESSARON_ENUM_CAPTIONS(TShowItemColors, "Full Row", "First Column", "Off");

// One selection of the library: the list URL and its parameters.
struct TDBItemQuery {
  std::string URL;
  std::vector<std::pair<std::string, std::string>> Parameters;
  bool operator==(const TDBItemQuery&) const = default;
};

// Runs the first page of the newest selection on a thread of its own and
// hands the answer to the GUI thread.  A request that is overtaken before
// it starts never runs; an answer that is overtaken is dropped.
class TDBItemQueryWorker {
 public:
  // iDeliver runs in the GUI thread with the generation and the answer (or
  // the error text).
  using TDeliver = std::function<void(uint64_t iGeneration, TRef<IPersistentStorage> iPage, std::string iError)>;
  TDBItemQueryWorker(TRef<IDBConnection> iDatabase, QObject* iReceiver, TDeliver iDeliver);
  ~TDBItemQueryWorker();
  TDBItemQueryWorker(const TDBItemQueryWorker&) = delete;
  TDBItemQueryWorker& operator=(const TDBItemQueryWorker&) = delete;

  void Submit(uint64_t iGeneration, const std::string& iURL, TRef<IStrings> iParameters);
  // Whether a request is waiting or running.
  bool Busy();

 private:
  void Run();

  TRef<IDBConnection> fDatabase;
  QObject* fReceiver;
  std::shared_ptr<TDeliver> fDeliver;
  std::mutex fLock;
  std::condition_variable fWake;
  bool fStop = false;
  bool fPending = false;
  bool fRunning = false;
  uint64_t fGeneration = 0;
  std::string fURL;
  TRef<IStrings> fParameters;
  std::thread fThread;
};

class TDBItemListModel : public QAbstractTableModel {
 public:
  // Rows per page.
  static constexpr int PageSize = 200;
  // Pages kept; older ones are read again when needed.
  static constexpr size_t MaxPages = 40;

  enum TColumn { colID, colExternalID, colTitle, colArtist, colType, colDuration, colFilename, colLastUse, colNextUse };
  static constexpr int FixedColumns = colNextUse + 1;

  TDBItemListModel(QObject* iParent, const TRef<IDBConnection>& iDatabase,
                   const TRef<IStandardAttributeList>& iAttributes);
  ~TDBItemListModel() override;

  // Sets the selection and reads its first page now (errors raise).
  void SetQuery(const TDBItemQuery& iQuery);
  // Sets the selection through the worker: the rows change when its first
  // page arrives (OnContentChange then).  Errors go to OnError.
  void SetQueryAsync(const TDBItemQuery& iQuery);
  const TDBItemQuery& Query() const noexcept { return fQuery; }
  // Reads the selection again (errors raise).
  void Reload();
  // Whether an asynchronous selection is still on its way.
  bool Pending() const noexcept { return fPendingGeneration != 0; }

  // The item object of a row (read when its page is missing; nil outside
  // or when the page cannot be read).
  TRef<IPersistentObject> GetObject(int iRow);
  // The item ID of a row (known without reading its page).
  std::string GetDatabaseID(int iRow) const;
  // The row of an item, -1 when the list does not hold it.
  int RowOfID(const std::string& iID) const;
  // The object's display in a cell, and the sort key of a column.
  QString CellText(const TRef<IPersistentObject>& iObject, int iColumn) const;
  static std::string SortKeyOfColumn(int iColumn, const TRef<IStandardAttributeList>& iAttributes);
  int SortColumn() const noexcept { return fSortColumn; }
  Qt::SortOrder SortOrder() const noexcept { return fSortOrder; }
  // Pages read since construction (for tests and benchmarks).
  int PagesRead() const noexcept { return fPagesRead; }
  size_t PagesKept() const noexcept { return fPages.size(); }

  TShowItemColors ShowItemColors = sicFirstColumn;
  std::function<void()> OnContentChange;
  std::function<void(const std::string&)> OnError;

  int rowCount(const QModelIndex& iParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& iParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& iIndex, int iRole) const override;
  QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override;
  Qt::ItemFlags flags(const QModelIndex& iIndex) const override;
  void sort(int iColumn, Qt::SortOrder iOrder) override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& iIndexes) const override;
  Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

  // Replaces a row's object (an edited item) / removes rows (deleted,
  // moved out) without reading the list again.
  void ReplaceObject(int iRow, const TRef<IPersistentObject>& iObject);
  void RemoveRows(std::vector<int> iRows);
  // Adds an object as a row at the end of the pages present.
  int AppendObject(const TRef<IPersistentObject>& iObject);

  // Fills "FullFilename" from "Storage" and "Filename".
  void CompleteObject(const TRef<IPersistentObject>& iObject) const;
  // The drag data of rows (the item list's selection).
  std::function<QMimeData*(const QModelIndexList&)> OnMimeData;

 private:
  TRef<IStrings> FirstPageParameters() const;
  void TakeIDs(const TRef<IPersistentStorage>& iAnswer);
  static TRef<IPersistentArray> PageItems(const TRef<IPersistentStorage>& iAnswer);
  // Reads page iPage; false when it failed (OnError was told).
  bool LoadPage(int iPage);
  void TakePage(int iPage, const TRef<IPersistentArray>& iItems);
  void Deliver(uint64_t iGeneration, const TRef<IPersistentStorage>& iPage, const std::string& iError);
  void Touch(int iPage) const;

  TRef<IDBConnection> fDatabase;
  TRef<IStandardAttributeList> fAttributes;
  TDBItemQuery fQuery;
  // The list's item IDs in its order: the list itself; rows are read by
  // page when shown.
  std::vector<int64_t> fIDs;
  int fCount = 0;
  int fSortColumn = colTitle;
  Qt::SortOrder fSortOrder = Qt::AscendingOrder;
  std::unordered_map<int, std::vector<TRef<IPersistentObject>>> fPages;
  mutable std::list<int> fUse;
  int fPagesRead = 0;
  uint64_t fGeneration = 0;
  uint64_t fPendingGeneration = 0;
  mutable bool fFailed = false;
  std::unique_ptr<TDBItemQueryWorker> fWorker;
  std::unordered_map<std::string, std::string> fStorageLocations;
};

// The view of the item list: sortable columns, full-row multiple
// selection, item colours, its context menu and dragging of items.
class TDBItemTreeView : public QTreeView, public IPersistentListDragSource {
 public:
  TDBItemTreeView(QWidget* iOwner, const TRef<IDBConnection>& iDatabase, const TRef<IInstanceData>& iInstance);

  TDBItemListModel& Model() noexcept { return *fModel; }
  const TRef<IStandardAttributeList>& Attributes() const noexcept { return fAttributes; }
  int FirstAttributeColumn() const noexcept { return TDBItemListModel::FixedColumns; }

  void SetURL(const std::string& iURL) { SetURLAndParameters(iURL, {}); }
  void SetURLAndParameters(const std::string& iURL, const std::vector<std::pair<std::string, std::string>>& iParameters);
  // Reloads, keeping the selection on the same item where it is still shown.
  void Reload();

  std::vector<int> SelectedRows() const;
  TRef<IStrings> GetSelectedIDs();
  double GetSelectionDuration();
  // A temporary playlist of the selected items read from the database.
  TRef<IPlaylist> GetSelection(bool iProgress);
  // The focused row's item ID, empty without one.
  std::string FocusedID();
  // Refreshes the row of an edited item, or removes it when it left the
  // selection shown.
  void UpdateItem(const TRef<IPlaylistItem>& iItem);
  // A new item of the library as the selected row.
  void AddItem(const TRef<IPlaylistItem>& iItem);
  // The object of an item as the list shows it.
  TRef<IPersistentObject> ObjectFromItem(const TRef<IPlaylistItem>& iItem);

  TShowItemColors GetShowItemColors() const noexcept { return fModel->ShowItemColors; }
  void SetShowItemColors(TShowItemColors iValue);

  void SaveColumns(const std::string& iSection);
  void LoadColumns(const std::string& iSection);

  IProgressIndicator* ProgressIndicator = nullptr;
  std::function<void()> OnEditItem;
  std::function<void()> OnDoubleClick;
  std::function<void()> OnChange;
  std::function<void()> OnContentChange;
  std::function<void()> OnReplaceDummyByFile, OnReplaceFileByDummy, OnReplaceFileByFile;
  std::function<void(const std::vector<std::string>&)> OnDropFiles;

  QMenu* PopupMenu() const noexcept { return fPopup; }
  QAction* EditAction() const noexcept { return fMIEditItem; }
  QAction* CopyAction() const noexcept { return fMICopy; }
  QAction* ReplaceDummyByFileAction() const noexcept { return fMIReplaceDummyByFile; }
  QAction* ReplaceFileByDummyAction() const noexcept { return fMIReplaceFileByDummy; }
  QAction* ReplaceFileByFileAction() const noexcept { return fMIReplaceFileByFile; }
  // Sets the context menu's entries for the present selection.
  void UpdatePopupMenu();

  // IPersistentListDragSource
  bool HasDragData(const TGUID& iGUID) override;
  TRef<IPersistentList> GetDragData(const TGUID& iGUID) override;
  int GetDragDataLevel(const TRef<IBaseList>&) override { return -1; }

 protected:
  void contextMenuEvent(QContextMenuEvent* iEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* iEvent) override;
  void dragEnterEvent(QDragEnterEvent* iEvent) override;
  void dragMoveEvent(QDragMoveEvent* iEvent) override;
  void dropEvent(QDropEvent* iEvent) override;
  void startDrag(Qt::DropActions iActions) override;

 private:
  void Copy();

  TRef<IInstanceData> fInstance;
  TRef<IDBConnection> fDatabase;
  TRef<IStandardAttributeList> fAttributes;
  TDBItemListModel* fModel;
  QMenu* fPopup = nullptr;
  QAction* fMIEditItem = nullptr;
  QAction* fMICopy = nullptr;
  QAction* fMIReplaceDummyByFile = nullptr;
  QAction* fMIReplaceFileByDummy = nullptr;
  QAction* fMIReplaceFileByFile = nullptr;
};

}  // namespace tessaron
