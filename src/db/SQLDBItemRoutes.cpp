// Routes of the SQL back end: single library items with their attributes,
// cue data, container entries, folders and restrictions.
#include <algorithm>
#include <exception>
#include <functional>
#include <initializer_list>
#include <set>
#include <unordered_map>
#include <vector>

#include "db/DBDocuments.h"
#include "db/DBSchema.h"
#include "db/DBServerProtocol.h"
#include "db/SQLDBBackend.h"
#include "db/SQLDBItemRows.h"
#include "db/SQLDBRouteHelpers.h"
#include "db/SQLDBRoutes.h"
#include "framework/Enum.h"
#include "framework/TimeHelpers.h"
#include "framework/sql/SQLDriver.h"
#include "interfaces/Strings.h"

namespace tessaron {

namespace dbitemroutes {

TRef<IPersistentStorage> GetItemAttributes(TDBRequest& r) {
  TRef<ISQLPreparedStatement> s = r.Prepare("SELECT name, value FROM item_attributes WHERE item=:item");
  s->SetIntByName("item", r.GroupInt(1));
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  TRef<IPersistentObject> result = DBNewObject();
  while (rows->Next()) result->SetString(rows->GetString(1), rows->GetString(2));
  return result;
}

TRef<IPersistentStorage> GetItemFolders(TDBRequest& r) {
  TRef<ISQLPreparedStatement> s = r.Prepare("SELECT folder FROM item_folders WHERE item=:item");
  s->SetIntByName("item", r.GroupInt(1));
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  TRef<IPersistentArray> result = DBNewArray();
  while (rows->Next()) result->AddString(DocID(rows->GetInt(1)));
  return result;
}

TRef<IPersistentStorage> GetItemRestrictions(TDBRequest& r) {
  TRef<ISQLPreparedStatement> s =
      r.Prepare("SELECT hours, not_before, not_after FROM item_restrictions WHERE item=:item AND station=:station");
  s->SetIntByName("item", r.GroupInt(1));
  s->SetIntByName("station", r.Station());
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  TRef<IPersistentObject> result = DBNewObject();
  if (rows->First()) {
    if (!rows->IsNull(1)) result->SetString("Hours", rows->GetString(1));
    if (!rows->IsNull(2)) result->SetString("NotBefore", DBDateTimeText(*rows, 2));
    if (!rows->IsNull(3)) result->SetString("NotAfter", DBDateTimeText(*rows, 3));
  }
  return result;
}

// One item when the path names one and no parameter but "externalid" came;
// every other request on the pattern lists items.
TRef<IPersistentStorage> GetItem(TDBRequest& r) {
  const std::string id = r.Group(1);
  const TRef<IStrings>& params = r.Parameters();
  const int32_t count = params ? params->GetCount() : 0;
  const bool single = !id.empty() && (count == 0 || (count == 1 && params->GetName(0) == "externalid"));
  if (!single) return GetDBItemList(r);
  TRef<IPlaylistItem> item = ReadDBItem(r, id, !r.Param("externalid").empty());
  return item->Save(0);
}

// Many items in one request: the documents GET "/items/<id>" gives, in the
// order of the parameter "ids", each read as that route reads it (an ID
// without an item fails the request with its "Invalid item ID: %s").  A
// client that reads the items a search found thus pays one round trip per
// hundred items instead of one per item.
TRef<IPersistentStorage> GetItemsByID(TDBRequest& r) {
  std::string error;
  const std::vector<std::string> ids = ParseDBItemIDList(r.Param("ids"), error);
  if (ids.empty()) throw EInvalidRequest(error);
  TRef<IPersistentArray> result = DBNewArray();
  for (const std::string& id : ids) result->Add(ReadDBItem(r, id, false)->Save(0));
  return result;
}

// Writes an item over its row and replaces its details; inside the
// caller's transaction.
void UpdateItemRow(TDBRequest& r, int32_t iID, const std::string& iIDText, const TRef<IPlaylistItem>& iItem) {
  TRef<ISQLPreparedStatement> s = r.Prepare(
      "UPDATE items SET title=:title, duration=:duration, totalduration=:totalduration, comment=:comment, "
      "xmltype=:xmltype, xmldata=:xmldata, artist=:artist, type=:type, fadeduration=:fadeduration, "
      "endtype=:endtype, color=:color, amplification=:amplification, pitch=:pitch, tempo=:tempo, "
      "externalid=:externalid, storage=:storage, filename=:filename, updated=:updated WHERE idx=:idx");
  BindDBItemColumns(*s, iItem);
  s->SetTimestampByName("updated", Now());
  s->SetIntByName("idx", iID);
  // Without its row the details would be stored for nobody, and the
  // request would report a change that did not happen.
  if (s->ExecuteUpdatePrepared() == 0) throw EInvalidItem("Invalid item ID: " + iIDText);
  for (const char* table :
       {"item_containercontent", "item_attributes", "item_cuemarkers", "item_cuedata", "item_icons"}) {
    TRef<ISQLPreparedStatement> d = r.Prepare(std::string("DELETE FROM ") + table + " WHERE item=:item");
    d->SetIntByName("item", iID);
    d->ExecuteUpdatePrepared();
  }
  SaveDBItemDetails(r, iID, iItem);
}

TRef<IPersistentStorage> PutItem(TDBRequest& r) {
  const int32_t id = r.GroupInt(1);
  TRef<IPlaylistItem> item = DBItemFromDocument(r, r.UploadObject());
  RunInTransaction(r, [&] { UpdateItemRow(r, id, r.Group(1), item); });
  return nullptr;
}

// From this many items on, a batch drops the search triggers for its
// transaction: dropping and making them again costs about as much as the
// triggers do for a few items.
constexpr size_t kItemsForSuspendedSearchTriggers = 20;

// An item of a batch, named by the "_id" of its document.
struct TItemRow {
  int32_t fID;
  std::string fIDText;
  TRef<IPlaylistItem> fItem;
};

// Rows as one JSON parameter, an array of arrays of texts and nulls, which
// a statement takes apart with json_array_elements: a server answers one
// request per table for a whole batch.  Numbers travel as the texts a bound
// parameter would be, so the server reads the same values.
class TJSONRows {
 public:
  void Add(std::initializer_list<const TDBValue*> iValues) {
    Begin();
    for (const TDBValue* value : iValues) Value(*value);
    End();
  }
  void Begin() {
    fText += fCount++ ? ",[" : "[";
    fFirst = true;
  }
  void Value(const TDBValue& iValue) {
    if (!fFirst) fText += ',';
    fFirst = false;
    Append(iValue);
  }
  void End() { fText += ']'; }
  size_t Count() const { return fCount; }
  std::string Text() const { return "[" + fText + "]"; }

 private:
  void Append(const TDBValue& iValue) {
    switch (iValue.fKind) {
      case TDBValue::kNull: fText += "null"; return;
      case TDBValue::kString:
      case TDBValue::kMemo: AppendString(iValue.fText); return;
      case TDBValue::kInt: AppendString(std::to_string(iValue.fInt)); return;
      case TDBValue::kFloat: AppendString(sql::FormatSQLFloat(iValue.fFloat)); return;
    }
  }
  // A bound text ends at its first NUL (libpq passes C strings): so does
  // this one.
  void AppendString(const std::string& iText) {
    fText += '"';
    for (char c : iText) {
      if (c == '\0') break;
      if (c == '"' || c == '\\') {
        fText += '\\';
        fText += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        static const char kHex[] = "0123456789abcdef";
        fText += "\\u00";
        fText += kHex[(c >> 4) & 15];
        fText += kHex[c & 15];
      } else {
        fText += c;
      }
    }
    fText += '"';
  }
  std::string fText;
  size_t fCount = 0;
  bool fFirst = true;
};

// The SQL of column n of a JSON row, as a value of type iType.
std::string JSONColumn(size_t n, TFieldType iType) {
  const std::string text = "v->>" + std::to_string(n);
  if (iType == ftFloat) return "CAST(" + text + " AS DOUBLE PRECISION)";
  if (iType == ftInteger) return "CAST(" + text + " AS INT)";
  return text;
}

// Runs iSQL, which reads its rows from ":rows", when there are rows.
void ExecuteWithRows(TDBRequest& r, const std::string& iSQL, const TJSONRows& iRows) {
  if (iRows.Count() == 0) return;
  TRef<ISQLPreparedStatement> s = r.Prepare(iSQL);
  s->SetMemoByName("rows", iRows.Text());
  s->ExecuteUpdatePrepared();
}

std::string InsertFromRows(const std::string& iTable, const std::string& iColumns, const std::string& iValues) {
  return "INSERT INTO " + iTable + " (" + iColumns + ") SELECT " + iValues +
         " FROM json_array_elements(CAST(:rows AS json)) AS v";
}

// Stores a batch on PostgreSQL with one statement per table: an update of
// all `items` rows, one delete and one insert per table of details.  What it
// stores is what UpdateItemRow stores for each row in turn, and it fails
// where that would: at the first row that cannot be stored (no such item,
// a name outside the storages), after the rows before it.  An item named
// twice keeps what its last document says.  Inside the caller's transaction.
void UpdateItemRowsAtOnce(TDBRequest& r, const std::vector<TItemRow>& iRows) {
  std::vector<std::vector<TDBValue>> values;
  std::vector<TDBItemDetails> details;
  values.reserve(iRows.size());
  details.reserve(iRows.size());
  std::exception_ptr failure;
  for (const TItemRow& row : iRows) {
    try {
      values.push_back(DBItemColumnValues(row.fItem));
      details.push_back(DBItemDetails(r, row.fItem));
    } catch (...) {
      failure = std::current_exception();
      break;
    }
  }
  // The rows whose `items` row is written: those before the failure, and
  // the failing one when its details failed after its values.
  const size_t written = values.size();
  std::unordered_map<int32_t, size_t> lastOf;
  for (size_t i = 0; i < written; ++i) lastOf[iRows[i].fID] = i;
  std::vector<size_t> kept;
  for (size_t i = 0; i < written; ++i)
    if (lastOf[iRows[i].fID] == i) kept.push_back(i);

  if (!kept.empty()) {
    TJSONRows items;
    for (size_t i : kept) {
      items.Begin();
      items.Value(TDBValue::Int(iRows[i].fID));
      for (const TDBValue& value : values[i]) items.Value(value);
      items.End();
    }
    std::string sql = "UPDATE items AS i SET ";
    for (size_t c = 0; c < DBItemColumns.size(); ++c)
      sql += std::string(DBItemColumns[c].fName) + "=" + JSONColumn(c + 1, DBItemColumns[c].fType) + ", ";
    sql += "updated=:updated FROM json_array_elements(CAST(:rows AS json)) AS v WHERE i.idx=CAST(v->>0 AS INT)";
    TRef<ISQLPreparedStatement> update = r.Prepare(sql);
    update->SetMemoByName("rows", items.Text());
    update->SetTimestampByName("updated", Now());
    if (size_t(update->ExecuteUpdatePrepared()) != kept.size()) {
      // The first row without its item fails, as it fails alone.
      std::vector<int64_t> ids;
      for (size_t i : kept) ids.push_back(iRows[i].fID);
      TRef<ISQLPreparedStatement> s =
          r.Prepare("SELECT idx FROM items WHERE " + DBIDSetCondition(r, "idx", "ids"));
      s->SetStringByName("ids", DBIDSetText(r, ids));
      TRef<ISQLResultSet> found = s->ExecuteQueryPrepared();
      std::set<int64_t> there;
      while (found->Next()) there.insert(found->GetInt(1));
      for (size_t i = 0; i < written; ++i)
        if (!there.count(iRows[i].fID)) throw EInvalidItem("Invalid item ID: " + iRows[i].fIDText);
    }
  }
  if (failure) std::rethrow_exception(failure);
  if (kept.empty()) return;

  std::vector<int64_t> ids;
  for (size_t i : kept) ids.push_back(iRows[i].fID);
  const std::string idSet = DBIDSetText(r, ids);
  for (const char* table :
       {"item_containercontent", "item_attributes", "item_cuemarkers", "item_cuedata", "item_icons"}) {
    TRef<ISQLPreparedStatement> d =
        r.Prepare(std::string("DELETE FROM ") + table + " WHERE " + DBIDSetCondition(r, "item", "ids"));
    d->SetStringByName("ids", idSet);
    d->ExecuteUpdatePrepared();
  }
  TJSONRows icons, attributes, markers, cueData, entries;
  for (size_t i : kept) {
    const TDBValue id = TDBValue::Int(iRows[i].fID);
    const TDBItemDetails& d = details[i];
    if (d.fHasIcon) {
      const TDBValue name = TDBValue::String(d.fIconFilename);
      icons.Add({&id, &name, &d.fIconData});
    }
    for (const auto& [name, value] : d.fAttributes) {
      const TDBValue n = TDBValue::String(name), v = TDBValue::String(value);
      attributes.Add({&id, &n, &v});
    }
    for (const auto& [type, value] : d.fCueMarkers) {
      const TDBValue t = TDBValue::String(type), v = TDBValue::Float(value);
      markers.Add({&id, &t, &v});
    }
    for (const auto& [cls, xml] : d.fCueData) {
      const TDBValue c = TDBValue::String(cls), x = TDBValue::Memo(xml);
      cueData.Add({&id, &c, &x});
    }
    for (const TDBItemDetails::TEntry& entry : d.fEntries) {
      const TDBValue pos = TDBValue::Int(entry.fPos);
      entries.Add({&id, &pos, &entry.fSubItem, &entry.fXML});
    }
  }
  const std::string item = JSONColumn(0, ftInteger);
  ExecuteWithRows(r, InsertFromRows("item_icons", "item, filename, data", item + ", v->>1, v->>2"), icons);
  ExecuteWithRows(r, InsertFromRows("item_attributes", "item, name, value", item + ", v->>1, v->>2"), attributes);
  ExecuteWithRows(r,
                  InsertFromRows("item_cuemarkers", "item, type, value",
                                 item + ", v->>1, " + JSONColumn(2, ftFloat)),
                  markers);
  ExecuteWithRows(r, InsertFromRows("item_cuedata", "item, class, xmldata", item + ", v->>1, v->>2"), cueData);
  ExecuteWithRows(r,
                  InsertFromRows("item_containercontent", "item, pos, subitem, xmldata",
                                 item + ", " + JSONColumn(1, ftInteger) + ", " + JSONColumn(2, ftInteger) + ", v->>3"),
                  entries);
}

// Many items at once, each document with its "_id": all are stored in one
// transaction, or none when one of them fails.  One commit instead of one
// per item is what makes a large library import fast.
TRef<IPersistentStorage> PutItems(TDBRequest& r) {
  TRef<IPersistentArray> documents = r.UploadArray();
  std::vector<TItemRow> rows;
  rows.reserve(size_t(documents->GetCount()));
  for (int32_t i = 0; i < documents->GetCount(); ++i) {
    TRef<IPersistentStorage> node = documents->GetItem(i);
    if (!node || node->GetType() != ptObject) throw EInvalidRequest("Invalid document: " + r.URL());
    TRef<IPersistentObject> document = node->AsObject();
    std::string idText = DocString(document, "_id");
    const int32_t id = idText.empty() ? 0 : DocStrToInt(idText);
    if (id <= 0) throw EInvalidItem("Invalid item ID: " + idText);
    rows.push_back(TItemRow{id, std::move(idText), DBItemFromDocument(r, document)});
  }
  if (r.Dialect() == TSQLDialect::PostgreSQL) {
    // A server answers each statement with a round trip: the batch goes in
    // a few statements instead of some eight per item.
    RunInTransaction(r, [&] { UpdateItemRowsAtOnce(r, rows); });
    return nullptr;
  }
  const auto store = [&] {
    for (const TItemRow& row : rows) UpdateItemRow(r, row.fID, row.fIDText, row.fItem);
  };
  if (r.Dialect() != TSQLDialect::SQLite || rows.size() < kItemsForSuspendedSearchTriggers) {
    RunInTransaction(r, store);
    return nullptr;
  }
  // A library import stores thousands of items: their search rows are
  // written once for the batch instead of by the triggers.
  TDBTempIDTable table(r);
  const std::string inTable = " IN (SELECT idx FROM " + table.Name() + ")";
  RunInTransaction(r, [&] {
    TRef<ISQLPreparedStatement> add = r.Prepare("INSERT INTO " + table.Name() + " VALUES (:item)");
    for (const TItemRow& row : rows) {
      add->SetIntByName("item", row.fID);
      add->ExecuteUpdatePrepared();
    }
    StoreWithSQLiteSearchTriggersSuspended(
        r.Connection(), [&](const std::string& iColumn) { return iColumn + inTable; },
        [](ISQLPreparedStatement&) {}, store);
  });
  return nullptr;
}

TRef<IPersistentStorage> PostItem(TDBRequest& r) {
  TRef<IPlaylistItem> item = DBItemFromDocument(r, r.UploadObject());
  const int64_t id = RunInTransaction(r, [&] {
    TRef<ISQLPreparedStatement> s = r.PrepareInsert(
        "INSERT INTO items (title, duration, totalduration, comment, xmltype, xmldata, artist, type, created, "
        "updated, fadeduration, endtype, color, amplification, pitch, tempo, externalid, storage, filename ) VALUES "
        "(:title, :duration, :totalduration, :comment, :xmltype, :xmldata, :artist, :type, :created, :created, "
        ":fadeduration, :endtype, :color, :amplification, :pitch, :tempo, :externalid, :storage, :filename)");
    BindDBItemColumns(*s, item);
    s->SetTimestampByName("created", Now());
    const int64_t newID = r.ExecuteInsert(s);
    SaveDBItemDetails(r, newID, item);
    return newID;
  });
  return DBTextNode(DocID(id));
}

TRef<IPersistentStorage> DeleteItems(TDBRequest& r) {
  const std::vector<int32_t> ids = DBArrayIDs(r.UploadArray());
  TRef<IPersistentArray> result = DBNewArray();
  TDBTempIDTable table(r);
  const std::string inTable = " IN (SELECT idx FROM " + table.Name() + ")";
  RunInTransaction(r, [&] {
    TRef<ISQLPreparedStatement> add = r.Prepare("INSERT INTO " + table.Name() + " VALUES (:item)");
    for (int32_t id : ids) {
      add->SetIntByName("item", id);
      add->ExecuteUpdatePrepared();
    }
    TRef<ISQLResultSet> files =
        r.Prepare("SELECT storage, filename FROM items WHERE idx" + inTable)->ExecuteQueryPrepared();
    while (files->Next())
      result->AddString("storage:///" + std::to_string(files->GetInt(1)) + "/" + files->GetString(2));
    for (const char* statement :
         {"DELETE FROM playlist WHERE item", "DELETE FROM item_folders WHERE item",
          "DELETE FROM item_attributes WHERE item", "DELETE FROM item_cuemarkers WHERE item",
          "DELETE FROM item_cuedata WHERE item", "DELETE FROM item_restrictions WHERE item",
          "DELETE FROM item_containercontent WHERE item", "DELETE FROM item_containercontent WHERE subitem",
          "DELETE FROM item_icons WHERE item", "DELETE FROM playlistlog WHERE item", "DELETE FROM items WHERE idx"})
      r.Prepare(statement + inTable)->ExecuteUpdatePrepared();
  });
  return result;
}

TRef<IPersistentStorage> PutItemFolders(TDBRequest& r) {
  const int32_t item = r.GroupInt(1);
  const std::vector<int32_t> folders = DBArrayIDs(r.UploadArray());
  RunInTransaction(r, [&] {
    TRef<ISQLPreparedStatement> d = r.Prepare("DELETE FROM item_folders WHERE item=:item");
    d->SetIntByName("item", item);
    d->ExecuteUpdatePrepared();
    TRef<ISQLPreparedStatement> s = r.Prepare("INSERT INTO item_folders (item, folder) VALUES (:item, :folder)");
    for (int32_t folder : folders) {
      s->SetIntByName("item", item);
      s->SetIntByName("folder", folder);
      s->ExecuteUpdatePrepared();
    }
  });
  return nullptr;
}

TRef<IPersistentStorage> PutItemRestrictions(TDBRequest& r) {
  const int32_t item = r.GroupInt(1);
  TRef<IPersistentObject> doc;
  if (r.UploadDocument() && r.UploadDocument()->GetType() == ptObject) doc = r.UploadDocument()->AsObject();
  RunInTransaction(r, [&] {
    TRef<ISQLPreparedStatement> d = r.Prepare("DELETE FROM item_restrictions WHERE item=:item AND station=:station");
    d->SetIntByName("item", item);
    d->SetIntByName("station", r.Station());
    d->ExecuteUpdatePrepared();
    if (!doc) return;
    const std::string hours = DocString(doc, "Hours");
    const TDateTime notBefore = DocDateTime(doc, "NotBefore");
    const TDateTime notAfter = DocDateTime(doc, "NotAfter");
    if (hours.empty() && notBefore == 0 && notAfter == 0) return;
    TRef<ISQLPreparedStatement> s = r.Prepare(
        "INSERT INTO item_restrictions (item, station, hours, not_before, not_after) VALUES (:item, :station, "
        ":hours, :not_before, :not_after)");
    s->SetIntByName("item", item);
    s->SetIntByName("station", r.Station());
    if (hours.empty())
      s->SetNullByName("hours", ftString);
    else
      s->SetStringByName("hours", hours);
    for (auto [name, value] : {std::pair{"not_before", notBefore}, std::pair{"not_after", notAfter}}) {
      if (value == 0)
        s->SetNullByName(name, ftDateTime);
      else
        s->SetTimestampByName(name, value);
    }
    s->ExecuteUpdatePrepared();
  });
  return nullptr;
}

TRef<IPersistentStorage> PutItemsType(TDBRequest& r) {
  TRef<IPersistentObject> doc = r.UploadObject();
  const TPlaylistItemType type = TEnum<TPlaylistItemType>::FromKey(DocString(doc, "Type"), pitUnknown);
  TRef<IPersistentArray> items;
  std::vector<int32_t> ids;
  if (doc->FindArray("Items", items)) ids = DBArrayIDs(items);
  RunInTransaction(r, [&] {
    TRef<ISQLPreparedStatement> s = r.Prepare("UPDATE items SET type=:type WHERE idx=:item");
    for (int32_t id : ids) {
      if (type == pitUnknown)
        s->SetNullByName("type", ftWideString);
      else
        s->SetStringByName("type", TEnum<TPlaylistItemType>::ToKey(type));
      s->SetIntByName("item", id);
      s->ExecuteUpdatePrepared();
    }
  });
  return nullptr;
}

// The smallest item ID found for each of iCount keys, in their order (0
// where none has it).  iSetQuery answers rows (key's position from 1, item
// ID) for all keys at once, given as the JSON array iKeysJSON in ":keys";
// iOneQuery the IDs of the key iBindOne binds, smallest first.
std::vector<int64_t> FindItemIDs(TDBRequest& r, size_t iCount, bool iAtOnce, const std::string& iKeysJSON,
                                 const std::string& iSetQuery, const std::string& iOneQuery,
                                 const std::function<void(ISQLPreparedStatement&, size_t)>& iBindOne) {
  std::vector<int64_t> found(iCount, 0);
  if (iCount == 0) return found;
  if (iAtOnce) {
    TRef<ISQLPreparedStatement> s = r.Prepare(iSetQuery);
    s->SetStringByName("keys", iKeysJSON);
    TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
    while (rows->Next()) {
      const int64_t position = rows->GetInt(1);
      if (position >= 1 && size_t(position) <= found.size()) found[size_t(position - 1)] = rows->GetInt(2);
    }
    return found;
  }
  TRef<ISQLPreparedStatement> s = r.Prepare(iOneQuery);
  for (size_t k = 0; k < iCount; ++k) {
    iBindOne(*s, k);
    TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
    if (rows->First()) found[k] = rows->GetInt(1);
  }
  return found;
}

// The items of many keys in one request, for a library import: upload
// {"IDs": [id, ...], "Files": [[storage, name], ...], "ExternalIDs": [...]}
// (each may be missing), answer the same members with the item document of
// each key or null, as "GET /items/<id>", "GET /reverselookup" and "GET
// /items/<id>?externalid=1" answer them one by one.  An ID that is no
// number fails the request as it fails "GET /items/<id>".
TRef<IPersistentStorage> LookupItems(TDBRequest& r) {
  TRef<IPersistentObject> doc = r.UploadObject();
  const auto texts = [&](const char* iName) {
    std::vector<std::string> result;
    TRef<IPersistentArray> array;
    if (!doc->FindArray(iName, array)) return result;
    for (int32_t i = 0; i < array->GetCount(); ++i) {
      TRef<IPersistentStorage> node = array->GetItem(i);
      if (!node || node->GetType() != ptString) throw EInvalidRequest("Invalid document: " + r.URL());
      result.push_back(node->AsString()->GetValue());
    }
    return result;
  };
  std::vector<int64_t> ids;
  for (const std::string& id : texts("IDs")) ids.push_back(DocStrToInt(id));
  // A file's key is its storage and its name inside it.
  std::vector<std::pair<int32_t, std::string>> files;
  {
    TRef<IPersistentArray> array;
    if (doc->FindArray("Files", array))
      for (int32_t i = 0; i < array->GetCount(); ++i) {
        TRef<IPersistentStorage> node = array->GetItem(i);
        TRef<IPersistentArray> pair = node && node->GetType() == ptArray ? node->AsArray() : nullptr;
        if (!pair || pair->GetCount() != 2 || pair->GetItem(0)->GetType() != ptString ||
            pair->GetItem(1)->GetType() != ptString)
          throw EInvalidRequest("Invalid document: " + r.URL());
        files.emplace_back(DocStrToInt(pair->GetItem(0)->AsString()->GetValue()),
                           pair->GetItem(1)->AsString()->GetValue());
      }
  }
  const std::vector<std::string> externalIDs = texts("ExternalIDs");
  const bool atOnce = DBReadsItemSets(r);
  const bool sqlite = r.Dialect() == TSQLDialect::SQLite;

  // Files as "GET /reverselookup" finds them: the whole name without
  // regard to case.  SQLite's index cannot answer that, so a set query
  // would read the storage's items once per name anyway: one by one there.
  TRef<IPersistentArray> fileKeys = DBNewArray();
  for (const auto& [storage, name] : files) {
    TRef<IPersistentArray> pair = DBNewArray();
    pair->AddNumber(storage);
    pair->AddString(name);
    fileKeys->Add(pair);
  }
  const std::string caseBlind = sqlite ? "filename=:filename COLLATE NOCASE" : "LOWER(filename)=LOWER(:filename)";
  const std::vector<int64_t> fileIDs = FindItemIDs(
      r, files.size(), atOnce && !sqlite, fileKeys->AsJSon(false, false),
      "SELECT k.pos, MIN(i.idx) FROM json_array_elements(CAST(:keys AS json)) WITH ORDINALITY AS k(v, pos) "
      "JOIN items i ON i.storage = CAST(k.v->>0 AS INT) AND LOWER(i.filename) = LOWER(k.v->>1) GROUP BY k.pos",
      "SELECT idx FROM items WHERE storage=:storage AND " + caseBlind + " ORDER BY idx",
      [&files](ISQLPreparedStatement& s, size_t iKey) {
        s.SetIntByName("storage", files[iKey].first);
        s.SetStringByName("filename", files[iKey].second);
      });
  TRef<IPersistentArray> externalKeys = DBNewArray();
  for (const std::string& key : externalIDs) externalKeys->AddString(key);
  const std::vector<int64_t> externalFound = FindItemIDs(
      r, externalIDs.size(), atOnce, externalKeys->AsJSon(false, false),
      sqlite ? "SELECT k.key + 1, MIN(i.idx) FROM json_each(:keys) AS k JOIN items i ON i.externalid = k.value "
               "GROUP BY k.key"
             : "SELECT k.pos, MIN(i.idx) FROM json_array_elements_text(CAST(:keys AS json)) WITH ORDINALITY AS "
               "k(v, pos) JOIN items i ON i.externalid = k.v GROUP BY k.pos",
      "SELECT idx FROM items WHERE externalid=:id ORDER BY idx",
      [&externalIDs](ISQLPreparedStatement& s, size_t iKey) { s.SetStringByName("id", externalIDs[iKey]); });

  std::vector<int64_t> wanted = ids;
  wanted.insert(wanted.end(), fileIDs.begin(), fileIDs.end());
  wanted.insert(wanted.end(), externalFound.begin(), externalFound.end());
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  wanted.erase(std::remove_if(wanted.begin(), wanted.end(), [](int64_t iID) { return iID <= 0; }), wanted.end());
  const std::unordered_map<int64_t, TRef<IPlaylistItem>> items = ReadDBItems(r, wanted);

  TRef<IPersistentObject> result = DBNewObject();
  const auto answer = [&](const char* iName, const std::vector<int64_t>& iFound) {
    TRef<IPersistentArray> array = result->CreateArray(iName);
    for (int64_t id : iFound) {
      auto it = items.find(id);
      if (it == items.end())
        array->Add(TRef<IPersistentStorage>(new TPersistentNull()));
      else
        array->Add(it->second->Save(0));
    }
  };
  answer("IDs", ids);
  answer("Files", fileIDs);
  answer("ExternalIDs", externalFound);
  return result;
}

}  // namespace dbitemroutes

void AddItemRoutes(TDBRouteTable& ioTable) {
  using namespace dbitemroutes;
  ioTable.Add("GET", "^/items/(\\S+)/attributes$", ulReadOnly, TDBUpload::None, &GetItemAttributes);
  ioTable.Add("GET", "^/items/(\\S+)/folders$", ulReadOnly, TDBUpload::None, &GetItemFolders);
  ioTable.Add("GET", "^/items/(\\S+)/restrictions$", ulReadOnly, TDBUpload::None, &GetItemRestrictions);
  ioTable.Add("GET", "^/items/(\\S+)?$", ulReadOnly, TDBUpload::None, &GetItem);
  ioTable.Add("GET", "^/batch/items/$", ulReadOnly, TDBUpload::None, &GetItemsByID);
  ioTable.Add("PUT", "^/items/(\\d+)$", ulManager, TDBUpload::Object, &PutItem);
  ioTable.Add("POST", "^/items/$", ulManager, TDBUpload::Object, &PostItem);
  ioTable.Add("DELETE", "^/items/", ulManager, TDBUpload::Array, &DeleteItems);
  ioTable.Add("PUT", "^/items/(\\S+)/folders$", ulFolderManager, TDBUpload::Array, &PutItemFolders);
  ioTable.Add("PUT", "^/items/(\\S+)/restrictions$", ulManager, TDBUpload::None, &PutItemRestrictions);
  ioTable.Add("PUT", "^/batch/items/type$", ulManager, TDBUpload::Object, &PutItemsType);
  ioTable.Add("PUT", "^/batch/items/$", ulManager, TDBUpload::Array, &PutItems);
  ioTable.Add("POST", "^/batch/items/lookup$", ulReadOnly, TDBUpload::Object, &LookupItems);
}

}  // namespace tessaron
