// Routes of the SQL back end: lists of items (by folder, artist, attribute,
// storage or type), the text and duration search, and the reverse lookup of
// an item by its storage file.  A list collects its item IDs in a temporary
// table first; one builder turns the IDs into the list document with two
// queries whatever its length.
#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_map>
#include <vector>

#include "db/DBDocuments.h"
#include "db/DBTypes.h"
#include "db/SQLDBBackend.h"
#include "db/SQLDBItemRows.h"
#include "db/SQLDBRouteHelpers.h"
#include "db/SQLDBRoutes.h"
#include "framework/Enum.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TimeHelpers.h"
#include "interfaces/Clock.h"
#include "interfaces/InstanceData.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/Strings.h"

namespace tessaron {

namespace dbitemlistroutes {

// The substring index of artists and titles on SQLite: an FTS5 table with
// the trigram tokenizer whose rowid is the item's ID (made and kept in step
// by the schema's index script).  It narrows the rows; the LIKE of the
// items table itself then decides, so the result is exactly LIKE's.
constexpr const char* kSQLiteSearchIndex = "items_search";

// A filter ID that is no number matches no item.
int64_t FilterID(const std::string& iText) {
  try {
    return DocStrToInt(iText);
  } catch (const EConvertError&) {
    return 0;
  }
}

void InsertIDs(const TDBRequest& r, const std::string& iTable, const std::string& iSelect,
               const std::function<void(ISQLPreparedStatement&)>& iBind = {}) {
  TRef<ISQLPreparedStatement> s = r.Prepare("INSERT INTO " + iTable + " " + iSelect);
  if (iBind) iBind(*s);
  s->ExecuteUpdatePrepared();
}

// The IDs of one substring match of a text column of items.
void SearchColumn(const TDBRequest& r, const std::string& iTable, const std::string& iColumn,
                  const std::string& iTerm) {
  const auto bind = [&](ISQLPreparedStatement& s) { s.SetStringByName("term", iTerm); };
  if (r.Dialect() == TSQLDialect::SQLite && (iColumn == "artist" || iColumn == "title")) {
    InsertIDs(r, iTable,
              "SELECT idx FROM items WHERE idx IN (SELECT rowid FROM " + std::string(kSQLiteSearchIndex) + " WHERE " +
                  iColumn + " LIKE :term) AND " + iColumn + " LIKE :term",
              bind);
    return;
  }
  InsertIDs(r, iTable, "SELECT idx FROM items WHERE " + iColumn + " {IIF (PG, ILIKE, LIKE)} :term", bind);
}

// The substring index's query for the trigrams of a text: each trigram
// quoted (a quote inside doubled), all of them required.  Empty when the
// text has fewer than three characters or holds a LIKE wildcard, which the
// trigrams cannot express.
std::string TrigramQuery(const std::string& iText) {
  if (iText.find_first_of("%_") != std::string::npos) return {};
  std::vector<std::string> characters;
  for (unsigned char c : iText) {
    if ((c & 0xC0) != 0x80 || characters.empty())
      characters.emplace_back(1, char(c));
    else
      characters.back() += char(c);
  }
  std::string query;
  for (size_t i = 0; i + 2 < characters.size(); ++i) {
    std::string trigram = characters[i] + characters[i + 1] + characters[i + 2];
    for (size_t q = trigram.find('"'); q != std::string::npos; q = trigram.find('"', q + 2)) trigram.insert(q, 1, '"');
    query += (query.empty() ? "\"" : " \"") + trigram + "\"";
  }
  return query;
}

void SearchText(const TDBRequest& r, const std::string& iTable, TDatabaseSearchFields iFields, const std::string& iRaw,
                const std::string& iTerm) {
  const bool artist = iFields.Contains(dbsfArtist);
  const bool title = iFields.Contains(dbsfTitle);
  const std::string trigrams = r.Dialect() == TSQLDialect::SQLite ? TrigramQuery(iRaw) : std::string();
  if ((artist || title) && !trigrams.empty()) {
    // One pass over the index for both columns: the rows holding every
    // trigram of the term somewhere, of which LIKE keeps the real matches.
    const std::string like = artist && title ? "(artist LIKE :term OR title LIKE :term)"
                                             : std::string(artist ? "artist" : "title") + " LIKE :term";
    InsertIDs(r, iTable,
              "SELECT idx FROM items WHERE idx IN (SELECT rowid FROM " + std::string(kSQLiteSearchIndex) + " WHERE " +
                  kSQLiteSearchIndex + " MATCH :trigrams) AND " + like,
              [&](ISQLPreparedStatement& s) {
                s.SetStringByName("trigrams", trigrams);
                s.SetStringByName("term", iTerm);
              });
  } else {
    // Artist and title have their index each; the other fields are read
    // from the table in one pass.
    if (artist) SearchColumn(r, iTable, "artist", iTerm);
    if (title) SearchColumn(r, iTable, "title", iTerm);
  }
  std::string conditions;
  const auto add = [&](TDatabaseSearchField iField, const char* iCondition) {
    if (!iFields.Contains(iField)) return;
    if (!conditions.empty()) conditions += " OR ";
    conditions += iCondition;
    conditions += "{IIF (PG, ILIKE, LIKE)} :term";
  };
  add(dbsfComment, "comment ");
  add(dbsfID, "CAST(idx as VARCHAR) ");
  add(dbsfExternalID, "externalid ");
  if (!conditions.empty())
    InsertIDs(r, iTable, "SELECT idx FROM items WHERE " + conditions,
              [&](ISQLPreparedStatement& s) { s.SetStringByName("term", iTerm); });
}

void SearchDuration(const TDBRequest& r, const std::string& iTable, const std::string& iRawTerm) {
  TTessaronRegExpr re("^((>|<)?=?)?\\s*(\\d.*)");
  if (!re.Exec(iRawTerm)) return;
  double duration;
  try {
    duration = ParseDuration(re.Match(3));
  } catch (const Exception&) {
    return;
  }
  if (!(duration > 0)) return;
  const std::string op = re.Match(1);
  if (op.empty() || op == "=") {
    InsertIDs(r, iTable, "SELECT idx FROM items WHERE duration >= :dur1 AND duration < :dur2",
              [&](ISQLPreparedStatement& s) {
                s.SetFloatByName("dur1", duration);
                s.SetFloatByName("dur2", duration + 1);
              });
  } else {
    InsertIDs(r, iTable, "SELECT idx FROM items WHERE duration " + op + " :dur",
              [&](ISQLPreparedStatement& s) { s.SetFloatByName("dur", duration); });
  }
}

void SearchAttributes(const TDBRequest& r, const std::string& iTable, TDatabaseSearchFields iFields,
                      const std::string& iTerm) {
  const std::string select = "SELECT DISTINCT item FROM item_attributes WHERE value {IIF (PG, ILIKE, LIKE)} :value";
  if (iFields.Contains(dbsfAllAttributes)) {
    InsertIDs(r, iTable, select, [&](ISQLPreparedStatement& s) { s.SetStringByName("value", iTerm); });
    return;
  }
  if (!iFields.Contains(dbsfStandardAttributes) || !r.Instance()) return;
  TRef<IStandardAttributeList> standard = r.Instance()->GetStandardAttributes();
  TRef<IStrings> names = standard ? standard->GetNames() : TRef<IStrings>();
  if (!names || names->GetCount() == 0) return;
  std::string conditions;
  for (int32_t i = 0; i < names->GetCount(); ++i) {
    if (i > 0) conditions += " OR ";
    conditions += "name=:name" + std::to_string(i);
  }
  InsertIDs(r, iTable, select + " AND (" + conditions + ")", [&](ISQLPreparedStatement& s) {
    s.SetStringByName("value", iTerm);
    for (int32_t i = 0; i < names->GetCount(); ++i) s.SetStringByName("name" + std::to_string(i), names->GetItem(i));
  });
}

TRef<IPersistentStorage> Search(TDBRequest& r) {
  const std::string raw = r.Param("term");
  const TDatabaseSearchFields fields =
      DatabaseSearchFieldsFromString(r.Param("fields"), TEnumSet<TDatabaseSearchFields>::AllValues());
  const std::string term = "%" + raw + "%";
  // One transaction for the whole search: the temporary table's making and
  // removal are committed once, and a server does not wait for its disk for
  // them (the table is gone with the search: a crash loses nothing).
  return RunInTransaction(r, [&] {
    if (r.Dialect() == TSQLDialect::PostgreSQL) r.Prepare("SET LOCAL synchronous_commit TO OFF")->ExecuteUpdatePrepared();
    TDBTempIDTable table(r);
    SearchText(r, table.Name(), fields, raw, term);
    if (fields.Contains(dbsfDuration)) SearchDuration(r, table.Name(), raw);
    SearchAttributes(r, table.Name(), fields, term);
    if (DBItemPageRequested(r)) return BuildDBItemPage(r, table.Name(), r.Group(2));
    return BuildDBItemList(r, table.Name(), r.Group(2));
  });
}

// The whole stored name, compared without regard to case; "_" and "%" in
// it are ordinary characters.
TRef<IPersistentStorage> ReverseLookup(TDBRequest& r) {
  std::string condition;
  switch (r.Dialect()) {
    case TSQLDialect::SQLite:
      condition = "filename=:filename COLLATE NOCASE";
      break;
    case TSQLDialect::PostgreSQL:
      condition = "LOWER(filename)=LOWER(:filename)";
      break;
    case TSQLDialect::MSSQL:
      condition = "LOWER(filename)=LOWER(:filename)";
      break;
  }
  TRef<ISQLPreparedStatement> s =
      r.Prepare("SELECT idx FROM items WHERE storage=:storage AND " + condition + " ORDER BY idx");
  s->SetIntByName("storage", DocStrToInt(r.Param("storage")));
  s->SetStringByName("filename", r.Param("filename"));
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  if (!rows->First()) return nullptr;
  return ReadDBItem(r, DocID(rows->GetInt(1)), false)->Save(0);
}

}  // namespace dbitemlistroutes

TRef<IPersistentStorage> BuildDBItemList(const TDBRequest& iRequest, const std::string& iTable,
                                         const std::string& iFilterID) {
  if (!iFilterID.empty()) {
    TRef<ISQLPreparedStatement> d = iRequest.Prepare("DELETE FROM " + iTable + " WHERE idx <> :filterid");
    d->SetIntByName("filterid", dbitemlistroutes::FilterID(iFilterID));
    d->ExecuteUpdatePrepared();
  }
  // PostgreSQL keeps no statistics of a temporary table on its own: taken
  // for thousands of rows, a first page of 100 read the whole attribute
  // table (55 ms on 300,000 rows) where the index reads 100 items' rows.
  if (iRequest.Dialect() == TSQLDialect::PostgreSQL) iRequest.Prepare("ANALYZE " + iTable)->ExecuteUpdatePrepared();
  const std::string inTable = " in (SELECT idx FROM " + iTable + ") ";
  TRef<ISQLPreparedStatement> s = iRequest.Prepare(
      "SELECT i.idx, i.externalid, i.title, i.artist, i.type, i.duration, i.color, i.storage, i.filename, "
      "i.xmltype, (SELECT MAX(slot) FROM playlist WHERE station=:station AND item=i.idx AND slot <= :now) "
      "{IF SQLite}AS \"last_use::DATETIME\"{FI}, (SELECT MIN(slot) FROM playlist WHERE station=:station AND "
      "item=i.idx AND slot >= :now) {IF SQLITE}AS \"next_use::DATETIME\"{FI} FROM items i WHERE i.idx" +
      inTable + "ORDER BY i.artist, i.title");
  s->SetIntByName("station", iRequest.Station());
  s->SetTimestampByName("now", Now());
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  TRef<IPersistentArray> result = DBNewArray();
  std::unordered_map<std::string, TRef<IPersistentObject>> attributes;
  while (rows->Next()) {
    TRef<IPersistentObject> o = result->AddObject();
    const std::string id = DocID(rows->GetInt(1));
    o->SetString("_id", id);
    o->SetString("ExternalID", rows->GetString(2));
    o->SetString("Title", rows->GetString(3));
    o->SetString("Artist", rows->GetString(4));
    o->SetString("Type", rows->GetString(5));
    o->SetNumber("Duration", rows->GetFloat(6));
    o->SetString("Color", rows->GetString(7));
    o->SetString("Storage", rows->IsNull(8) ? std::string() : DocID(rows->GetInt(8)));
    o->SetString("Filename", rows->GetString(9));
    o->SetString("Class", rows->GetString(10));
    o->SetString("LastUse", DBDateTimeText(*rows, 11));
    o->SetString("NextUse", DBDateTimeText(*rows, 12));
    attributes.emplace(id, o->CreateObject("Attributes"));
  }
  // On PostgreSQL the attributes are looked up item by item through the
  // (item, name) index: right after a library is imported the server has no
  // statistics of the attribute table yet and otherwise reads all of it
  // (70 ms on 300,000 rows) for a page of 100 items.
  const std::string attributeQuery =
      iRequest.Dialect() == TSQLDialect::PostgreSQL
          ? "SELECT t.idx, a.name, a.value FROM (SELECT DISTINCT idx FROM " + iTable +
                ") t CROSS JOIN LATERAL (SELECT name, value FROM item_attributes WHERE item = t.idx) a "
                "ORDER BY t.idx, a.name"
          : "SELECT item, name, value FROM item_attributes WHERE item" + inTable + "ORDER BY item, name";
  TRef<ISQLResultSet> attributeRows = iRequest.Prepare(attributeQuery)->ExecuteQueryPrepared();
  int64_t lastItem = -1;
  IPersistentObject* target = nullptr;
  while (attributeRows->Next()) {
    const int64_t item = attributeRows->GetInt(1);
    if (item != lastItem) {
      lastItem = item;
      auto it = attributes.find(DocID(item));
      target = it == attributes.end() ? nullptr : it->second.get();
    }
    if (target) target->SetString(attributeRows->GetString(2), attributeRows->GetString(3));
  }
  return result;
}

namespace dbitemlistroutes {

// A text column in the list's order: without regard to case.
std::string SortText(TSQLDialect iDialect, const std::string& iColumn) {
  switch (iDialect) {
    case TSQLDialect::SQLite:
      return iColumn + " COLLATE NOCASE";
    case TSQLDialect::PostgreSQL:
      return "LOWER(" + iColumn + ")";
    case TSQLDialect::MSSQL:
      break;
  }
  return iColumn;
}

// The ORDER BY expression of a page's sort key (see BuildDBItemPage); the
// item types sort by their order, not by their keys' spelling.
std::string SortExpression(const TDBRequest& r, const std::string& iSort) {
  if (iSort == "ID") return "i.idx";
  if (iSort == "ExternalID") return SortText(r.Dialect(), "i.externalid");
  if (iSort == "Artist") return SortText(r.Dialect(), "i.artist");
  if (iSort == "Duration") return "i.duration";
  if (iSort == "Filename") return SortText(r.Dialect(), "i.filename");
  if (iSort == "LastUse") return "(SELECT MAX(slot) FROM playlist WHERE station=:station AND item=i.idx AND slot <= :now)";
  if (iSort == "NextUse") return "(SELECT MIN(slot) FROM playlist WHERE station=:station AND item=i.idx AND slot >= :now)";
  if (iSort == "Type") {
    // Keys are fixed words of the program, never user text.
    std::string cases = "CASE i.type";
    for (int t = 1;; ++t) {
      const std::string key = TEnum<TPlaylistItemType>::ToKey(TPlaylistItemType(t));
      if (key.empty()) break;
      cases += " WHEN '" + key + "' THEN " + std::to_string(t);
    }
    return cases + " ELSE 0 END";
  }
  if (iSort.rfind("Attribute:", 0) == 0)
    return SortText(r.Dialect(), "(SELECT MIN(value) FROM item_attributes WHERE item=i.idx AND name=:sortattribute)");
  return SortText(r.Dialect(), "i.title");
}

int64_t PageNumber(const std::string& iText, int64_t iDefault, int64_t iMax) {
  int64_t value;
  try {
    value = iText.empty() ? iDefault : DocStrToInt(iText);
  } catch (const EConvertError&) {
    throw EMessage("Invalid page parameter: " + iText);
  }
  return std::clamp<int64_t>(value, 0, iMax);
}

}  // namespace dbitemlistroutes

bool DBItemPageRequested(const TDBRequest& iRequest) { return !iRequest.Param("limit").empty(); }

TRef<IPersistentStorage> BuildDBItemPage(const TDBRequest& iRequest, const std::string& iTable,
                                         const std::string& iFilterID) {
  using namespace dbitemlistroutes;
  const TDBRequest& r = iRequest;
  if (!iFilterID.empty() && !iTable.empty()) {
    TRef<ISQLPreparedStatement> d = r.Prepare("DELETE FROM " + iTable + " WHERE idx <> :filterid");
    d->SetIntByName("filterid", FilterID(iFilterID));
    d->ExecuteUpdatePrepared();
  }
  const int64_t limit = PageNumber(r.Param("limit"), 100, kDBItemPageMax);
  const int64_t offset = PageNumber(r.Param("offset"), 0, std::numeric_limits<int32_t>::max());
  const std::string sort = r.Param("sort");
  const bool descending = r.Param("descending") == "1";
  // Whole library (no table): every item, or the one of the filter ID.
  std::string where;
  if (!iTable.empty())
    where = " WHERE i.idx IN (SELECT idx FROM " + iTable + ")";
  else if (!iFilterID.empty())
    where = " WHERE i.idx = :filterid";
  const auto bindWhere = [&](ISQLPreparedStatement& s) {
    if (iTable.empty() && !iFilterID.empty()) s.SetIntByName("filterid", FilterID(iFilterID));
  };
  TRef<ISQLPreparedStatement> c = r.Prepare("SELECT COUNT(*) FROM items i" + where);
  bindWhere(*c);
  TRef<ISQLResultSet> countRow = c->ExecuteQueryPrepared();
  const int64_t count = countRow->Next() ? countRow->GetInt(1) : 0;

  // The list's IDs in the asked order (the ID breaks ties, so pages never
  // overlap or leave a row out): the page's, or with "allids" every one.
  const bool allIDs = r.Param("allids") == "1";
  const std::string direction = descending ? " DESC" : "";
  std::string order = " ORDER BY " + SortExpression(r, sort) + direction + ", i.idx" + direction;
  std::string paging;
  if (!allIDs)
    paging = r.Dialect() == TSQLDialect::MSSQL ? " OFFSET :offset ROWS FETCH NEXT :limit ROWS ONLY"
                                               : " LIMIT :limit OFFSET :offset";
  TRef<ISQLPreparedStatement> p = r.Prepare("SELECT i.idx FROM items i" + where + order + paging);
  bindWhere(*p);
  if (!allIDs) {
    p->SetIntByName("limit", limit);
    p->SetIntByName("offset", offset);
  }
  if (sort == "LastUse" || sort == "NextUse") {
    p->SetIntByName("station", r.Station());
    p->SetTimestampByName("now", Now());
  }
  if (sort.rfind("Attribute:", 0) == 0) p->SetStringByName("sortattribute", sort.substr(10));
  std::vector<int64_t> ids;
  std::string idText;
  for (TRef<ISQLResultSet> rows = p->ExecuteQueryPrepared(); rows->Next();) {
    const int64_t id = rows->GetInt(1);
    if (allIDs) {
      if (!idText.empty()) idText += ',';
      idText += std::to_string(id);
    }
    ids.push_back(id);
  }
  if (allIDs) {
    // The page itself out of the whole list.
    const size_t first = size_t(std::min<int64_t>(offset, int64_t(ids.size())));
    const size_t last = size_t(std::min<int64_t>(offset + limit, int64_t(ids.size())));
    ids = std::vector<int64_t>(ids.begin() + long(first), ids.begin() + long(last));
  }

  TRef<IPersistentObject> result = DBNewObject();
  result->SetNumber("Count", double(count));
  result->SetNumber("Offset", double(offset));
  if (allIDs) result->SetString("IDs", idText);
  TRef<IPersistentArray> items = result->CreateArray("Items");
  BuildDBItemsOfIDs(r, ids, items);
  return result;
}

void BuildDBItemsOfIDs(const TDBRequest& r, const std::vector<int64_t>& ids, const TRef<IPersistentArray>& items) {
  if (ids.empty()) return;
  TDBTempIDTable pageTable(r);
  // One statement per page: the IDs as parameters of a multi-row insert.
  std::string insert = "INSERT INTO " + pageTable.Name() + " (idx) VALUES ";
  for (size_t i = 0; i < ids.size(); ++i) insert += (i ? ",(:p" : "(:p") + std::to_string(i) + ")";
  TRef<ISQLPreparedStatement> in = r.Prepare(insert);
  for (size_t i = 0; i < ids.size(); ++i) in->SetIntByName("p" + std::to_string(i), ids[i]);
  in->ExecuteUpdatePrepared();
  TRef<IPersistentArray> built = BuildDBItemList(r, pageTable.Name(), std::string())->AsArray();
  std::unordered_map<std::string, TRef<IPersistentStorage>> byID;
  for (int32_t i = 0; i < built->GetCount(); ++i) {
    TRef<IPersistentStorage> o = built->GetItem(i);
    byID.emplace(o->AsObject()->FindString("_id", ""), o);
  }
  for (int64_t id : ids) {
    auto it = byID.find(DocID(id));
    if (it != byID.end()) items->Add(it->second);
  }
}

TRef<IPersistentStorage> GetDBItemList(TDBRequest& r) {
  TDBTempIDTable tableScope(r);
  const std::string& table = tableScope.Name();
  const std::string filterID = r.Group(1);
  const std::string folder = r.Param("folder");
  const std::string artist = r.Param("artist");
  const std::string attribute = r.Param("attribute");
  const std::string value = r.Param("value");
  const std::string prefix = r.Param("prefix");
  const std::string storage = r.Param("storage");
  const std::string type = r.Param("type");
  const std::string idList = r.Param("ids");
  if (!idList.empty()) {
    // Rows of a list the caller holds the order of: those items, in that
    // order (deleted ones left out).
    std::vector<int64_t> ids;
    for (size_t start = 0; start <= idList.size();) {
      size_t end = idList.find(',', start);
      if (end == std::string::npos) end = idList.size();
      const std::string text = idList.substr(start, end - start);
      start = end + 1;
      int64_t id = dbitemlistroutes::FilterID(text);
      if (id <= 0) throw EMessage("Invalid item ID in the list: " + text);
      ids.push_back(id);
    }
    if (int64_t(ids.size()) > kDBItemPageMax) throw EMessage("Too many item IDs in one request");
    TRef<IPersistentArray> items = DBNewArray();
    BuildDBItemsOfIDs(r, ids, items);
    return items;
  }
  if (folder == "unsorted") {
    dbitemlistroutes::InsertIDs(r, table, "SELECT idx FROM items EXCEPT SELECT item FROM item_folders");
  } else if (!folder.empty()) {
    const int32_t id = DocStrToInt(folder);
    dbitemlistroutes::InsertIDs(r, table, "SELECT DISTINCT item FROM item_folders WHERE folder=:folder",
                                [&](ISQLPreparedStatement& s) { s.SetIntByName("folder", id); });
  } else if (!artist.empty()) {
    dbitemlistroutes::InsertIDs(r, table, "SELECT DISTINCT idx FROM items WHERE artist=:artist",
                                [&](ISQLPreparedStatement& s) { s.SetStringByName("artist", artist); });
  } else if (!attribute.empty() && !value.empty()) {
    dbitemlistroutes::InsertIDs(r, table, "SELECT DISTINCT item FROM item_attributes WHERE name=:name AND value=:value",
                                [&](ISQLPreparedStatement& s) {
                                  s.SetStringByName("name", attribute);
                                  s.SetStringByName("value", value);
                                });
  } else if (!attribute.empty() && !prefix.empty()) {
    dbitemlistroutes::InsertIDs(r, table,
                                "SELECT DISTINCT item FROM item_attributes WHERE name=:name AND value LIKE :value",
                                [&](ISQLPreparedStatement& s) {
                                  s.SetStringByName("name", attribute);
                                  s.SetStringByName("value", prefix + "%");
                                });
  } else if (!attribute.empty()) {
    dbitemlistroutes::InsertIDs(r, table, "SELECT DISTINCT item FROM item_attributes WHERE name=:name",
                                [&](ISQLPreparedStatement& s) { s.SetStringByName("name", attribute); });
  } else if (!storage.empty()) {
    const int32_t id = DocStrToInt(storage);
    dbitemlistroutes::InsertIDs(r, table, "SELECT DISTINCT idx FROM items WHERE storage=:storage",
                                [&](ISQLPreparedStatement& s) { s.SetIntByName("storage", id); });
  } else if (!type.empty()) {
    const TPlaylistItemType t = TEnum<TPlaylistItemType>::FromKey(type, pitUnknown);
    if (t == pitUnknown)
      dbitemlistroutes::InsertIDs(r, table, "SELECT DISTINCT idx FROM items WHERE type IS NULL");
    else
      dbitemlistroutes::InsertIDs(
          r, table, "SELECT DISTINCT idx FROM items WHERE type=:type",
          [&](ISQLPreparedStatement& s) { s.SetStringByName("type", TEnum<TPlaylistItemType>::ToKey(t)); });
  } else if (!filterID.empty()) {
    // A list over all items restricted to one reads only that item.
    dbitemlistroutes::InsertIDs(r, table, "SELECT idx FROM items WHERE idx=:filterid", [&](ISQLPreparedStatement& s) {
      s.SetIntByName("filterid", dbitemlistroutes::FilterID(filterID));
    });
    return BuildDBItemList(r, table, std::string());
  } else {
    // A page of the whole library reads the items table itself: the
    // temporary table would first copy every ID.
    if (DBItemPageRequested(r)) return BuildDBItemPage(r, std::string(), filterID);
    dbitemlistroutes::InsertIDs(r, table, "SELECT idx FROM items");
  }
  if (DBItemPageRequested(r)) return BuildDBItemPage(r, table, filterID);
  return BuildDBItemList(r, table, filterID);
}

void AddItemListRoutes(TDBRouteTable& ioTable) {
  ioTable.Add("GET", "^/search(/(\\d+))?", ulReadOnly, TDBUpload::None, &dbitemlistroutes::Search);
  ioTable.Add("GET", "^/reverselookup?", ulReadOnly, TDBUpload::None, &dbitemlistroutes::ReverseLookup);
}

}  // namespace tessaron
