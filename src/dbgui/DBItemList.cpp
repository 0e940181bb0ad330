/*
 * Shows the items of a database query in a sortable view whose rows are read a page at a time, and
 * offers copy, drag, file drop and a context menu for them. The view hands a query to the model,
 * which submits it under a new generation number to a worker with two threads; the answer returns
 * to Deliver, first the first page, then all IDs. From then on fIDs knows the item of each row,
 * while the row's data sits in fPages and is read when the view asks for it. Only TShared has a
 * lock, so model and view members belong to the GUI thread.
 */
#include "dbgui/DBItemList.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QStyle>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "app/InstanceHelpers.h"
#include "db/DBDocuments.h"
#include "framework/Enum.h"
#include "framework/PersistentStorage.h"
#include "framework/RequestCancel.h"
#include "framework/SimpleThread.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/TimeHelpers.h"
#include "framework/UpdateScope.h"
#include "framework/Translation.h"
#include "gui/BackgroundCall.h"
#include "gui/Clipboard.h"
#include "gui/GUIHelpers.h"
#include "gui/MessageDialogEx.h"
#include "gui/PNGStore.h"
#include "gui/ViewSettings.h"
#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "model/Playlist.h"

namespace tessaron {

namespace {

// Builds a new list on each call, so a caller can add its own values, as FirstPageParameters does,
// without changing the query that is kept.
TRef<IStrings> ParametersOf(const TDBItemQuery& iQuery) {
  TRef<IStrings> result(new TStringsAdapter());
  for (const auto& [name, value] : iQuery.Parameters) result->SetValue(name, value);
  return result;
}

// A null object gives an empty text, so callers can pass on the result of FindObject for a row
// that is not loaded.
std::string ObjectText(const TRef<IPersistentObject>& iObject, const char* iName) {
  return iObject ? iObject->FindString(iName, "") : std::string();
}

}  // namespace

// ---- the worker -------------------------------------------------------------------

// What the worker's thread shares with the list: the thread holds it by a
// counted reference, so the list can go while a request still waits for
// its server; the thread then ends when the request does.
struct TDBItemQueryWorker::TShared {
  // Database, Receiver and Deliver are set before the threads start and only read afterwards, so
  // they need no lock. The fields from Stop on, Requests included, are touched only with Lock
  // held.
  TRef<IDBConnection> Database;
  // A QPointer turns null when its object is destroyed. A thread may outlast the receiver, so a
  // plain pointer would be left dangling here.
  QPointer<QObject> Receiver;
  // Shared, because a posted call keeps its own reference: it may still wait in the event queue
  // when the worker and this struct are gone.
  std::shared_ptr<TDeliver> Deliver;
  std::mutex Lock;
  std::condition_variable Wake;
  bool Stop = false;
  bool Pending = false;
  // Counts requests taken up by a thread, including cancelled ones that have not returned yet.
  int Running = 0;
  // The generation submitted last. A thread whose own number differs from it when its request ends
  // throws its answer away.
  uint64_t Generation = 0;
  std::string URL;
  TRef<IStrings> Parameters;
  // The requests running now, by generation, each with its cancellation.
  std::vector<std::pair<uint64_t, std::shared_ptr<TRequestCancel>>> Requests;
};

// Two threads, so that a new request can be taken up by one while the other is still inside a
// request that is being cancelled. If both are occupied, the newest request waits in the single
// slot that Submit fills.
TDBItemQueryWorker::TDBItemQueryWorker(TRef<IDBConnection> iDatabase, QObject* iReceiver, TDeliver iDeliver)
    : fShared(std::make_shared<TShared>()) {
  fShared->Database = std::move(iDatabase);
  fShared->Receiver = iReceiver;
  fShared->Deliver = std::make_shared<TDeliver>(std::move(iDeliver));
  for (int i = 0; i < 2; ++i)
    if (!StartDetachedThread("DBItemListWorker", [shared = fShared] { Run(shared); }))
      throw EMessage(Translate("No thread could be started for the request."));
}

// Does not wait for the threads and does not cancel their requests, so closing a list never blocks
// the GUI. Idle threads wake and end; a thread in a request sees Stop after it and delivers
// nothing.
TDBItemQueryWorker::~TDBItemQueryWorker() {
  {
    std::lock_guard guard(fShared->Lock);
    fShared->Stop = true;
  }
  fShared->Wake.notify_all();
}

// There is one slot, not a queue: a request nobody has taken up yet is overwritten. With
// generations 5, 6 and 7 submitted while both threads are occupied, only 7 is ever sent.
void TDBItemQueryWorker::Submit(uint64_t iGeneration, const std::string& iURL, TRef<IStrings> iParameters) {
  {
    std::lock_guard guard(fShared->Lock);
    fShared->Generation = iGeneration;
    fShared->URL = iURL;
    fShared->Parameters = std::move(iParameters);
    fShared->Pending = true;
  }
  fShared->Wake.notify_one();
}

bool TDBItemQueryWorker::Busy() {
  std::lock_guard guard(fShared->Lock);
  return fShared->Pending || fShared->Running > 0;
}

// The loop of one thread: wait for the slot to fill, take the request out of it, cancel those it
// overtakes, ask the database without holding the lock, then post the answer if it is still the
// newest.
void TDBItemQueryWorker::Run(const std::shared_ptr<TShared>& iShared) {
  TShared& shared = *iShared;
  std::shared_ptr<TRequestCancel> cancel;
  // Signs off the request this thread ran last. It changes Running and Requests, so it must be
  // called with Lock held; the empty cancel of the first round makes it do nothing.
  const auto finished = [&] {
    if (!cancel) return;
    --shared.Running;
    std::erase_if(shared.Requests, [&](const auto& iRequest) { return iRequest.second == cancel; });
    cancel.reset();
  };
  for (;;) {
    uint64_t generation;
    std::string url;
    TRef<IStrings> parameters;
    std::vector<std::shared_ptr<TRequestCancel>> stale;
    {
      std::unique_lock guard(shared.Lock);
      // Done here rather than after the request, so that one place covers the ways a round can go
      // on: answer posted, request cancelled or answer overtaken.
      finished();
      // The condition also covers a Submit that came while no thread was waiting, whose
      // notification reached nobody, and wakeups without a cause.
      shared.Wake.wait(guard, [&] { return shared.Stop || shared.Pending; });
      if (shared.Stop) return;
      generation = shared.Generation;
      url = shared.URL;
      parameters = std::move(shared.Parameters);
      // Cleared under the same lock that copied the request, so the other thread cannot take the
      // same one.
      shared.Pending = false;
      ++shared.Running;
      cancel = std::make_shared<TRequestCancel>();
      // A request of the same generation is left alone: Deliver submits the second request of a
      // query under the number of the first, whose thread may not have signed off yet. The shared
      // pointers copied here stay valid even if that thread removes its entry before Cancel is
      // called.
      for (const auto& [older, request] : shared.Requests)
        if (older != generation) stale.push_back(request);
      shared.Requests.emplace_back(generation, cancel);
    }
    // The request overtaken still holds the database (requests of one
    // connection run one at a time): it stops, so that this one starts now.
    for (const std::shared_ptr<TRequestCancel>& request : stale) request->Cancel();
    TRef<IPersistentStorage> answer;
    std::string error;
    bool canceled = false;
    try {
      TRequestCancelScope scope(cancel);
      answer = shared.Database->ProcessRequest("GET", url, nullptr, parameters);
    } catch (const ERequestCanceled&) {
      // Being overtaken is no error for the user, so no message is kept and the round ends below
      // without a delivery.
      canceled = true;
    } catch (const std::exception& e) {
      error = e.what();
    }
    {
      // An answer overtaken by a newer request, or one for a list that
      // went, is not worth the GUI's time.
      std::lock_guard guard(shared.Lock);
      if (shared.Stop) return;
      if (shared.Generation != generation || canceled) continue;
    }
    // Captured by value, since this thread goes on to its next round, or ends, before the call
    // runs. A newer query may be set in between as well, which is why Deliver compares the
    // generation again.
    PostToReceiver(shared.Receiver, [deliver = shared.Deliver, generation, answer, error] {
      (*deliver)(generation, answer, error);
    });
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

// The worker goes first, while the members its Deliver call uses still exist; its threads are told
// to stop but are not waited for.
TDBItemListModel::~TDBItemListModel() { fWorker.reset(); }

// Columns after the fixed ones stand for the attributes in their order, so the first of them, with
// an attribute named Genre, gives "Attribute:Genre". A column that fits neither falls back to the
// title, so the request still carries a sort key.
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

// Sort column and direction are read from the members at the time of the call, so a request for a
// query sent again after sort() carries the new order.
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

// The same request without the full ID list and the count. Deliver asks for those afterwards, so
// the first rows need not wait for them.
TRef<IStrings> TDBItemListModel::FirstPageOnlyParameters() const {
  TRef<IStrings> parameters = FirstPageParameters();
  parameters->SetValue("allids", "0");
  parameters->SetValue("count", "0");
  return parameters;
}

// Reads the ID list in one pass without splitting it into strings: a character that is not a digit
// ends a number, so "12,7, 30" gives 12, 7 and 30. A null answer leaves the list empty.
void TDBItemListModel::TakeIDs(const TRef<IPersistentStorage>& iAnswer) {
  fIDs.clear();
  TRef<IPersistentObject> answer = iAnswer ? iAnswer->AsObject() : TRef<IPersistentObject>();
  const std::string text = answer ? answer->FindString("IDs", "") : std::string();
  // Count only sizes the buffer; the row count comes from the IDs actually read. The maximum with
  // 0 keeps a negative number from turning into a huge size.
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
  // The last number has no separator behind it and would be lost without this line.
  if (digits) fIDs.push_back(value);
  fCount = int(fIDs.size());
}

// Files the items of one page under the positions that fIDs gives them, so fIDs must be up to date
// before the call. The order of the answer does not matter, and items whose ID is not on this page
// are ignored.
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
  // The last page may be short: if PageSize were 100, page 2 of a list of 230 rows would cover
  // rows 200 to 229.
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
  // fUse has the page used last at its front, and Touch has just put this page there, so the pages
  // dropped are those unused for longest. They are read again when their rows are shown.
  while (fPages.size() > MaxPages && !fUse.empty()) {
    fPages.erase(fUse.back());
    fUse.pop_back();
  }
}

// Moves the page to the front, removing its old entry first so that no page stands in the list
// twice; eviction relies on that.
void TDBItemListModel::Touch(int iPage) const {
  auto it = std::find(fUse.begin(), fUse.end(), iPage);
  if (it != fUse.end()) fUse.erase(it);
  fUse.push_front(iPage);
}

// Starts a query and returns at once. The rows shown stay until the first answer comes, so the
// view does not flash empty between two lists.
void TDBItemListModel::SetQueryAsync(const TDBItemQuery& iQuery) {
  fSortBefore.reset();
  fQuery = iQuery;
  if (iQuery.URL.empty()) {
    // No selection: an empty list at once.
    ++fGeneration;
    // Zero means that no answer is awaited. A request still running for the former query may yet
    // deliver, and its number then no longer matches.
    fPendingGeneration = 0;
    fFirstPagePending = false;
    Fill(nullptr);
    return;
  }
  fPendingGeneration = ++fGeneration;
  fFirstPagePending = true;
  fWorker->Submit(fPendingGeneration, iQuery.URL, FirstPageOnlyParameters());
}

// Replaces the whole list in one model reset. IDs come before the page because TakePage places the
// rows by them.
void TDBItemListModel::Fill(const TRef<IPersistentStorage>& iAnswer) {
  beginResetModel();
  NewList();
  fPages.clear();
  fUse.clear();
  fFailed = false;
  TakeIDs(iAnswer);
  if (iAnswer) TakePage(0, PageItems(iAnswer));
  endResetModel();
  if (OnContentChange) OnContentChange();
}

// Receives both answers to a query under one generation. The first holds only the rows of page 0
// and becomes the list; the second brings all IDs and either extends that list or replaces it.
void TDBItemListModel::Deliver(uint64_t iGeneration, const TRef<IPersistentStorage>& iPage,
                               const std::string& iError) {
  if (iGeneration != fPendingGeneration) return;
  const std::optional<std::pair<int, Qt::SortOrder>> sortBefore = std::exchange(fSortBefore, std::nullopt);
  if (!iError.empty()) {
    fPendingGeneration = 0;
    if (sortBefore && fFirstPagePending) {
      fSortColumn = sortBefore->first;
      fSortOrder = sortBefore->second;
    }
    fFirstPagePending = false;
    // If the second request fails, the rows of the first page remain as the list.
    if (OnError) OnError(iError);
    return;
  }
  TRef<IPersistentArray> items = PageItems(iPage);
  if (fFirstPagePending) {
    // The first page alone: its rows are the list until the rest comes.
    fFirstPagePending = false;
    beginResetModel();
    NewList();
    fPages.clear();
    fUse.clear();
    fFailed = false;
    // This answer has no ID list, so the IDs are taken from the rows themselves, in the order the
    // server sent them. TakePage needs them to place those rows.
    fIDs.clear();
    for (int32_t i = 0; items && i < items->GetCount(); ++i)
      if (TRef<IPersistentObject> item = items->GetItem(i)->AsObject())
        fIDs.push_back(std::atoll(item->FindString("_id", "0").c_str()));
    fCount = int(fIDs.size());
    TakePage(0, items);
    endResetModel();
    // Fewer rows than a page are the whole list, and no second request is sent. A full page does
    // not tell whether more follows, so even a list of exactly PageSize rows is asked for again.
    if (fCount < PageSize)
      fPendingGeneration = 0;
    else
      fWorker->Submit(iGeneration, fQuery.URL, FirstPageParameters());
    if (OnContentChange) OnContentChange();
    return;
  }
  fPendingGeneration = 0;
  // TakeIDs overwrites fIDs, so the IDs on screen are copied first for the comparison.
  const std::vector<int64_t> shown = fIDs;
  TakeIDs(iPage);
  // True if the full list begins with what is shown: with 5, 9, 2 shown and 5, 9, 2, 7, 4
  // received, rows 3 and 4 are added. If an item was added or removed between the two requests,
  // the beginnings may differ and the list is set anew.
  if (fIDs.size() >= shown.size() && std::equal(shown.begin(), shown.end(), fIDs.begin())) {
    // The rows shown stay (with their selection); the rest is added.
    const int total = fCount;
    // Qt requires that rows appear between beginInsertRows and endInsertRows, not before. The list
    // is therefore cut back to the old length and read a second time inside the pair; with 100
    // rows shown and 250 in total, rows 100 to 249 are announced.
    fIDs.resize(shown.size());
    fCount = int(shown.size());
    if (total > fCount) {
      beginInsertRows(QModelIndex(), fCount, total - 1);
      TakeIDs(iPage);
      endInsertRows();
    } else {
      TakeIDs(iPage);
    }
    TakePage(0, items);
  } else {
    beginResetModel();
    NewList();
    fPages.clear();
    fUse.clear();
    fFailed = false;
    TakePage(0, items);
    endResetModel();
  }
  if (OnContentChange) OnContentChange();
}

// Sends the current query again under a new generation, so an answer still on its way for the old
// one is ignored.
void TDBItemListModel::Reload() { SetQueryAsync(fQuery); }

// Notes that a page is wanted and starts reading if no read is running. It is called while the
// view paints, for many rows of the same page, so it must be cheap and tolerate repeats.
void TDBItemListModel::LoadPage(int iPage) {
  // After a failed read nothing more is asked for until the list is set again; otherwise each
  // repaint would send another request that may fail.
  if (fQuery.URL.empty() || fFailed) return;
  if (size_t(iPage) * PageSize >= fIDs.size()) return;
  // The newest wish goes last; a few are kept, the view asks again for
  // rows it still shows.
  constexpr size_t maxWanted = 4;
  auto it = std::find(fWantedPages.begin(), fWantedPages.end(), iPage);
  if (it != fWantedPages.end()) fWantedPages.erase(it);
  fWantedPages.push_back(iPage);
  // Drops the oldest wish. If pages 3 to 7 are asked for in turn while page 2 is being read, 4 to
  // 7 remain and 7 is read next, being nearest to where the user has scrolled.
  if (fWantedPages.size() > maxWanted) fWantedPages.erase(fWantedPages.begin());
  ReadNextPage();
}

void TDBItemListModel::ReadNextPage() {
  // One read at a time for the list shown: a server that hangs holds one
  // thread, not one per page scrolled past.
  if (fPageTicket != 0) return;
  while (!fWantedPages.empty()) {
    const int page = fWantedPages.back();
    fWantedPages.pop_back();
    const size_t first = size_t(page) * PageSize;
    // A page can be wished for again while its own read is running, so by now it may be present.
    // It may also lie beyond the end of a list that became shorter.
    if (fPages.count(page) > 0 || first >= fIDs.size()) continue;
    std::vector<int64_t> ids(fIDs.begin() + std::ptrdiff_t(first),
                             fIDs.begin() + std::ptrdiff_t(std::min(fIDs.size(), first + PageSize)));
    std::string text;
    // Asks by ID, not by offset: a change in the database since the IDs were read cannot shift the
    // rows. IDs 17, 4 and 22 go out as "17,4,22".
    for (int64_t id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
    TRef<IStrings> parameters(new TStringsAdapter());
    parameters->SetValue("ids", text);
    // The ticket marks the one read in progress, and fList notes which list it is for; both return
    // to PageRead, which uses them to recognise a late answer.
    const uint64_t ticket = fPageTicket = ++fLastPageTicket;
    const uint64_t list = fList;
    RunInBackground<TRef<IPersistentStorage>>(
        this, "DBItemListPage",
        [database = fDatabase, parameters] { return database->ProcessRequest("GET", "/items/", nullptr, parameters); },
        [this, ticket, list, page, ids = std::move(ids)](TRef<IPersistentStorage> iAnswer, const std::string& iError) {
          PageRead(ticket, list, page, ids, iAnswer, iError);
        });
    return;
  }
}

// Takes the answer if its rows still stand where they were asked for, then starts the next read.
// The rows are compared by ID rather than by list number, so an answer for an earlier list is
// still used if it fits.
void TDBItemListModel::PageRead(uint64_t iTicket, uint64_t iList, int iPage, const std::vector<int64_t>& iIDs,
                                const TRef<IPersistentStorage>& iAnswer, const std::string& iError) {
  // A read that is no longer the current one must not clear the mark of the read that is.
  if (iTicket == fPageTicket) fPageTicket = 0;
  if (!iError.empty()) {
    // One message, not one per row shown: the list stays as it is until
    // it is set or reloaded again.
    if (iList == fList && !fFailed) {
      fFailed = true;
      fWantedPages.clear();
      if (OnError) OnError(iError);
    }
    return;
  }
  // The rows asked for are still where they were (a list set or changed
  // meanwhile may hold the same rows).
  const size_t first = size_t(iPage) * PageSize;
  // The last condition catches a short page that has grown. If PageSize were 100 and rows 200 to
  // 229 were asked for, a list now 240 long would leave ten rows of the page without data, so the
  // page is read again.
  const bool same = fPages.count(iPage) == 0 && first + iIDs.size() <= fIDs.size() &&
                    std::equal(iIDs.begin(), iIDs.end(), fIDs.begin() + std::ptrdiff_t(first)) &&
                    (iIDs.size() == PageSize || first + iIDs.size() == fIDs.size());
  if (same) {
    TakePage(iPage, iAnswer ? iAnswer->AsArray() : TRef<IPersistentArray>());
    emit dataChanged(index(int(first), 0), index(int(first + iIDs.size()) - 1, columnCount() - 1));
    if (OnRowsRead) OnRowsRead();
  } else if (iList == fList) {
    // Rows were added or moved meanwhile: read as they are now.
    LoadPage(iPage);
  }
  ReadNextPage();
}

// Gives a row's object if its page is present. Otherwise it asks for the page and returns null;
// dataChanged makes the view ask again when the page has come.
TRef<IPersistentObject> TDBItemListModel::GetObject(int iRow) {
  if (iRow < 0 || iRow >= fCount) return nullptr;
  const int page = iRow / PageSize;
  if (fPages.count(page) == 0) {
    LoadPage(page);
    return nullptr;
  }
  Touch(page);
  return FindObject(iRow);
}

// Only looks: it neither starts a read nor changes the order of use, so it suits loops over a
// large selection. Null means that the page is not loaded or that the row is an empty one.
TRef<IPersistentObject> TDBItemListModel::FindObject(int iRow) const {
  if (iRow < 0 || iRow >= fCount) return nullptr;
  auto it = fPages.find(iRow / PageSize);
  if (it == fPages.end()) return nullptr;
  const size_t index = size_t(iRow % PageSize);
  return index < it->second.size() ? it->second[index] : TRef<IPersistentObject>();
}

// Works for rows whose page is not loaded too, because all IDs of the list are held in fIDs.
std::string TDBItemListModel::GetDatabaseID(int iRow) const {
  return iRow >= 0 && size_t(iRow) < fIDs.size() ? std::to_string(fIDs[size_t(iRow)]) : std::string();
}

// Searches the IDs one by one, so the cost grows with the length of the list. Text without a
// leading positive number gives -1, like an ID that is not in the list.
int TDBItemListModel::RowOfID(const std::string& iID) const {
  const int64_t id = std::atoll(iID.c_str());
  if (id <= 0) return -1;
  auto it = std::find(fIDs.begin(), fIDs.end(), id);
  return it == fIDs.end() ? -1 : int(it - fIDs.begin());
}

// Returns null if the answer is missing, is not an object or has no "Items"; callers treat that as
// no rows.
TRef<IPersistentArray> TDBItemListModel::PageItems(const TRef<IPersistentStorage>& iAnswer) {
  TRef<IPersistentObject> answer = iAnswer ? iAnswer->AsObject() : TRef<IPersistentObject>();
  TRef<IPersistentArray> items;
  if (answer) answer->FindArray("Items", items);
  return items;
}

// Adds the full file name that the filename column shows. An object without "Filename" is left as
// it is, and a second call gives the same result.
void TDBItemListModel::CompleteObject(const TRef<IPersistentObject>& iObject) const {
  if (!iObject) return;
  const std::string filename = iObject->FindString("Filename", "");
  if (filename.empty()) return;
  const std::string storage = iObject->FindString("Storage", "");
  if (storage.empty()) {
    iObject->SetString("FullFilename", filename);
    return;
  }
  // The location of each storage is asked for once and then kept, as this runs for each row of a
  // page. A failed lookup is kept too, as an empty text, so it is not repeated row by row.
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
  // The two parts are joined as they are, with no separator put between them.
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
      // A duration of 0 is shown as an empty cell, not as 00:00:00; the two date columns below
      // treat 0 the same way.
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

// The list is flat: under a valid parent there are no rows, as Qt expects of a table model.
int TDBItemListModel::rowCount(const QModelIndex& iParent) const { return iParent.isValid() ? 0 : fCount; }

int TDBItemListModel::columnCount(const QModelIndex& iParent) const {
  if (iParent.isValid()) return 0;
  return FixedColumns + (fAttributes ? fAttributes->GetCount() : 0);
}

QVariant TDBItemListModel::data(const QModelIndex& iIndex, int iRole) const {
  if (!iIndex.isValid()) return {};
  // Views ask for many roles per cell. Those not served leave before GetObject, so they do not
  // request pages.
  if (iRole != Qt::DisplayRole && iRole != Qt::BackgroundRole && iRole != Qt::ToolTipRole) return {};
  // Null has two causes: the page is not there yet, or it is there and the item was deleted. Only
  // the first shows "Loading...", and not after a failed read, when nothing is on its way.
  TRef<IPersistentObject> o = const_cast<TDBItemListModel*>(this)->GetObject(iIndex.row());
  if (!o) {
    // A row whose page is on its way: its ID is known, the rest follows.
    if (iRole != Qt::DisplayRole || fFailed || iIndex.row() >= fCount || fPages.count(iIndex.row() / PageSize) > 0)
      return {};
    if (iIndex.column() == colID) return QStr(GetDatabaseID(iIndex.row()));
    if (iIndex.column() == colTitle) return QStr(Translate("Loading..."));
    return {};
  }
  if (iRole == Qt::BackgroundRole) {
    if (ShowItemColors == sicOff || (ShowItemColors == sicFirstColumn && iIndex.column() != 0)) return {};
    const std::string color = ObjectText(o, "Color");
    if (color.empty()) return {};
    // Unreadable text gives white, as the colour setting's reader does.
    return QBrush(ToQColor(HTMLToColor(color, 0xFFFFFF)));
  }
  // Serves the tooltip as well, so text cut off by a narrow column can be read in full.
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
  const int oldColumn = fSortBefore ? fSortBefore->first : fSortColumn;
  const Qt::SortOrder oldOrder = fSortBefore ? fSortBefore->second : fSortOrder;
  fSortColumn = iColumn;
  fSortOrder = iOrder;
  // Without a query the order is only noted; FirstPageParameters sends it with the next one.
  if (fQuery.URL.empty()) return;
  // The database sorts: the list in its new order comes through the worker
  // (a refused order puts the old one back).
  fSortBefore = {oldColumn, oldOrder};
  SetQueryAsync(fQuery);
}

QStringList TDBItemListModel::mimeTypes() const { return {}; }

QMimeData* TDBItemListModel::mimeData(const QModelIndexList& iIndexes) const {
  return OnMimeData ? OnMimeData(iIndexes) : nullptr;
}

// Changes a row only if its page is loaded. Otherwise nothing needs doing, since the page will be
// read from the database when it is shown.
void TDBItemListModel::ReplaceObject(int iRow, const TRef<IPersistentObject>& iObject) {
  if (iRow < 0 || iRow >= fCount) return;
  auto it = fPages.find(iRow / PageSize);
  if (it == fPages.end() || size_t(iRow % PageSize) >= it->second.size()) return;
  CompleteObject(iObject);
  it->second[size_t(iRow % PageSize)] = iObject;
  emit dataChanged(index(iRow, 0), index(iRow, columnCount() - 1));
}

// Takes rows out of the list without reading from the database. Since it resets the model, the
// view loses its selection.
void TDBItemListModel::RemoveRows(std::vector<int> iRows) {
  // Highest row first, so that an erase does not move the rows still to be erased: for 2 and 5,
  // erasing 2 first would make the old row 5 row 4. Duplicates go because a second erase would hit
  // the next item.
  std::sort(iRows.begin(), iRows.end(), std::greater<int>());
  iRows.erase(std::unique(iRows.begin(), iRows.end()), iRows.end());
  if (iRows.empty()) return;
  // The rows after the removed ones move up: the objects present are kept
  // by ID and the pages made again from them where they are complete.
  beginResetModel();
  NewList();
  std::unordered_map<int64_t, TRef<IPersistentObject>> present;
  // Collected before the erase, while page and position still lead to the right ID. Empty rows are
  // left out, so a page that contains one counts as incomplete below.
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
      // A page whose tail moved up from a page not loaded is left out and read again when shown.
      // If PageSize were 100 and pages 0 and 1 of 230 rows were loaded, removing row 5 would keep
      // page 0 but drop page 1, which lacks the former row 200.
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

// Adds the item as the last row, whatever the sort order; it takes its sorted place when the list
// is next read. Returns its row.
int TDBItemListModel::AppendObject(const TRef<IPersistentObject>& iObject) {
  CompleteObject(iObject);
  const int row = fCount;
  const int page = row / PageSize;
  beginInsertRows(QModelIndex(), row, row);
  fIDs.push_back(std::atoll(ObjectText(iObject, "_id").c_str()));
  fCount = int(fIDs.size());
  auto it = fPages.find(page);
  // The last page is extended if it is loaded, and a row that begins a page creates it. If the
  // last page is not loaded it stays so, as a page holding just this row would put it at the wrong
  // position; the read later includes the new ID.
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
  // The selection is dealt with first, so the owner's handler sees it as it will stay.
  fModel->OnContentChange = [this] {
    ApplyRestore();
    if (OnContentChange) OnContentChange();
  };
  fModel->OnError = [this](const std::string& iError) {
    // The reload brought no list, so its positions must not be applied to some later one.
    fRestore.reset();
    ShowErrorMessage(iError);
  };
  fModel->OnRowsRead = [this] {
    if (OnChange) OnChange();
  };
  // The drag's items were read before it began.
  fModel->OnMimeData = [this](const QModelIndexList&) -> QMimeData* {
    return CreateListMimeData(Supports<IPersistentList>(fDragItems));
  };
  setModel(fModel);
  setRootIsDecorated(false);
  // Spares the view from measuring rows one by one, which would be slow in a list holding all rows
  // of a large query.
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
  // Set before the signal is connected, so this start value does not call sort.
  h->setSortIndicator(TDBItemListModel::colTitle, Qt::AscendingOrder);
  connect(h, &QHeaderView::sortIndicatorChanged, this,
          [this](int iColumn, Qt::SortOrder iOrder) { fModel->sort(iColumn, iOrder); });
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    // A copy or drag waiting for the items of the old selection is not
    // wanted any more.
    if (fSelectionRequest.Pending()) {
      fSelectionRequest.Drop();
      viewport()->unsetCursor();
    }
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

// Clearing the selection first also drops a copy or drag still waiting for its items, through the
// selectionChanged handler. A position kept by an earlier Reload is discarded, as it belongs to
// another list.
void TDBItemTreeView::SetURLAndParameters(const std::string& iURL,
                                          const std::vector<std::pair<std::string, std::string>>& iParameters) {
  selectionModel()->clearSelection();
  fRestore.reset();
  fModel->SetQueryAsync(TDBItemQuery{iURL, iParameters});
  viewport()->update();
}

void TDBItemTreeView::Reload() {
  const std::vector<int> selected = SelectedRows();
  // Selection and focus are kept by ID, since rows may move, and the scroll position by row. Of
  // several selected rows only the first is kept.
  TRestore restore;
  restore.SelectedID = selected.empty() ? std::string() : fModel->GetDatabaseID(selected.front());
  restore.FocusedID = FocusedID();
  const QModelIndex top = indexAt(QPoint(1, 1));
  restore.TopRow = top.isValid() ? top.row() : 0;
  // The list comes again through the worker; the selection and the
  // scrolling are put back when it is there.
  fRestore = restore;
  // fRestore must be set before this call: with an empty URL the model fills itself at once and
  // calls OnContentChange from within.
  fModel->Reload();
  if (!fModel->Pending()) ApplyRestore();
}

void TDBItemTreeView::ApplyRestore() {
  if (!fRestore) return;
  const TRestore restore = *fRestore;
  // Cleared first, so that the position is applied once and a later content change leaves the
  // user's scrolling alone.
  fRestore.reset();
  const auto findRow = [&](const std::string& iID) { return iID.empty() ? -1 : fModel->RowOfID(iID); };
  // The row is limited to the list: with row 80 on top before and 50 rows now, row 49 is used. An
  // empty list gives an invalid index, which scrollTo ignores.
  scrollTo(fModel->index(std::min(restore.TopRow, std::max(0, fModel->rowCount() - 1)), 0),
           QAbstractItemView::PositionAtTop);
  const int selectedRow = findRow(restore.SelectedID);
  if (selectedRow >= 0) {
    selectionModel()->select(fModel->index(selectedRow, 0),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(fModel->index(selectedRow, 0));
  }
  const int focusedRow = findRow(restore.FocusedID);
  // NoUpdate moves the focus without touching the selection made just above.
  if (focusedRow >= 0) selectionModel()->setCurrentIndex(fModel->index(focusedRow, 0), QItemSelectionModel::NoUpdate);
}

// Works on ranges instead of single cells, which keeps a large selection cheap. Ranges can share
// rows, hence the removal of duplicates; the result is in list order.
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

// Rows whose page is not loaded add nothing. When a page arrives, OnRowsRead calls OnChange, so
// the owner can ask for the sum again.
double TDBItemTreeView::GetSelectionDuration() {
  double total = 0;
  for (int row : SelectedRows())
    if (TRef<IPersistentObject> o = fModel->FindObject(row)) total += o->FindNumber("Duration", 0);
  return total;
}

std::string TDBItemTreeView::FocusedID() {
  const QModelIndex current = currentIndex();
  return current.isValid() ? fModel->GetDatabaseID(current.row()) : std::string();
}

// Loads the selected items in the background and then passes them to iUse as a temporary playlist.
// iUse is not called if nothing is selected, if loading fails or if the request was dropped
// meanwhile.
void TDBItemTreeView::WithSelection(std::function<void(const TRef<IPlaylist>&)> iUse) {
  std::vector<std::string> ids;
  for (int row : SelectedRows())
    if (std::string id = fModel->GetDatabaseID(row); !id.empty()) ids.push_back(std::move(id));
  if (ids.empty()) return;
  const uint64_t ticket = fSelectionRequest.Start();
  viewport()->setCursor(Qt::BusyCursor);
  RunInBackground<std::vector<TRef<IPlaylistItem>>>(
      this, "DBItemSelection",
      [database = fDatabase, ids = std::move(ids)] {
        std::vector<TRef<IPlaylistItem>> items;
        items.reserve(ids.size());
        // An exception for one item ends the loop, so either the whole selection is handed on or
        // none of it.
        for (const std::string& id : ids) items.push_back(database->CreatePlaylistItem(id));
        return items;
      },
      [this, ticket, use = std::move(iUse)](std::vector<TRef<IPlaylistItem>> iItems, const std::string& iError) {
        // A request dropped or replaced leaves the cursor alone: whoever dropped it has reset the
        // cursor already, and a newer request still needs the busy one.
        if (!fSelectionRequest.Take(ticket)) return;
        viewport()->unsetCursor();
        if (!iError.empty()) {
          ShowErrorMessage(FormatMessageText(Translate("Error loading item: %s"), {iError}));
          return;
        }
        TRef<IPlaylist> playlist = CreateTemporaryPlaylist(fInstance);
        for (const TRef<IPlaylistItem>& item : iItems)
          if (item) playlist->Add(item);
        RunGUICommand([&] { use(playlist); });
      });
}

// Builds a row from an item in the form the server's rows have. "FullFilename" is set directly and
// "Filename" is not, so CompleteObject leaves the path unchanged.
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

// Asks the current query for this one item: with the URL "/a/b" and ID 42 the request goes to
// "/a/b/42". An answer with a row replaces the one shown, and an empty answer means that the item
// no longer belongs to the list.
void TDBItemTreeView::UpdateItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem) return;
  const std::string id = iItem->GetDatabaseID();
  if (id.empty() || fModel->RowOfID(id) < 0) return;
  // Whether the item still belongs to the selection shown is asked on a
  // thread of its own; its row follows the answer.
  const TDBItemQuery query = fModel->Query();
  std::string url = query.URL;
  if (!url.empty() && url.back() != '/') url += '/';
  ++fUpdateRequests;
  RunInBackground<TRef<IPersistentStorage>>(
      this, "DBItemUpdate",
      [database = fDatabase, url = url + id, parameters = ParametersOf(query)] {
        return database->ProcessRequest("GET", url, nullptr, parameters);
      },
      [this, id, query, o = ObjectFromItem(iItem)](TRef<IPersistentStorage> iAnswer, const std::string& iError) {
        --fUpdateRequests;
        // Another selection is shown by now: its rows came from the
        // database after the save.
        if (fModel->Query() != query) return;
        // Looked up again, because rows may have been added, removed or sorted while the request
        // ran.
        const int row = fModel->RowOfID(id);
        if (row < 0) return;
        if (!iError.empty()) {
          // The item was saved: its row shows it as the window knows it.
          LogTo(fInstance, lcError, FormatMessageText(Translate("Error loading item: %s"), {iError}));
          fModel->ReplaceObject(row, o);
          return;
        }
        TRef<IPersistentArray> list = iAnswer ? iAnswer->AsArray() : TRef<IPersistentArray>();
        if (list && list->GetCount() > 0) {
          // The server's row knows what the item does not (storage, use times).
          TRef<IPersistentObject> stored = list->GetItem(0)->AsObject();
          if (stored) fModel->CompleteObject(stored);
          fModel->ReplaceObject(row, stored ? stored : o);
          scrollTo(fModel->index(row, 0));
        } else {
          fModel->RemoveRows({row});
        }
      });
}

// Appends without asking the database whether the item belongs to the query shown. Selecting the
// row fires selectionChanged and so OnChange.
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
  // A change of the indicator reaches the model's sort through the connection made in the
  // constructor.
  if (!stored) header()->setSortIndicator(header()->sortIndicatorSection(), Qt::AscendingOrder);
}

void TDBItemTreeView::UpdatePopupMenu() {
  const std::vector<int> rows = SelectedRows();
  fMIEditItem->setVisible(rows.size() == 1);
  const bool manager = fDatabase->GetUserLevel() >= ulManager && rows.size() == 1;
  // FindObject may return null for a row that is not loaded. The class is then empty and the three
  // file entries stay hidden.
  const std::string cls = rows.size() == 1 ? ObjectText(fModel->FindObject(rows.front()), "Class") : std::string();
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

void TDBItemTreeView::Copy() {
  WithSelection([](const TRef<IPlaylist>& iItems) { CopyListToClipboard(Supports<IPersistentList>(iItems)); });
}

// fDragItems is set only while DragItems runs, so outside a drag from this view the answer is no.
bool TDBItemTreeView::HasDragData(const TGUID& iGUID) { return iGUID == IPlaylist::IID && fDragItems; }

TRef<IPersistentList> TDBItemTreeView::GetDragData(const TGUID& iGUID) {
  if (iGUID != IPlaylist::IID) throw Exception(Translate("Invalid data type"));
  // Each taker gets items of its own.
  return fDragItems ? fDragItems->Clone(true) : Supports<IPersistentList>(CreateTemporaryPlaylist(fInstance));
}

void TDBItemTreeView::startDrag(Qt::DropActions) {
  // The items come from the database first: the drag begins when they are
  // there, if the button is still down.
  fDragWaiting = true;
  WithSelection([this](const TRef<IPlaylist>& iItems) {
    fDragWaiting = false;
    if (QGuiApplication::mouseButtons() & Qt::LeftButton) DragItems(iItems);
  });
  // With nothing selected, WithSelection returns without starting a request and the callback that
  // clears the flag never comes.
  if (!fSelectionRequest.Pending()) fDragWaiting = false;
}

// The flag alone is not enough: a changed selection drops the request, and a failed load ends it,
// while fDragWaiting stays set. Asking for the pending request too keeps the mouse from being
// blocked afterwards.
void TDBItemTreeView::mouseMoveEvent(QMouseEvent* iEvent) {
  // While a drag waits for its items the mouse selects nothing.
  if (fDragWaiting && fSelectionRequest.Pending()) {
    iEvent->accept();
    return;
  }
  QTreeView::mouseMoveEvent(iEvent);
}

// The exchange clears the flag on each release, whether or not a request is still pending.
void TDBItemTreeView::mouseReleaseEvent(QMouseEvent* iEvent) {
  // Let go before the items came: no drag.
  if (std::exchange(fDragWaiting, false) && fSelectionRequest.Pending()) {
    fSelectionRequest.Drop();
    viewport()->unsetCursor();
  }
  QTreeView::mouseReleaseEvent(iEvent);
}

void TDBItemTreeView::DragItems(const TRef<IPlaylist>& iItems) {
  if (!iItems || iItems->GetCount() == 0) return;
  // Set before the MIME data is made, because OnMimeData reads fDragItems and ignores the indexes
  // given to it.
  fDragItems = iItems;
  QPointer<TDBItemTreeView> self(this);
  auto* drag = new QDrag(this);
  drag->setMimeData(fModel->OnMimeData(QModelIndexList()));
  // Runs until the drop or its cancellation and handles events meanwhile, so the view may be
  // destroyed in between. The QPointer tells whether the member below still exists.
  drag->exec(Qt::CopyAction);
  if (self) fDragItems = nullptr;
}

// Files dragged from outside the program: only while someone takes them.
void TDBItemTreeView::dragEnterEvent(QDragEnterEvent* iEvent) {
  // source() is null for a drag from another program. Drags begun in this one, the list's own rows
  // included, are refused.
  if (OnDropFiles && !iEvent->source() && iEvent->mimeData()->hasUrls()) {
    iEvent->setDropAction(Qt::CopyAction);
    iEvent->accept();
    return;
  }
  iEvent->ignore();
}

// Repeats the test of dragEnterEvent instead of calling the base class, which decides by the
// model's mimeTypes; that list is empty, so it would refuse the files.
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
  // URLs that are not local files are skipped; if none is left, OnDropFiles is not called.
  for (const QUrl& url : iEvent->mimeData()->urls())
    if (url.isLocalFile()) files.push_back(StdStr(url.toLocalFile()));
  iEvent->acceptProposedAction();
  if (!files.empty()) RunGUICommand([&] { OnDropFiles(files); });
}

}  // namespace tessaron
