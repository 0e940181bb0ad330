// Small helpers the route files of the SQL back end share: result nodes,
// ID arrays of upload documents, config entries and the item list builder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "interfaces/PersistentStorage.h"
#include "interfaces/SQL.h"
#include "interfaces/Types.h"

namespace tessaron {

class TDBRequest;

// New result nodes.
TRef<IPersistentStorage> DBTextNode(const std::string& iText);
TRef<IPersistentStorage> DBNumberNode(double iValue);
TRef<IPersistentArray> DBNewArray();
TRef<IPersistentObject> DBNewObject();

// The elements of an upload array as texts: EInvalidCast for an element
// that is no text.
std::vector<std::string> DBArrayTexts(const TRef<IPersistentArray>& iArray);
// The elements of an upload array as item or folder IDs: EInvalidCast for
// an element that is no text, EConvertError for one that is no integer.
// Every element is checked before anything is written.
std::vector<int32_t> DBArrayIDs(const TRef<IPersistentArray>& iArray);

// A date-time column as documents carry it (empty for NULL).
std::string DBDateTimeText(ISQLResultSet& iRow, int iColumn);

// Sets a config entry: UPDATE, and INSERT when no row changed.
void DBWriteConfigValue(const TDBRequest& iRequest, const std::string& iName, const std::string& iValue);

// The item list document over the IDs in a temporary table, ordered by
// artist and title; iFilterID (when not empty) keeps only that item.
TRef<IPersistentStorage> BuildDBItemList(const TDBRequest& iRequest, const std::string& iTable,
                                         const std::string& iFilterID);
// Pages of item lists, so that a window over a large library reads only
// the rows it shows.  A list request (GET "/items/" with the list
// parameters, or "/search") with the parameter "limit" answers
// {"Count": rows of the whole list, "Offset": first row, "Items": the
// page}: "offset" (default 0) and "limit" rows (at most kDBItemPageMax) in
// the order of "sort" ("ID", "ExternalID", "Title" (default), "Artist",
// "Type", "Duration", "Filename", "LastUse", "NextUse" or "Attribute:" and
// a name; texts without regard to case), reversed with "descending" = "1".
// With "allids" = "1" the answer also holds "IDs": the IDs of the whole
// list in that order, separated by commas, so that a window sorts once
// and reads later pages by their IDs: GET "/items/" with "ids" = up to
// kDBItemPageMax IDs separated by commas answers those items, in that order
// (the ones gone left out).
constexpr int64_t kDBItemPageMax = 1000;
bool DBItemPageRequested(const TDBRequest& iRequest);
// With "count" = "0" the answer leaves "Count" out (a window shows the
// page first and asks for the total apart: "limit" = "0" answers the
// total and no items).
// The page over the IDs of a temporary table (empty: every item).
TRef<IPersistentStorage> BuildDBItemPage(const TDBRequest& iRequest, const std::string& iTable,
                                         const std::string& iFilterID);
// The items of a page: a condition on "items i" (empty: every item) and
// what binds the values a statement's text names.
struct TDBItemSelection {
  std::string fWhere;
  std::function<void(ISQLPreparedStatement& ioStatement, const std::string& iSQL)> fBind;
  // The total, where something cheaper than counting fWhere's rows knows it
  // (empty: that count).
  std::function<int64_t()> fCount;
};
TRef<IPersistentStorage> BuildDBItemPage(const TDBRequest& iRequest, const TDBItemSelection& iSelection);
// The item objects of IDs, appended to iItems in the IDs' order.
void BuildDBItemsOfIDs(const TDBRequest& iRequest, const std::vector<int64_t>& iIDs,
                       const TRef<IPersistentArray>& iItems);
// The item list of a GET on "/items/" with list parameters (folder, artist,
// attribute, storage, type) and the filter ID of the path's group 1.
TRef<IPersistentStorage> GetDBItemList(TDBRequest& ioRequest);

}  // namespace tessaron
