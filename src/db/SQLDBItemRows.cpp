/*
 * Moves playlist items between their objects and the library tables. On reading, one joined query
 * yields the item's main fields and icon, and further queries add attributes, cue markers, cue
 * data and container entries; entries that refer to library items lead back into the single-item
 * read, so nested containers load recursively. Sets of items go through shared queries where the
 * SQL dialect has a form for them, and item by item elsewhere. On writing, the main fields become
 * a value list that runs parallel to a column table, while everything kept in side tables is first
 * gathered into a details structure and then inserted under the item's index.
 */
#include "db/SQLDBItemRows.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/DBDocuments.h"
#include "db/SQLDBBackend.h"
#include "framework/Enum.h"
#include "framework/FileHelpers.h"
#include "framework/SXMLDocument.h"
#include "framework/SerializableObject.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"
#include "interfaces/Factory.h"
#include "interfaces/InstanceData.h"
#include "interfaces/Logger.h"
#include "interfaces/MultiPlaylist.h"
#include "interfaces/Strings.h"
#include "model/Factory.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {

namespace dbitemrows {

// Region containers keep region r from r x 1000000 on; the filler at 0.
constexpr int64_t kRegionStride = 1000000;
// Region numbers are handed on as uint8_t, so 255 is the highest that fits.
constexpr int kMaxRegions = 255;
// Fields the library row holds apart from the XML.
constexpr uint32_t kItemRowFilter = 0x27FFBF;
// Cue data entries of this class belong to containers, not to the cue list.
constexpr const char* kContainerMetadataClass = "TContainerPlaylistItemMetadata";

// A list that calculates no times, to collect entries in.
TRef<IPlaylist> CreateTemporaryPlaylistFor(const TDBRequest& iRequest) {
  return CreateTemporaryPlaylist(iRequest.Instance());
}

// The result is an upper bound for loops that start at 1, since number 0 is the filler's position
// range. The cap is 256 so that r still reaches 255: 300 regions give 256, 4 regions give 4 and r
// runs from 1 to 3. Without an instance or region list the result is 0 and such loops do nothing.
int RegionCount(const TDBRequest& iRequest) {
  TRef<IStrings> regions = iRequest.Instance() ? iRequest.Instance()->GetRegions() : TRef<IStrings>();
  return regions ? std::min(regions->GetCount(), kMaxRegions + 1) : 0;
}

// The stored class ID is mapped before the lookup, but the exception names it as it was stored.
// Callers can rely on a non-null item.
TRef<IPlaylistItem> CreateByClass(const TDBRequest& iRequest, const std::string& iClassID) {
  TRef<IPlaylistItem> item = CreatePlaylistItemByClassID(iRequest.Instance(), MapLegacyItemClassID(iClassID));
  if (!item) throw Exception("Invalid PlaylistItem Class: " + iClassID);
  return item;
}

// Does nothing when there is no instance or no logger, so a read goes on without logging.
void LogUnreadableXML(const TDBRequest& iRequest, const std::string& iMessage, const std::string& iXML) {
  if (!iRequest.Instance()) return;
  if (TRef<ILogger> logger = iRequest.Instance()->GetLogger()) logger->SystemLog(lcWarning, iMessage + ": " + iXML);
}

// For statements whose sole parameter is :item; another parameter would stay unbound here.
TRef<ISQLResultSet> Query(const TDBRequest& iRequest, const std::string& iSQL, int64_t iItem) {
  TRef<ISQLPreparedStatement> s = iRequest.Prepare(iSQL);
  s->SetIntByName("item", iItem);
  return s->ExecuteQueryPrepared();
}

void SetCueMarker(const TRef<IPlaylistItem>& iItem, const std::string& iType, double iValue) {
  int type;
  // A marker type that is not a key of the enum is skipped, and the other markers are still set.
  if (EnumKeyToValue(TypeInfoOf<TCuePositionType>(), iType, type)) iItem->SetCuePosition(TCuePositionType(type), iValue);
}

// An entry that cannot be made or read is left out: the item stays usable.
void AddCueDataEntry(const TDBRequest& iRequest, const TRef<ICueData>& iCueData, const std::string& iClassID,
                     const std::string& iXML) {
  const TRef<IFactory> factory = iRequest.Instance() ? iRequest.Instance()->GetFactory() : TRef<IFactory>();
  if (iClassID == kContainerMetadataClass || !factory) return;
  try {
    TRef<IFactoryClass> cls = FindFactoryClass(factory, ICueDataItem::IID, iClassID);
    if (!cls) return;
    TRef<ICueDataItem> entry = Supports<ICueDataItem>(cls->CreateInstance(iRequest.Instance()));
    if (!entry) return;
    TRef<ISXMLDocument> doc = CreateXMLDocFromXML(iXML);
    entry->LoadFromXML(doc->GetDocumentElement());
    // Added last, so an entry whose XML fails to parse or load does not reach the list.
    iCueData->Add(TRef<IInterface>(entry));
  } catch (const Exception&) {
  }
}

// Sets markers and entries inside one update of the cue data. ReadDBItems does the same for many
// items, so a change in order or conditions here belongs there too.
void ReadCueData(const TDBRequest& iRequest, int64_t iID, const TRef<IPlaylistItem>& iItem) {
  TRef<ICueData> cueData = iItem->GetCueData();
  TUpdateScope update(cueData.get());
  TRef<ISQLResultSet> markers = Query(iRequest, "SELECT type, value FROM item_cuemarkers WHERE item=:item", iID);
  while (markers->Next()) SetCueMarker(iItem, markers->GetString(1), markers->GetFloat(2));
  // Markers are set through the item and need no cue data object, which is why this test comes
  // after them; the entries below do need one.
  if (!cueData) return;
  TRef<ISQLResultSet> entries = Query(iRequest, "SELECT class, xmldata FROM item_cuedata WHERE item=:item", iID);
  while (entries->Next()) AddCueDataEntry(iRequest, cueData, entries->GetString(1), entries->GetMemo(2));
}

// Reads the half-open position range from iMin up to, but not including, iMax. The NULL columns
// stand where ReadDBPlaylistRows looks for the timing, so container entries keep the timing they
// were created with.
void ReadContent(const TDBRequest& iRequest, int64_t iID, int64_t iMin, int64_t iMax, const TRef<IPlaylist>& oList) {
  TRef<ISQLPreparedStatement> s = iRequest.Prepare(
      "SELECT subitem, xmldata, NULL, NULL, NULL FROM item_containercontent WHERE item=:item AND pos>=:minpos AND "
      "pos<:maxpos ORDER BY pos");
  s->SetIntByName("item", iID);
  s->SetIntByName("minpos", iMin);
  s->SetIntByName("maxpos", iMax);
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  ReadDBPlaylistRows(iRequest, *rows, oList);
}

void ReadContainerContent(const TDBRequest& iRequest, int64_t iID, const TRef<IPlaylistItem>& iItem) {
  // The region interface is tested first, as in DBItemDetails. Both sides have to choose the same
  // branch, because it decides what a position means.
  if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(iItem)) {
    TRef<IPlaylist> filler = CreateTemporaryPlaylistFor(iRequest);
    ReadContent(iRequest, iID, 0, kRegionStride, filler);
    // A filler is a single item, so just the first entry of its range is used.
    if (filler->GetCount() > 0) regions->SetFiller(filler->GetItem(0));
    const int count = RegionCount(iRequest);
    for (int r = 1; r < count; ++r) {
      TRef<IPlaylist> content = CreateTemporaryPlaylistFor(iRequest);
      // Region 3, for example, covers the positions 3000000 to 3999999.
      ReadContent(iRequest, iID, r * kRegionStride, (r + 1) * kRegionStride, content);
      if (content->GetCount() > 0) {
        // The region's own list is requested only when there are rows for it; regions without rows
        // are left alone.
        TRef<IPlaylist> target = regions->GetContent(uint8_t(r));
        for (int32_t i = 0; i < content->GetCount(); ++i) target->Add(TRef<IInterface>(content->GetItem(i)));
      }
    }
    // Leaves here so that an item which also supports the plain container interface does not get
    // its rows a second time.
    return;
  }
  if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem)) {
    // A plain container has no regions, so its positions are read without bounds, and the entries
    // go straight into its own playlist.
    TRef<ISQLResultSet> rows = Query(
        iRequest, "SELECT subitem, xmldata, NULL, NULL, NULL FROM item_containercontent WHERE item=:item ORDER BY pos",
        iID);
    ReadDBPlaylistRows(iRequest, *rows, container->GetPlaylist());
  }
}

// The entries of iList as container rows from position iFirst on.
void AddContentRows(bool iCustomized, const TRef<IPlaylist>& iList, int64_t iFirst, TDBItemDetails& ioDetails) {
  // The list is held for reading through the whole loop, so the count taken next stays valid for
  // the indexes.
  TReadScope read(iList.get());
  const int32_t count = iList->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TRef<IPlaylistItem> entry = iList->GetItem(i);
    TDBItemDetails::TEntry row;
    // The position encodes both region and order: with iFirst at 4000000, the third entry (i = 2)
    // gets 4000002.
    row.fPos = iFirst + i;
    const std::string dbID = entry->GetDatabaseID();
    // An entry with a database ID is stored as a reference. It carries filtered XML only if the
    // container is customized; otherwise the XML is NULL and the library item is read afresh. An
    // entry without an ID exists nowhere else, so its full XML is stored. ReadDBPlaylistRows tells
    // these three forms apart by which of the two columns is NULL.
    if (!dbID.empty()) {
      row.fSubItem = TDBValue::Int(DocStrToInt(dbID));
      row.fXML = iCustomized ? TDBValue::Memo(entry->GetFilteredXML(DBCustomizedEntryFilter))
                             : TDBValue::Null(ftWideMemo);
    } else {
      row.fSubItem = TDBValue::Null(ftInteger);
      row.fXML = TDBValue::Memo(entry->GetXML(false));
    }
    ioDetails.fEntries.push_back(std::move(row));
  }
}

// Rows of an item's details: column 1 of row k is the parameter iColumn1
// followed by k, column 2 likewise.
template <class F>
void InsertDetailRows(const TDBRequest& iRequest, const std::string& iInsert, const std::string& iColumn1,
                      const std::string& iColumn2, int64_t iItem, size_t iCount, F&& iBind) {
  // With the columns "name" and "value", row 2 of a statement becomes "(:item, :name2, :value2)".
  // The item parameter is shared by the rows and bound once per statement, while iBind receives
  // the finished parameter names.
  InsertRowGroups(
      iRequest, iInsert, iCount,
      [&](const std::string& n) { return "(:item, :" + iColumn1 + n + ", :" + iColumn2 + n + ")"; },
      [&](ISQLPreparedStatement& s) { s.SetIntByName("item", iItem); },
      [&](ISQLPreparedStatement& s, size_t i, const std::string& n) { iBind(s, i, iColumn1 + n, iColumn2 + n); });
}

}  // namespace dbitemrows

// Builds multi-row INSERT statements from iInsert, which must end right before the first value
// group. iRow supplies the text of a group, iCommon binds what the groups share, and iBind binds
// one row. With iCount 0 nothing is prepared or run. No transaction is opened here, so when a
// later statement fails, the earlier ones have already been executed.
void InsertRowGroups(const TDBRequest& iRequest, const std::string& iInsert, size_t iCount,
                     const std::function<std::string(const std::string& n)>& iRow,
                     const std::function<void(ISQLPreparedStatement&)>& iCommon,
                     const std::function<void(ISQLPreparedStatement&, size_t iIndex, const std::string& n)>& iBind) {
  constexpr size_t kRowsPerStatement = 32;
  for (size_t first = 0; first < iCount; first += kRowsPerStatement) {
    // The last statement takes the remainder: 70 rows are sent as 32, 32 and 6.
    const size_t count = std::min(kRowsPerStatement, iCount - first);
    std::string sql = iInsert;
    for (size_t k = 0; k < count; ++k) sql += (k ? ", " : "") + iRow(std::to_string(k));
    TRef<ISQLPreparedStatement> s = iRequest.Prepare(sql);
    iCommon(*s);
    // The index counts through the whole data, but the name suffix restarts with each statement:
    // row index 32 is bound in the second statement under suffix 0. Both loops over k must produce
    // the same suffixes.
    for (size_t k = 0; k < count; ++k) iBind(*s, first + k, std::to_string(k));
    s->ExecuteUpdatePrepared();
  }
}

// Taken from the implementing object, not from the interface. This is the ID stored in xmltype,
// from which NewItemForRow can create the item again.
std::string DBItemClassID(const TRef<IPlaylistItem>& iItem) { return iItem->GetImplementor()->GetObjectClassID(); }

namespace dbitemrows {

// The readers address these columns by number, starting at 1, so a new column belongs at the end,
// after idx at 19; inserting one earlier shifts the numbers in NewItemForRow, FillItemFromRow and
// both item reads. The left join keeps items without an icon, whose columns 13 and 14 are then
// NULL.
constexpr const char* kItemRowColumns =
    "SELECT i.xmldata, i.title, i.storage, i.filename, i.totalduration, i.comment, i.xmltype, i.type, i.artist, "
    "i.fadeduration, i.endtype, i.color, ii.filename, ii.data, i.amplification, i.pitch, i.tempo, i.externalid, "
    "i.idx FROM items i LEFT JOIN item_icons ii ON ii.item=i.idx ";

// The item of a row of kItemRowColumns, without its attributes, cue data
// and container entries.
TRef<IPlaylistItem> NewItemForRow(const TDBRequest& iRequest, ISQLResultSet& row) {
  const std::string classID = row.GetString(7);
  TRef<IPlaylistItem> item;
  // DBItemColumnValues stores NULL when the columns already say everything about the item; the
  // class ID is then enough to create it.
  if (row.IsNull(1)) {
    item = CreateByClass(iRequest, classID);
  } else {
    const std::string xml = row.GetMemo(1);
    try {
      item = CreatePlaylistItemFromXMLString(iRequest.Instance(), xml);
    } catch (const Exception& e) {
      // Unreadable XML costs the item just what the XML alone held: a bare item of the stored
      // class takes its place and still gets the row's fields. An invalid class ID does throw from
      // here.
      LogUnreadableXML(iRequest, e.Message(), xml);
      item = CreateByClass(iRequest, classID);
    }
  }
  return item;
}

// Sets the row's fields, inside the caller's update of the item (a
// container works out its duration once it has its entries too).
void FillItemFromRow(const TRef<IPlaylistItem>& item, ISQLResultSet& row) {
  // These setters run after the XML was loaded, so the columns win over it. Where a column is
  // tested for NULL, a NULL leaves the value that the XML or the class has given.
  item->SetDatabaseID(DocID(row.GetInt(19)));
  item->SetTitle(row.GetString(2));
  item->SetArtist(row.GetString(9));
  item->SetItemType(TEnum<TPlaylistItemType>::FromKey(row.GetString(8), pitUnknown));
  if (!row.IsNull(5)) item->SetDuration(row.GetFloat(5));
  if (!row.IsNull(6)) item->SetComment(row.GetMemo(6));
  // The tests for playable and cueable match those in DBItemColumnValues, which stores NULL in
  // these columns for items of other kinds.
  if (!row.IsNull(10) && item->IsPlayable()) item->SetFadeDuration(row.GetFloat(10));
  if (!row.IsNull(11)) item->SetEndType(row.GetString(11));
  if (!row.IsNull(12)) {
    item->SetColored(true);
    item->SetColor(HTMLToColor(row.GetString(12), item->GetColor()));
  }
  item->SetIconFilename(row.GetString(13));
  if (!row.IsNull(14)) item->GetIconData()->SetBase64String(row.GetMemo(14));
  if (!row.IsNull(15) && item->IsPlayable()) item->SetAmplification(float(row.GetFloat(15)));
  if (item->IsCueable()) {
    if (!row.IsNull(16)) item->SetPitch(float(row.GetFloat(16)));
    if (!row.IsNull(17)) item->SetTempo(float(row.GetFloat(17)));
  }
  item->SetExternalID(row.GetString(18));
  if (TRef<IFilePlaylistItem> file = item->AsFile()) {
    if (!row.IsNull(3))
      file->SetFilename("storage:///" + std::to_string(row.GetInt(3)) + "/" + row.GetString(4));
    else
      file->SetFilename(row.GetString(4));
  }
  // Attributes have a table of their own. Whatever the XML brought along is dropped, or the
  // callers, which add the table's rows afterwards, would append to it.
  item->GetAttributes()->Clear();
}

}  // namespace dbitemrows

// iID is either the item's index or, with iExternalID, its external ID. When no row matches,
// EInvalidItem is thrown, so the result is not null. If several items share an external ID, the
// first row returned is taken.
TRef<IPlaylistItem> ReadDBItem(const TDBRequest& iRequest, const std::string& iID, bool iExternalID) {
  TRef<ISQLPreparedStatement> s = iRequest.Prepare(std::string(dbitemrows::kItemRowColumns) +
                                                   (iExternalID ? "WHERE i.externalid=:id" : "WHERE i.idx=:id"));
  if (iExternalID) {
    s->SetStringByName("id", iID);
  } else {
    const int32_t id = DocStrToInt(iID);
    s->SetIntByName("id", id);
  }
  TRef<ISQLResultSet> row = s->ExecuteQueryPrepared();
  if (!row->First()) throw EInvalidItem("Invalid item ID: " + iID);
  TRef<IPlaylistItem> item = dbitemrows::NewItemForRow(iRequest, *row);
  // The index has to come from the row, because iID may be an external ID, and the detail tables
  // refer to items by index.
  const int64_t idx = row->GetInt(19);
  // Stays open until the function returns, so that attributes, cue data and container entries fall
  // into the same update as the fields.
  TUpdateScope update(item.get());
  dbitemrows::FillItemFromRow(item, *row);
  TRef<IStrings> attributes = item->GetAttributes();
  TRef<ISQLResultSet> attributeRows =
      dbitemrows::Query(iRequest, "SELECT name, value FROM item_attributes WHERE item=:item ORDER BY name, value", idx);
  while (attributeRows->Next()) attributes->Add(attributeRows->GetString(1) + "=" + attributeRows->GetString(2));

  if (item->IsCueable()) dbitemrows::ReadCueData(iRequest, idx, item);
  dbitemrows::ReadContainerContent(iRequest, idx, item);
  return item;
}

// True for the dialects that DBIDSetCondition has a form for. Test this before using
// DBIDSetCondition or DBIDSetText, as both treat whatever is not SQLite as PostgreSQL.
bool DBReadsItemSets(const TDBRequest& iRequest) {
  return iRequest.Dialect() == TSQLDialect::SQLite || iRequest.Dialect() == TSQLDialect::PostgreSQL;
}

// The whole set travels as one text parameter, which keeps the SQL the same for any number of IDs.
// The text must come from DBIDSetText for the same dialect, since the two forms expect different
// notations.
std::string DBIDSetCondition(const TDBRequest& iRequest, const std::string& iColumn, const std::string& iParameter) {
  if (iRequest.Dialect() == TSQLDialect::SQLite)
    return iColumn + " IN (SELECT value FROM json_each(:" + iParameter + "))";
  return iColumn + " = ANY (CAST(string_to_array(:" + iParameter + ", ',') AS BIGINT[]))";
}

// The IDs 3, 7 and 12 become the JSON array "[3,7,12]" for SQLite and the plain list "3,7,12" for
// PostgreSQL.
std::string DBIDSetText(const TDBRequest& iRequest, const std::vector<int64_t>& iIDs) {
  std::string list;
  for (int64_t id : iIDs) list += (list.empty() ? "" : ",") + std::to_string(id);
  return iRequest.Dialect() == TSQLDialect::SQLite ? "[" + list + "]" : list;
}

// Returns the found items by index. An ID without a row is missing from the map instead of raising
// an exception, a repeated ID yields one item, and the map keeps no order, so callers wanting the
// order of iIDs must look the items up.
std::unordered_map<int64_t, TRef<IPlaylistItem>> ReadDBItems(const TDBRequest& iRequest,
                                                              const std::vector<int64_t>& iIDs) {
  std::unordered_map<int64_t, TRef<IPlaylistItem>> items;
  if (iIDs.empty()) return items;
  if (!DBReadsItemSets(iRequest)) {
    for (int64_t id : iIDs) {
      if (items.count(id)) continue;
      // Only EInvalidItem is swallowed; other errors, such as a failing query, end the whole read.
      try {
        items.emplace(id, ReadDBItem(iRequest, DocID(id), false));
      } catch (const EInvalidItem&) {
      }
    }
    return items;
  }
  const std::string ids = DBIDSetText(iRequest, iIDs);
  const auto query = [&](const std::string& iSQL) {
    TRef<ISQLPreparedStatement> s = iRequest.Prepare(iSQL);
    s->SetStringByName("ids", ids);
    return s->ExecuteQueryPrepared();
  };
  TRef<ISQLResultSet> rows =
      query(std::string(dbitemrows::kItemRowColumns) + "WHERE " + DBIDSetCondition(iRequest, "i.idx", "ids"));
  // Each item is changed inside one update, as a single read does.
  std::vector<std::unique_ptr<TUpdateScope<IPlaylistItem>>> updates;
  // The scopes pushed here stay open beyond the loop, until the function returns, so container
  // entries added at the end still fall into them. As the vector is declared after the map, an
  // exception ends the scopes while the map still holds the items.
  while (rows->Next()) {
    TRef<IPlaylistItem> item = dbitemrows::NewItemForRow(iRequest, *rows);
    updates.push_back(std::make_unique<TUpdateScope<IPlaylistItem>>(item.get()));
    dbitemrows::FillItemFromRow(item, *rows);
    items.emplace(rows->GetInt(19), item);
  }
  // Without items there is nothing to attach details to, which saves the three detail queries.
  if (items.empty()) return items;
  const auto itemOf = [&](int64_t iID) -> TRef<IPlaylistItem> {
    auto it = items.find(iID);
    return it == items.end() ? TRef<IPlaylistItem>() : it->second;
  };
  // Sorting by name and value within an item gives the same attribute order as ReadDBItem.
  rows = query("SELECT item, name, value FROM item_attributes WHERE " + DBIDSetCondition(iRequest, "item", "ids") +
               " ORDER BY item, name, value");
  while (rows->Next())
    if (TRef<IPlaylistItem> item = itemOf(rows->GetInt(1)))
      item->GetAttributes()->Add(rows->GetString(2) + "=" + rows->GetString(3));
  // Cue data as ReadCueData sets it: markers first, then the entries, each
  // item's entries inside one update of its cue data.
  std::unordered_map<int64_t, std::unique_ptr<TUpdateScope<ICueData>>> cueUpdates;
  // Finds the item for a detail row and opens the update of its cue data at the item's first row.
  // oItem becomes null for unknown or non-cueable items, but stays set when merely the cue data
  // object is absent, because markers can be set without one. The marker loop therefore tests the
  // item, and the entry loop the returned cue data.
  const auto cueDataOf = [&](int64_t iID, TRef<IPlaylistItem>& oItem) -> TRef<ICueData> {
    oItem = itemOf(iID);
    if (!oItem || !oItem->IsCueable()) {
      oItem = nullptr;
      return {};
    }
    TRef<ICueData> cueData = oItem->GetCueData();
    if (cueData && !cueUpdates.count(iID)) cueUpdates.emplace(iID, std::make_unique<TUpdateScope<ICueData>>(cueData.get()));
    return cueData;
  };
  rows = query("SELECT item, type, value FROM item_cuemarkers WHERE " + DBIDSetCondition(iRequest, "item", "ids") +
               " ORDER BY item");
  while (rows->Next()) {
    TRef<IPlaylistItem> item;
    // The returned cue data is not needed here; the call fills in the item and opens the update
    // before the marker is set.
    cueDataOf(rows->GetInt(1), item);
    if (item) dbitemrows::SetCueMarker(item, rows->GetString(2), rows->GetFloat(3));
  }
  rows = query("SELECT item, class, xmldata FROM item_cuedata WHERE " + DBIDSetCondition(iRequest, "item", "ids") +
               " ORDER BY item");
  while (rows->Next()) {
    TRef<IPlaylistItem> item;
    if (TRef<ICueData> cueData = cueDataOf(rows->GetInt(1), item))
      dbitemrows::AddCueDataEntry(iRequest, cueData, rows->GetString(2), rows->GetMemo(3));
  }
  // Ends the cue data updates before container entries are read, while the updates of the items
  // themselves remain open. ReadDBItem keeps the same order.
  cueUpdates.clear();
  // Containers are few in a library: their entries are read one by one.
  for (auto& [id, item] : items)
    if (Supports<IContainerPlaylistItem>(item) || Supports<IRegionContainerPlaylistItem>(item))
      dbitemrows::ReadContainerContent(iRequest, id, item);
  return items;
}

// Expects the item ID in column 1, XML in column 2, the timing key in column 3 and the fixed time
// in column 4. Items are appended in row order, so the query has to sort. Errors from creating or
// reading an item are passed on, and the rows before it have then already been added.
void ReadDBPlaylistRows(const TDBRequest& iRequest, ISQLResultSet& iRows, const TRef<IPlaylist>& iPlaylist) {
  while (iRows.Next()) {
    TRef<IPlaylistItem> item;
    const bool hasID = !iRows.IsNull(1);
    const bool hasXML = !iRows.IsNull(2);
    if (!hasID) {
      item = CreatePlaylistItemFromXMLString(iRequest.Instance(), iRows.GetMemo(2));
    } else if (!hasXML) {
      // A bare reference takes the library item as it is now, including its details and, for a
      // container, its entries.
      item = ReadDBItem(iRequest, DocID(iRows.GetInt(1)), false);
    } else {
      // ID and XML together mean an entry that differs from its library item: the content comes
      // from the XML, and the ID is set again to keep the link.
      item = CreatePlaylistItemFromXMLString(iRequest.Instance(), iRows.GetMemo(2));
      item->SetDatabaseID(DocID(iRows.GetInt(1)));
      if (TRef<IFilePlaylistItem> file = item->AsFile()) {
        // The library knows where the file is now.
        if (TRef<IFilePlaylistItem> stored = ReadDBItem(iRequest, DocID(iRows.GetInt(1)), false)->AsFile())
          file->SetFilename(stored->GetFilename());
      }
    }
    if (!iRows.IsNull(3)) {
      // An unknown key counts as timNormal. The time column is read only for hard and soft timing,
      // so it may be NULL for the others.
      const TTiming timing = TEnum<TTiming>::FromKey(iRows.GetString(3), timNormal);
      item->SetTiming(timing);
      if (timing == timHard || timing == timSoft) item->SetFixTime(iRows.GetTime(4));
    }
    iPlaylist->Add(TRef<IInterface>(item));
  }
}

// Turns a null result of the creation into an exception that names the document's class, so
// callers need no null check.
TRef<IPlaylistItem> DBItemFromDocument(const TDBRequest& iRequest, const TRef<IPersistentObject>& iDocument) {
  TRef<IPlaylistItem> item = CreatePlaylistItemFromPersistentObject(iRequest.Instance(), iDocument);
  if (!item) throw Exception("Invalid PlaylistItem Class: " + iDocument->FindString("Class", std::string()));
  return item;
}

// Keeps the field type because binding a NULL requires one. fKind is not set, so this depends on a
// new TDBValue starting out as kNull.
TDBValue TDBValue::Null(TFieldType iType) {
  TDBValue v;
  v.fNullType = iType;
  return v;
}
TDBValue TDBValue::String(std::string iText) {
  TDBValue v;
  v.fKind = kString;
  v.fText = std::move(iText);
  return v;
}
// Shares fText with String; the separate kind makes Bind use the memo setter for long text
// columns.
TDBValue TDBValue::Memo(std::string iText) {
  TDBValue v;
  v.fKind = kMemo;
  v.fText = std::move(iText);
  return v;
}
TDBValue TDBValue::Int(int64_t iValue) {
  TDBValue v;
  v.fKind = kInt;
  v.fInt = iValue;
  return v;
}
TDBValue TDBValue::Float(double iValue) {
  TDBValue v;
  v.fKind = kFloat;
  v.fFloat = iValue;
  return v;
}

void TDBValue::Bind(ISQLPreparedStatement& s, const std::string& iName) const {
  switch (fKind) {
    case kNull: s.SetNullByName(iName, fNullType); break;
    case kString: s.SetStringByName(iName, fText); break;
    case kMemo: s.SetMemoByName(iName, fText); break;
    case kInt: s.SetIntByName(iName, fInt); break;
    case kFloat: s.SetFloatByName(iName, fFloat); break;
  }
}

// The order must match the push_back calls in DBItemColumnValues one for one, because
// BindDBItemColumns pairs names and values by index. The names also serve as parameter names in
// the statement.
const std::vector<TDBItemColumn> DBItemColumns = {
    {"title", ftWideString},     {"duration", ftFloat},        {"totalduration", ftFloat}, {"comment", ftWideMemo},
    {"xmltype", ftWideString},   {"xmldata", ftWideMemo},      {"artist", ftWideString},   {"type", ftWideString},
    {"fadeduration", ftFloat},   {"endtype", ftWideString},    {"color", ftWideString},    {"amplification", ftFloat},
    {"pitch", ftFloat},          {"tempo", ftFloat},           {"externalid", ftWideString}, {"storage", ftInteger},
    {"filename", ftWideString},
};

namespace dbitemrows {

// Stores an empty text as NULL. For the color this matters on reading, where a value that is not
// NULL marks the item as colored.
TDBValue NullableString(const std::string& iValue) {
  return iValue.empty() ? TDBValue::Null(ftWideString) : TDBValue::String(iValue);
}

TDBValue NullableFloat(bool iSet, double iValue) { return iSet ? TDBValue::Float(iValue) : TDBValue::Null(ftFloat); }

}  // namespace dbitemrows

std::vector<TDBValue> DBItemColumnValues(const TRef<IPlaylistItem>& iItem) {
  std::vector<TDBValue> v;
  v.reserve(DBItemColumns.size());
  v.push_back(TDBValue::String(iItem->GetTitle()));
  // The playing time goes to duration and the full length to totalduration; FillItemFromRow
  // restores the item from the latter.
  v.push_back(TDBValue::Float(iItem->GetEffectivePlaybackDuration()));
  v.push_back(TDBValue::Float(iItem->GetDuration()));
  v.push_back(TDBValue::Memo(iItem->GetComment()));
  v.push_back(TDBValue::String(DBItemClassID(iItem)));
  {
    TRef<ISXMLDocument> doc = CreateXMLDoc();
    TRef<ISXMLNode> root = iItem->SaveAsXML(doc, dbitemrows::kItemRowFilter);
    doc->SetDocumentElement(root);
    TRef<ISXMLNodeList> children = root->GetChildNodes();
    // The filter leaves out what has its own column. If the root then has no children, NULL is
    // stored and NewItemForRow creates the item from its class ID alone.
    v.push_back(children && children->GetCount() > 0 ? TDBValue::Memo(doc->GetXML(false)) : TDBValue::Null(ftWideMemo));
  }
  v.push_back(TDBValue::String(iItem->GetArtist()));
  const TPlaylistItemType type = iItem->GetItemType();
  v.push_back(type == pitUnknown ? TDBValue::Null(ftWideString)
                                 : TDBValue::String(TEnum<TPlaylistItemType>::ToKey(type)));
  const bool playable = iItem->IsPlayable();
  const bool cueable = iItem->IsCueable();
  // Zero stands for "not set" and is stored as NULL, which also covers items that are not
  // playable. The fade must be positive, whereas amplification, pitch and tempo are kept when
  // negative too.
  const double fade = playable ? iItem->GetFadeDuration() : 0;
  v.push_back(dbitemrows::NullableFloat(fade > 0, fade));
  v.push_back(TDBValue::String(iItem->GetEndType()));
  v.push_back(dbitemrows::NullableString(iItem->GetColored() ? ColorToHTML(iItem->GetColor()) : std::string()));
  const double amplification = playable ? iItem->GetAmplification() : 0;
  v.push_back(dbitemrows::NullableFloat(amplification != 0, amplification));
  const double pitch = cueable ? iItem->GetPitch() : 0;
  v.push_back(dbitemrows::NullableFloat(pitch != 0, pitch));
  const double tempo = cueable ? iItem->GetTempo() : 0;
  v.push_back(dbitemrows::NullableFloat(tempo != 0, tempo));
  v.push_back(dbitemrows::NullableString(iItem->GetExternalID()));

  // Every path that does not throw adds exactly two values, storage and then filename, to stay in
  // step with DBItemColumns.
  if (TRef<IFilePlaylistItem> file = iItem->AsFile()) {
    const std::string name = file->GetFilename();
    switch (GetURLKind(name)) {
      case ukLocalFile: {
        TTessaronRegExpr re("^storage:///(\\d+)/(.*)$");
        if (!re.Exec(name)) throw Exception("Invalid filename: " + name);
        v.push_back(TDBValue::Int(DocStrToInt(re.Match(1))));
        v.push_back(TDBValue::String(re.Match(2)));
        break;
      }
      case ukRemoteFile:
        v.push_back(TDBValue::Null(ftInteger));
        v.push_back(TDBValue::String(name));
        break;
      default:
        throw Exception("Invalid location type");
    }
  } else {
    v.push_back(TDBValue::Null(ftInteger));
    v.push_back(TDBValue::Null(ftWideString));
  }
  return v;
}

// The statement needs a parameter for each name in DBItemColumns, whether it inserts or updates.
void BindDBItemColumns(ISQLPreparedStatement& s, const TRef<IPlaylistItem>& iItem) {
  const std::vector<TDBValue> values = DBItemColumnValues(iItem);
  for (size_t c = 0; c < DBItemColumns.size(); ++c) values[c].Bind(s, DBItemColumns[c].fName);
}

// Collects what belongs in the side tables without running SQL; the request supplies just the
// instance for regions and temporary lists. The result can thus be built before the first row is
// written.
TDBItemDetails DBItemDetails(const TDBRequest& iRequest, const TRef<IPlaylistItem>& iItem) {
  TDBItemDetails details;
  details.fIconFilename = iItem->GetIconFilename();
  // The filename decides whether there is an icon row at all; the image data is an optional
  // addition to it.
  details.fHasIcon = !details.fIconFilename.empty();
  if (details.fHasIcon) {
    TRef<IInlineData> data = iItem->GetIconData();
    details.fIconData =
        data && data->HasData() ? TDBValue::Memo(data->GetBase64String()) : TDBValue::Null(ftWideMemo);
  }

  TRef<IStrings> attributes = iItem->GetAttributes();
  for (int32_t i = 0; i < attributes->GetCount(); ++i)
    details.fAttributes.emplace_back(attributes->GetName(i), attributes->GetValueFromIndex(i));

  if (iItem->IsCueable()) {
    for (size_t t = 0; t < CUE_POSITION_COUNT; ++t) {
      const TTimeValue value = iItem->GetCuePosition(TCuePositionType(t));
      // Positions of 0 or below count as not set and get no row.
      if (value > 0) details.fCueMarkers.emplace_back(TEnum<TCuePositionType>::ToKey(TCuePositionType(t)), value);
    }
    if (TRef<ICueData> cueData = iItem->GetCueData()) {
      TReadScope read(cueData.get());
      for (int32_t i = 0; i < cueData->GetCount(); ++i) {
        TRef<ICueDataItem> entry = cueData->GetItem(i);
        details.fCueData.emplace_back(entry->GetImplementor()->GetObjectClassID(), entry->GetXML(false));
      }
    }
  }

  const bool customized = iItem->GetCustomized();
  if (TRef<IRegionContainerPlaylistItem> regions = Supports<IRegionContainerPlaylistItem>(iItem)) {
    if (TRef<IPlaylistItem> filler = regions->GetFiller()) {
      // AddContentRows works on lists, so the filler is wrapped in a list of one and ends up at
      // position 0, where ReadContainerContent looks for it.
      TRef<IPlaylist> one = dbitemrows::CreateTemporaryPlaylistFor(iRequest);
      one->Add(TRef<IInterface>(filler));
      dbitemrows::AddContentRows(customized, one, 0, details);
    }
    const int count = dbitemrows::RegionCount(iRequest);
    // Regions without content produce no rows; the entries of region 2 start at position 2000000.
    for (int r = 1; r < count; ++r)
      if (regions->HasContent(uint8_t(r)))
        dbitemrows::AddContentRows(customized, regions->GetContent(uint8_t(r)), r * dbitemrows::kRegionStride,
                                   details);
  } else if (TRef<IContainerPlaylistItem> container = Supports<IContainerPlaylistItem>(iItem)) {
    dbitemrows::AddContentRows(customized, container->GetPlaylist(), 0, details);
  }
  return details;
}

// Inserts only: the caller has to provide the item's index in iID and, when saving an item again,
// remove its previous detail rows beforehand.
void SaveDBItemDetails(const TDBRequest& iRequest, int64_t iID, const TRef<IPlaylistItem>& iItem) {
  const TDBItemDetails details = DBItemDetails(iRequest, iItem);
  if (details.fHasIcon) {
    TRef<ISQLPreparedStatement> s =
        iRequest.Prepare("INSERT INTO item_icons (item, filename, data) VALUES (:item, :filename, :data)");
    s->SetIntByName("item", iID);
    s->SetStringByName("filename", details.fIconFilename);
    details.fIconData.Bind(*s, "data");
    s->ExecuteUpdatePrepared();
  }
  dbitemrows::InsertDetailRows(
      iRequest, "INSERT INTO item_attributes (item, name, value) VALUES ", "name", "value", iID,
      details.fAttributes.size(),
      [&](ISQLPreparedStatement& s, size_t i, const std::string& iName, const std::string& iValue) {
        s.SetStringByName(iName, details.fAttributes[i].first);
        s.SetStringByName(iValue, details.fAttributes[i].second);
      });
  dbitemrows::InsertDetailRows(
      iRequest, "INSERT INTO item_cuemarkers (item, type, value) VALUES ", "type", "value", iID,
      details.fCueMarkers.size(),
      [&](ISQLPreparedStatement& s, size_t i, const std::string& iType, const std::string& iValue) {
        s.SetStringByName(iType, details.fCueMarkers[i].first);
        s.SetFloatByName(iValue, details.fCueMarkers[i].second);
      });
  dbitemrows::InsertDetailRows(
      iRequest, "INSERT INTO item_cuedata (item, class, xmldata) VALUES ", "class", "xmldata", iID,
      details.fCueData.size(),
      [&](ISQLPreparedStatement& s, size_t i, const std::string& iClass, const std::string& iXML) {
        s.SetStringByName(iClass, details.fCueData[i].first);
        s.SetMemoByName(iXML, details.fCueData[i].second);
      });
  // Entries use one prepared statement, run once per row, with all four parameters bound anew in
  // every round because subitem and xmldata may switch between NULL and a value.
  if (!details.fEntries.empty()) {
    TRef<ISQLPreparedStatement> s = iRequest.Prepare(
        "INSERT INTO item_containercontent (item, pos, subitem, xmldata) VALUES (:item, :pos, :subitem, :xmldata)");
    for (const TDBItemDetails::TEntry& entry : details.fEntries) {
      s->SetIntByName("item", iID);
      s->SetIntByName("pos", entry.fPos);
      entry.fSubItem.Bind(*s, "subitem");
      entry.fXML.Bind(*s, "xmldata");
      s->ExecuteUpdatePrepared();
    }
  }
}

}  // namespace tessaron
