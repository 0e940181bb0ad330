// Routes of the SQL back end: lists of items (by folder, artist, attribute,
// storage or type), the text and duration search, and the reverse lookup of
// an item by its storage file.  A list collects its item IDs in a temporary
// table first; one builder turns the IDs into the list document with two
// queries whatever its length.
#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <unordered_map>
#include <vector>

#include "db/DBDocuments.h"
#include "db/DBTypes.h"
#include "db/SQLDBBackend.h"
#include "db/SQLDBItemRows.h"
#include "db/SQLDBRouteHelpers.h"
#include "db/SQLDBRoutes.h"
#include "db/SQLDBSearch.h"
#include "framework/Enum.h"
#include "framework/TessaronRegExpr.h"
#include "framework/TimeHelpers.h"
#include "framework/sql/SQLiteText.h"
#include "interfaces/Clock.h"
#include "interfaces/InstanceData.h"
#include "interfaces/InstanceServices.h"
#include "interfaces/Strings.h"

namespace tessaron {

namespace dbitemlistroutes {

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

TRef<IPersistentStorage> BuildItemListOfIDs(const TDBRequest& iRequest, const std::string& iList);

TRef<IPersistentStorage> Search(TDBRequest& r) {
  const std::string raw = r.Param("term");
  const TDatabaseSearchFields fields =
      DatabaseSearchFieldsFromString(r.Param("fields"), TEnumSet<TDatabaseSearchFields>::AllValues());
  const std::string filterID = r.Group(2);
  return RunInReadTransaction(r, [&]() -> TRef<IPersistentStorage> {
    if (r.Dialect() == TSQLDialect::PostgreSQL) {
      // A temporary table's making and removal need not wait for the disk
      // (the table is gone with the search: a crash loses nothing).
      r.Prepare("SET LOCAL synchronous_commit TO OFF")->ExecuteUpdatePrepared();
      // The kept statements are planned for their values each time: a plan
      // made for a rare term walks the whole library for a common one.
      r.Prepare("SET LOCAL plan_cache_mode TO force_custom_plan")->ExecuteUpdatePrepared();
      // Compiling a search's plan costs far more than running it (a server
      // before version 11 has no compiler to turn off).
      r.Prepare("SELECT set_config('jit', 'off', true) FROM pg_settings WHERE name = 'jit'")->ExecuteQueryPrepared();
    }
    const TDBSearchQuery query(r, fields, raw);
    // The letter indices answer faster than any reading of the rows, but the
    // server's estimate knows no better than to read them when most items
    // match: their queries run with the reading of whole tables put off,
    // without parallel workers (whose start cost more than such a query on
    // a busy server) and with memory enough to count 100,000s of IDs
    // without spilling to disk; the settings are restored after.
    const auto byLetters = [&r, &query](const std::function<void()>& iRun) {
      if (!query.ShortTermIndexed()) return iRun();
      static const char* const kSettings[][2] = {
          {"enable_seqscan", "off"}, {"max_parallel_workers_per_gather", "0"}, {"work_mem", "64MB"}};
      std::string save, change, restore;
      for (const auto& [name, value] : kSettings) {
        save += std::string(save.empty() ? "" : ", ") + "current_setting('" + name + "')";
        change += std::string(", set_config('") + name + "', '" + value + "', true)";
        restore += std::string(restore.empty() ? "" : ", ") + "set_config('" + name + "', :" + name + ", true)";
      }
      // The values before are read before they change (left to right).
      TRef<ISQLResultSet> before = r.Prepare("SELECT " + save + change)->ExecuteQueryPrepared();
      std::vector<std::string> values;
      if (before->Next())
        for (int i = 0; i < int(std::size(kSettings)); ++i) values.push_back(before->GetString(i + 1));
      before = nullptr;
      iRun();
      TRef<ISQLPreparedStatement> back = r.Prepare("SELECT " + restore);
      for (size_t i = 0; i < values.size(); ++i) back->SetStringByName(kSettings[i][0], values[i]);
      if (values.size() == std::size(kSettings)) back->ExecuteQueryPrepared();
    };
    TDBItemSelection selection;
    // The matching IDs when the indices found them all, as one parameter,
    // and their list (decimal numbers separated by ",").
    std::string ids, foundList;
    bool foundAll = false;
    if (!query.CanMatch()) {
      selection.fWhere = "1 = 0";
    } else if (!filterID.empty()) {
      selection.fWhere = "i.idx = :filterid AND " + query.Match();
    } else {
      selection.fWhere = query.Match();
      // Without an index for the term the probe reads the tables in their
      // own order: a common term stops it at once, and a rare one costs one
      // read of each, where walking the order index to its end looks up
      // every row.
      std::string indexed = query.Indexed(" UNION ALL ");
      if (indexed.empty()) indexed = query.Scanned(" UNION ALL ");
      if (r.Dialect() != TSQLDialect::MSSQL) {
        // Few matches: the page sorts just those; many: it walks the
        // items in order (see SQLDBSearch.h).
        const std::string probe = indexed + " LIMIT " + std::to_string(kDBSearchProbe);
        TRef<ISQLPreparedStatement> s = r.Prepare(probe);
        query.Bind(*s, probe);
        std::set<int64_t> found;
        int64_t rows = 0;
        byLetters([&] {
          for (TRef<ISQLResultSet> row = s->ExecuteQueryPrepared(); row->Next(); ++rows) found.insert(row->GetInt(1));
        });
        if (rows >= kDBSearchProbe && !query.TextsCount().empty()) {
          // A common term: the lowered copies answer in one pass over a
          // narrow table, without lowering every text of the library anew
          // or joining the IDs of several indices.
          selection.fCount = [&r, &query] {
            const std::string& count = query.TextsCount();
            TRef<ISQLPreparedStatement> c = r.Prepare(count);
            query.Bind(*c, count);
            TRef<ISQLResultSet> row = c->ExecuteQueryPrepared();
            return row->Next() ? row->GetInt(1) : int64_t(0);
          };
        } else if (rows >= kDBSearchProbe && query.ShortTermIndexed()) {
          selection.fCount = [&r, &query, &byLetters] {
            const std::string count = "SELECT COUNT(*) FROM (" + query.Indexed(" UNION ") + ") u";
            TRef<ISQLPreparedStatement> c = r.Prepare(count);
            query.Bind(*c, count);
            int64_t total = 0;
            byLetters([&] {
              TRef<ISQLResultSet> row = c->ExecuteQueryPrepared();
              total = row->Next() ? row->GetInt(1) : 0;
            });
            return total;
          };
        }
        if (rows < kDBSearchProbe) {
          std::string list;
          for (int64_t id : found) list += (list.empty() ? "" : ",") + std::to_string(id);
          foundList = list;
          foundAll = true;
          if (r.Dialect() == TSQLDialect::SQLite) {
            selection.fWhere = "i.idx IN (SELECT value FROM json_each(:ids))";
            ids = "[" + list + "]";
          } else {
            selection.fWhere = "i.idx = ANY (CAST(string_to_array(:ids, ',') AS BIGINT[]))";
            ids = list;
          }
        }
      }
    }
    selection.fBind = [&query, &filterID, &ids](ISQLPreparedStatement& s, const std::string& iSQL) {
      query.Bind(s, iSQL);
      if (iSQL.find(":ids") != std::string::npos) s.SetStringByName("ids", ids);
      if (!filterID.empty() && iSQL.find(":filterid") != std::string::npos)
        s.SetIntByName("filterid", FilterID(filterID));
    };
    if (DBItemPageRequested(r)) return BuildDBItemPage(r, selection);
    // The whole list (a search browser's): the few IDs the indices found,
    // as they are; else through a temporary table.
    if (foundAll) return BuildItemListOfIDs(r, foundList);
    TDBTempIDTable table(r);
    const std::string fill = "INSERT INTO " + table.Name() + " SELECT i.idx FROM items i WHERE " + selection.fWhere;
    TRef<ISQLPreparedStatement> s = r.Prepare(fill);
    selection.fBind(*s, fill);
    s->ExecuteUpdatePrepared();
    return BuildDBItemList(r, table.Name(), std::string());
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

namespace dbitemlistroutes {

// The item list document over a set of IDs: iInSet is the text after
// "i.idx" and "item" that keeps only the set's IDs (" in (...) "), iIDs
// (PostgreSQL) the relation of its IDs as "t (idx)", and iBind binds what
// both name.
TRef<IPersistentStorage> BuildItemListOfSet(const TDBRequest& iRequest, const std::string& iInSet,
                                            const std::string& iIDs,
                                            const std::function<void(ISQLPreparedStatement&)>& iBind) {
  TRef<ISQLPreparedStatement> s = iRequest.Prepare(
      "SELECT i.idx, i.externalid, i.title, i.artist, i.type, i.duration, i.color, i.storage, i.filename, "
      "i.xmltype, (SELECT MAX(slot) FROM playlist WHERE station=:station AND item=i.idx AND slot <= :now) "
      "{IF SQLite}AS \"last_use::DATETIME\"{FI}, (SELECT MIN(slot) FROM playlist WHERE station=:station AND "
      "item=i.idx AND slot >= :now) {IF SQLITE}AS \"next_use::DATETIME\"{FI} FROM items i WHERE i.idx" +
      iInSet + "ORDER BY i.artist, i.title");
  s->SetIntByName("station", iRequest.Station());
  s->SetTimestampByName("now", Now());
  if (iBind) iBind(*s);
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
  if (attributes.empty()) return result;
  // On PostgreSQL the attributes are looked up item by item through the
  // (item, name) index: right after a library is imported the server has no
  // statistics of the attribute table yet and otherwise reads all of it
  // (70 ms on 300,000 rows) for a page of 100 items.
  const std::string attributeQuery =
      iRequest.Dialect() == TSQLDialect::PostgreSQL
          ? "SELECT t.idx, a.name, a.value FROM " + iIDs +
                " CROSS JOIN LATERAL (SELECT name, value FROM item_attributes WHERE item = t.idx) a "
                "ORDER BY t.idx, a.name"
          : "SELECT item, name, value FROM item_attributes WHERE item" + iInSet + "ORDER BY item, name";
  TRef<ISQLPreparedStatement> a = iRequest.Prepare(attributeQuery);
  if (iBind) iBind(*a);
  TRef<ISQLResultSet> attributeRows = a->ExecuteQueryPrepared();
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

// The item list document of the items whose IDs the text iList holds
// (decimal numbers separated by ","): the statements name no table of the
// request's own, so the connection keeps them compiled.
TRef<IPersistentStorage> BuildItemListOfIDs(const TDBRequest& iRequest, const std::string& iList) {
  if (iRequest.Dialect() == TSQLDialect::SQLite)
    return BuildItemListOfSet(iRequest, " IN (SELECT value FROM json_each(:ids)) ", std::string(),
                              [json = "[" + iList + "]"](ISQLPreparedStatement& s) { s.SetStringByName("ids", json); });
  return BuildItemListOfSet(iRequest, " = ANY (CAST(string_to_array(:ids, ',') AS BIGINT[])) ",
                            "unnest(CAST(string_to_array(:ids, ',') AS BIGINT[])) t (idx)",
                            [&iList](ISQLPreparedStatement& s) { s.SetStringByName("ids", iList); });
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
  return dbitemlistroutes::BuildItemListOfSet(iRequest, " in (SELECT idx FROM " + iTable + ") ",
                                              "(SELECT DISTINCT idx FROM " + iTable + ") t", nullptr);
}

namespace dbitemlistroutes {

// A text column in the list's order: without regard to case, and runs of
// digits by their value ("Track 2" before "Track 10"), by the collation
// both kinds of database know under one name (the order indices of title
// and artist are in it); a PostgreSQL server without ICU sorts by the
// lowered text.
std::string SortText(const TDBRequest& r, const std::string& iColumn) {
  switch (r.Dialect()) {
    case TSQLDialect::SQLite:
      // Titles and artists by their sort keys, which the order indices hold.
      if (r.Backend().SearchSupport().fSortKeys && (iColumn == "i.title" || iColumn == "i.artist"))
        return iColumn + "_key";
      return iColumn + " COLLATE \"" + sql::kNaturalCollation + "\"";
    case TSQLDialect::PostgreSQL:
      if (r.Backend().SearchSupport().fNaturalOrder) return iColumn + " COLLATE \"" + sql::kNaturalCollation + "\"";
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
  if (iSort == "ExternalID") return SortText(r, "i.externalid");
  if (iSort == "Artist") return SortText(r, "i.artist");
  if (iSort == "Duration") return "i.duration";
  if (iSort == "Filename") return SortText(r, "i.filename");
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
    return SortText(r, "(SELECT MIN(value) FROM item_attributes WHERE item=i.idx AND name=:sortattribute)");
  return SortText(r, "i.title");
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
  if (!iFilterID.empty() && !iTable.empty()) {
    TRef<ISQLPreparedStatement> d = iRequest.Prepare("DELETE FROM " + iTable + " WHERE idx <> :filterid");
    d->SetIntByName("filterid", FilterID(iFilterID));
    d->ExecuteUpdatePrepared();
  }
  // Whole library (no table): every item, or the one of the filter ID.
  TDBItemSelection selection;
  if (!iTable.empty())
    selection.fWhere = "i.idx IN (SELECT idx FROM " + iTable + ")";
  else if (!iFilterID.empty())
    selection.fWhere = "i.idx = :filterid";
  selection.fBind = [&](ISQLPreparedStatement& s, const std::string&) {
    if (iTable.empty() && !iFilterID.empty()) s.SetIntByName("filterid", FilterID(iFilterID));
  };
  return BuildDBItemPage(iRequest, selection);
}

TRef<IPersistentStorage> BuildDBItemPage(const TDBRequest& iRequest, const TDBItemSelection& iSelection) {
  using namespace dbitemlistroutes;
  const TDBRequest& r = iRequest;
  const int64_t limit = PageNumber(r.Param("limit"), 100, kDBItemPageMax);
  const int64_t offset = PageNumber(r.Param("offset"), 0, std::numeric_limits<int32_t>::max());
  const std::string sort = r.Param("sort");
  const bool descending = r.Param("descending") == "1";
  const std::string where = iSelection.fWhere.empty() ? std::string() : " WHERE " + iSelection.fWhere;
  const auto bind = [&](ISQLPreparedStatement& s, const std::string& iSQL) {
    if (iSelection.fBind) iSelection.fBind(s, iSQL);
  };
  TRef<IPersistentObject> result = DBNewObject();
  // The total is a query of its own, which a caller that shows the page
  // first leaves out ("count" = "0") and asks for apart ("limit" = "0").
  if (r.Param("count") != "0" && iSelection.fCount) {
    result->SetNumber("Count", double(iSelection.fCount()));
  } else if (r.Param("count") != "0") {
    const std::string countSQL = "SELECT COUNT(*) FROM items i" + where;
    TRef<ISQLPreparedStatement> c = r.Prepare(countSQL);
    bind(*c, countSQL);
    TRef<ISQLResultSet> countRow = c->ExecuteQueryPrepared();
    result->SetNumber("Count", double(countRow->Next() ? countRow->GetInt(1) : 0));
  }
  result->SetNumber("Offset", double(offset));

  // The list's IDs in the asked order (the ID breaks ties, so pages never
  // overlap or leave a row out): the page's, or with "allids" every one.
  const bool allIDs = r.Param("allids") == "1";
  TRef<IPersistentArray> items = result->CreateArray("Items");
  if (limit == 0 && !allIDs) return result;
  const std::string direction = descending ? " DESC" : "";
  std::string order = " ORDER BY " + SortExpression(r, sort) + direction + ", i.idx" + direction;
  std::string paging;
  if (!allIDs)
    paging = r.Dialect() == TSQLDialect::MSSQL ? " OFFSET :offset ROWS FETCH NEXT :limit ROWS ONLY"
                                               : " LIMIT :limit OFFSET :offset";
  const std::string pageSQL = "SELECT i.idx FROM items i" + where + order + paging;
  TRef<ISQLPreparedStatement> p = r.Prepare(pageSQL);
  bind(*p, pageSQL);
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
    const size_t last = std::min(first + size_t(limit), ids.size());
    ids = std::vector<int64_t>(ids.begin() + long(first), ids.begin() + long(last));
    result->SetString("IDs", idText);
  }
  BuildDBItemsOfIDs(r, ids, items);
  return result;
}

void BuildDBItemsOfIDs(const TDBRequest& r, const std::vector<int64_t>& ids, const TRef<IPersistentArray>& items) {
  if (ids.empty()) return;
  std::string list;
  for (int64_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
  TRef<IPersistentArray> built;
  if (r.Dialect() != TSQLDialect::MSSQL) {
    built = dbitemlistroutes::BuildItemListOfIDs(r, list)->AsArray();
  } else {
    TDBTempIDTable pageTable(r);
    // One statement per page: the IDs as parameters of a multi-row insert.
    std::string insert = "INSERT INTO " + pageTable.Name() + " (idx) VALUES ";
    for (size_t i = 0; i < ids.size(); ++i) insert += (i ? ",(:p" : "(:p") + std::to_string(i) + ")";
    TRef<ISQLPreparedStatement> in = r.Prepare(insert);
    for (size_t i = 0; i < ids.size(); ++i) in->SetIntByName("p" + std::to_string(i), ids[i]);
    in->ExecuteUpdatePrepared();
    built = BuildDBItemList(r, pageTable.Name(), std::string())->AsArray();
  }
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
