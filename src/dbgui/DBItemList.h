// The item list of the database window: the items of one selection of the
// library (a folder, an artist, a type, an attribute value, a storage or a
// search), read page by page as they scroll into view.
//
// A library holds far more items than a window shows, so the list never
// holds all of them: TDBItemListModel asks the database once per selection
// and order for the IDs of the whole list, sorted by the database, with
// the first page of rows (see BuildDBItemPage), and keeps a few pages of
// rows, each read by its IDs on a thread of its own when the view first
// shows one of its rows: until it is there its rows show as loading, and
// the view never waits for it.  The pages used least recently are dropped.  Selections (folders, searches) are set through a
// worker thread: the newest request wins, an older answer that arrives
// later is dropped, and the window never waits for a search.
//
// Everything but the worker's requests runs in the GUI thread.
#pragma once

#include <QAbstractTableModel>
#include <QTreeView>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "gui/BackgroundCall.h"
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

// Runs the requests of the newest selection on threads of their own and
// hands the answers to the GUI thread.  A request that is overtaken before
// it starts never runs; an answer that is overtaken is dropped.  Two
// threads serve, so that a new request (the next key typed into a search)
// starts at once while a stale one still runs: the new request's thread
// cancels the stale one (framework/RequestCancel.h), whose query the
// database stops, and the connection, which runs one request at a time,
// is free for the new one.  A cancelled request tells nobody.  The worker goes at once,
// even while a thread waits for a server: the thread ends with that
// request and hands nothing over any more.
class TDBItemQueryWorker {
 public:
  // iDeliver runs in the GUI thread with the generation and the answer (or
  // the error text), unless iReceiver went first.
  using TDeliver = std::function<void(uint64_t iGeneration, TRef<IPersistentStorage> iPage, std::string iError)>;
  TDBItemQueryWorker(TRef<IDBConnection> iDatabase, QObject* iReceiver, TDeliver iDeliver);
  ~TDBItemQueryWorker();
  TDBItemQueryWorker(const TDBItemQueryWorker&) = delete;
  TDBItemQueryWorker& operator=(const TDBItemQueryWorker&) = delete;

  void Submit(uint64_t iGeneration, const std::string& iURL, TRef<IStrings> iParameters);
  // Whether a request is waiting or running.
  bool Busy();

 private:
  struct TShared;
  static void Run(const std::shared_ptr<TShared>& iShared);

  std::shared_ptr<TShared> fShared;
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

  // Sets the selection through the worker: the rows change when its first
  // page arrives (OnContentChange then), read alone so that it comes at
  // once; the rest of the list follows (rows added after it).  An empty URL
  // empties the list at once.  Errors go to OnError and leave the rows as
  // they were.
  void SetQueryAsync(const TDBItemQuery& iQuery);
  const TDBItemQuery& Query() const noexcept { return fQuery; }
  // Reads the selection again through the worker.
  void Reload();
  // Whether an asynchronous selection is still on its way (its first page
  // may be shown already).
  bool Pending() const noexcept { return fPendingGeneration != 0; }
  // Whether the first page of an asynchronous selection is still on its way.
  bool FirstPagePending() const noexcept { return fPendingGeneration != 0 && fFirstPagePending; }

  // The item object of a row; nil outside and while its page is not read
  // yet (its reading starts then, and the row's cells change when the page
  // came).
  TRef<IPersistentObject> GetObject(int iRow);
  // The same without starting to read a missing page.
  TRef<IPersistentObject> FindObject(int iRow) const;
  // Whether pages the view asked for are still on their way.
  bool PagesPending() const noexcept { return fPageTicket != 0 || !fWantedPages.empty(); }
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
  // Rows of a page came (their cells changed).
  std::function<void()> OnRowsRead;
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
  // The first page's rows alone: no count, no other IDs.
  TRef<IStrings> FirstPageOnlyParameters() const;
  void TakeIDs(const TRef<IPersistentStorage>& iAnswer);
  // The rows of a first page (none: an empty list).
  void Fill(const TRef<IPersistentStorage>& iAnswer);
  static TRef<IPersistentArray> PageItems(const TRef<IPersistentStorage>& iAnswer);
  // Page iPage is wanted: it is read on a thread of its own.
  void LoadPage(int iPage);
  // Starts reading the page wanted last unless a page of the present list
  // is on its way (its answer starts the next one).
  void ReadNextPage();
  void PageRead(uint64_t iTicket, uint64_t iList, int iPage, const std::vector<int64_t>& iIDs,
                const TRef<IPersistentStorage>& iAnswer, const std::string& iError);
  // The rows changed other than by adding some at the end: pages on their
  // way were asked for another list.
  void NewList() noexcept {
    ++fList;
    fPageTicket = 0;
    fWantedPages.clear();
  }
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
  bool fFirstPagePending = false;
  mutable bool fFailed = false;
  // The version of fIDs, the pages wanted and not read yet (the newest
  // last), and the read on its way for this version (0: none).
  uint64_t fList = 0;
  std::vector<int> fWantedPages;
  uint64_t fPageTicket = 0;
  uint64_t fLastPageTicket = 0;
  // The order before a new one was asked for, while the database sorts.
  std::optional<std::pair<int, Qt::SortOrder>> fSortBefore;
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
  // Reloads through the worker, keeping the selection on the same item
  // where it is still shown when the list came.
  void Reload();
  // Whether the list is still on its way from the database.
  bool Loading() const noexcept { return fModel->Pending(); }

  std::vector<int> SelectedRows() const;
  TRef<IStrings> GetSelectedIDs();
  // The total duration of the selected rows read so far.
  double GetSelectionDuration();
  // Reads the selected items on a thread of their own and calls iUse with
  // them in the GUI thread.  The newest call wins; a change of the
  // selection drops the call waiting.  An error becomes a message.
  void WithSelection(std::function<void(const TRef<IPlaylist>&)> iUse);
  // Whether selected items are on their way for a copy or a drag.
  bool SelectionPending() const noexcept { return fSelectionRequest.Pending(); }
  // The focused row's item ID, empty without one.
  std::string FocusedID();
  // Refreshes the row of an edited item, or removes it when it left the
  // selection shown: the database tells on a thread of its own, the row
  // follows its answer.
  void UpdateItem(const TRef<IPlaylistItem>& iItem);
  // Whether rows of edited items wait for the database.
  bool UpdatePending() const noexcept { return fUpdateRequests > 0; }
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
  // The selection changed, or rows of it were read.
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
  void mouseMoveEvent(QMouseEvent* iEvent) override;
  void mouseReleaseEvent(QMouseEvent* iEvent) override;

 private:
  void Copy();
  // Drags the items (while the button is down).
  void DragItems(const TRef<IPlaylist>& iItems);
  // Puts back the selection and scrolling Reload kept.
  void ApplyRestore();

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
  struct TRestore {
    std::string SelectedID, FocusedID;
    int TopRow = 0;
  };
  std::optional<TRestore> fRestore;
  TLatestRequest fSelectionRequest;
  int fUpdateRequests = 0;
  // A drag waits for its items.
  bool fDragWaiting = false;
  // The items of the drag running now.
  TRef<IPlaylist> fDragItems;
};

}  // namespace tessaron
