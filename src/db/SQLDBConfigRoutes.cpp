// Routes of the SQL back end: the settings of the database, the stations,
// the storages and the reference lists that editors and the playlist
// generator need (artists, titles, artist groups, attributes, sub-playlists).
#include "db/DBDocuments.h"
#include "db/SQLDBBackend.h"
#include "db/SQLDBRouteHelpers.h"
#include "db/SQLDBRoutes.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "interfaces/Strings.h"

namespace tessaron {

namespace dbconfigroutes {

// Handlers here take what they need from the request (path groups, parameters or an uploaded
// document), run prepared SQL and return a document, or null when a write has nothing to report.
// AddConfigRoutes at the end ties them to a method, a path pattern, a user level and the kind of
// upload they expect. Handlers that change several rows or tables do so inside RunInTransaction,
// so a failure part way leaves the old state. The config table is shared: the target duration of
// the master playlist is kept there under this name, while the other sub-playlists have a table of
// their own.
constexpr const char* kMasterTargetDuration = "MasterPlaylistTargetDuration";

TRef<IPersistentStorage> Ping(TDBRequest&) { return DBTextNode("pong"); }

// All settings become members of a single object, named after the name column. An empty table
// gives an empty object, not an error.
TRef<IPersistentStorage> GetConfig(TDBRequest& r) {
  TRef<ISQLResultSet> rows = r.Prepare("SELECT name, value FROM config")->ExecuteQueryPrepared();
  TRef<IPersistentObject> result = DBNewObject();
  while (rows->Next()) result->SetString(rows->GetString(1), rows->GetString(2));
  return result;
}

// A setting that does not exist gives an empty string, so callers cannot tell it from one stored
// as empty. GetSubPlaylists relies on this to fall back to its default.
std::string ReadConfigValue(const TDBRequest& r, const std::string& iName) {
  TRef<ISQLPreparedStatement> s = r.Prepare("SELECT value FROM config WHERE name=:name");
  s->SetStringByName("name", iName);
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  return rows->First() ? rows->GetString(1) : std::string();
}

// An unknown name is answered with an empty text, not with a 404.
TRef<IPersistentStorage> GetConfigValue(TDBRequest& r) { return DBTextNode(ReadConfigValue(r, r.Group(1))); }

// Only the first member is written.
TRef<IPersistentStorage> PostConfig(TDBRequest& r) {
  TRef<IPersistentObject> doc = r.UploadObject();
  TRef<IStrings> names = doc->GetNames();
  // Without this check an empty object would leave GetItem(0) below with no name to return.
  if (names->GetCount() == 0) throw EInvalidRequest("Invalid parameters");
  const std::string name = names->GetItem(0);
  // Name and value are taken out of the document before the transaction opens, so the transaction
  // holds nothing but the write.
  const std::string value = doc->GetValue(name)->AsString()->GetValue();
  RunInTransaction(r, [&] { DBWriteConfigValue(r, name, value); });
  return nullptr;
}

TRef<IPersistentStorage> GetStations(TDBRequest& r) {
  TRef<ISQLResultSet> rows = r.Prepare("SELECT idx, name FROM stations ORDER BY idx")->ExecuteQueryPrepared();
  TRef<IPersistentArray> result = DBNewArray();
  while (rows->Next()) {
    TRef<IPersistentObject> o = result->AddObject();
    o->SetString("_id", DocID(rows->GetInt(1)));
    o->SetString("Name", rows->GetString(2));
  }
  return result;
}

// The station number comes from the path and the new name from the upload; other members of the
// upload are ignored. A number without a row changes nothing.
TRef<IPersistentStorage> PutStation(TDBRequest& r) {
  TRef<ISQLPreparedStatement> s = r.Prepare("UPDATE stations SET name=:name WHERE idx=:idx");
  s->SetStringByName("name", DocString(r.UploadObject(), "Name"));
  s->SetIntByName("idx", r.GroupInt(1));
  s->ExecuteUpdatePrepared();
  return nullptr;
}

// The reply is built anew from the name and the generated ID, so extra members of the upload do
// not come back.
TRef<IPersistentStorage> PostStation(TDBRequest& r) {
  const std::string name = DocString(r.UploadObject(), "Name");
  TRef<ISQLPreparedStatement> s = r.PrepareInsert("INSERT INTO stations (name) VALUES (:name)");
  s->SetStringByName("name", name);
  // The statement has to come from PrepareInsert, because ExecuteInsert returns the ID the
  // database gave the new row.
  const int64_t id = r.ExecuteInsert(s);
  TRef<IPersistentObject> result = DBNewObject();
  result->SetString("_id", DocID(id));
  result->SetString("Name", name);
  return result;
}

TRef<IPersistentStorage> DeleteStation(TDBRequest& r) {
  const int32_t station = r.GroupInt(1);
  RunInTransaction(r, [&] {
    // The rows that refer to the station go first and the station itself last, so at no step does
    // a row name a station that is already gone. A new table with a station column needs its
    // statement before the last one.
    for (const char* sql :
         {"DELETE FROM folder_config WHERE station=:station", "DELETE FROM template_assignment WHERE station=:station",
          "DELETE FROM playlist_attributes WHERE station=:station", "DELETE FROM playlist WHERE station=:station",
          "DELETE FROM item_restrictions WHERE station=:station", "DELETE FROM stations WHERE idx=:station"}) {
      // All six statements call their parameter :station, even the last, whose column is idx; that
      // is what lets one loop bind them.
      TRef<ISQLPreparedStatement> s = r.Prepare(sql);
      s->SetIntByName("station", station);
      s->ExecuteUpdatePrepared();
    }
  });
  return nullptr;
}

// AddStorage reads these columns by position, so both have to change together. The text ends with
// a space because callers append WHERE or ORDER BY directly. Counting in a sub-query keeps a
// storage without items in the result, with a count of 0.
const char* const kStorageSelect =
    "SELECT s.idx, s.name, s.description, s.defaultLocation, s.importfolder,  (SELECT COUNT(*) FROM items WHERE "
    "storage=s.idx) FROM storages s ";

// The row must come from kStorageSelect and already be positioned; this function does not move it.
void AddStorage(const TRef<IPersistentObject>& o, ISQLResultSet& iRow) {
  o->SetString("_id", DocID(iRow.GetInt(1)));
  o->SetString("Name", iRow.GetString(2));
  o->SetString("Description", iRow.GetString(3));
  o->SetString("DefaultLocation", iRow.GetString(4));
  o->SetString("ImportFolder", iRow.GetString(5));
  o->SetNumber("ItemCount", double(iRow.GetInt(6)));
}

TRef<IPersistentStorage> GetStorages(TDBRequest& r) {
  TRef<ISQLResultSet> rows = r.Prepare(std::string(kStorageSelect) + "ORDER BY s.idx")->ExecuteQueryPrepared();
  TRef<IPersistentArray> result = DBNewArray();
  while (rows->Next()) AddStorage(result->AddObject(), *rows);
  return result;
}

// Unlike the list, which may be empty, a request for one storage that does not exist is an error.
TRef<IPersistentStorage> GetStorage(TDBRequest& r) {
  TRef<ISQLPreparedStatement> s = r.Prepare(std::string(kStorageSelect) + "WHERE s.idx=:idx ORDER BY s.idx");
  s->SetIntByName("idx", r.GroupInt(1));
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  if (!rows->First()) throw E404("Invalid storage ID");
  TRef<IPersistentObject> result = DBNewObject();
  AddStorage(result, *rows);
  return result;
}

// Shared by PutStorage and PostStorage, so both statements must name these four parameters. The
// idx of an update is bound by PutStorage itself.
void BindStorage(ISQLPreparedStatement& s, const TRef<IPersistentObject>& iDoc) {
  s.SetStringByName("name", DocString(iDoc, "Name"));
  s.SetStringByName("description", DocString(iDoc, "Description"));
  s.SetStringByName("defaultLocation", DocString(iDoc, "DefaultLocation"));
  s.SetStringByName("importfolder", DocString(iDoc, "ImportFolder"));
}

// All four columns are written each time, so the upload has to describe the whole storage and not
// just what changed.
TRef<IPersistentStorage> PutStorage(TDBRequest& r) {
  TRef<ISQLPreparedStatement> s = r.Prepare(
      "UPDATE storages SET name=:name, description=:description, defaultLocation=:defaultLocation, "
      "importfolder=:importfolder WHERE idx=:idx");
  BindStorage(*s, r.UploadObject());
  s->SetIntByName("idx", r.GroupInt(1));
  s->ExecuteUpdatePrepared();
  return nullptr;
}

TRef<IPersistentStorage> PostStorage(TDBRequest& r) {
  TRef<IPersistentObject> doc = r.UploadObject();
  TRef<ISQLPreparedStatement> s = r.PrepareInsert(
      "INSERT INTO storages (name, description, defaultLocation, importfolder) VALUES (:name, :description, "
      ":defaultLocation, :importfolder)");
  BindStorage(*s, doc);
  // The uploaded document itself is returned with its new ID added, so members that were not
  // stored are echoed too.
  doc->SetString("_id", DocID(r.ExecuteInsert(s)));
  return doc;
}

TRef<IPersistentStorage> DeleteStorage(TDBRequest& r) {
  // The route lets any text without spaces through, so the number is parsed here; text that is no
  // number throws before the transaction starts.
  const int32_t storage = DocStrToInt(r.Group(1));
  // Count and deletion share one transaction, and the throw below leaves it before anything is
  // deleted.
  RunInTransaction(r, [&] {
    TRef<ISQLPreparedStatement> count = r.Prepare("SELECT COUNT(*) FROM items WHERE storage=:storage");
    count->SetIntByName("storage", storage);
    TRef<ISQLResultSet> rows = count->ExecuteQueryPrepared();
    if (rows->First() && rows->GetInt(1) != 0)
      throw EInvalidRequest(Translate("The storage cannot be removed because it is in use."));
    TRef<ISQLPreparedStatement> s = r.Prepare("DELETE FROM storages WHERE idx=:storage");
    s->SetIntByName("storage", storage);
    s->ExecuteUpdatePrepared();
  });
  return nullptr;
}

// "Name" and "LastUse" (the latest hour before the reference) of every
// artist or title scheduled before it.
TRef<IPersistentStorage> LastUseList(TDBRequest& r, const std::string& iColumn) {
  // The column name becomes part of the SQL text, so it must be a fixed word of the program; the
  // callers pass "artist" and "title". Grouping by it takes the latest slot over all items that
  // share the name: with slots at 10:00 and 14:00, a reference of 15:00 gives 14:00, and a
  // reference of 14:00 gives 10:00 because the comparison is strict. The condition on p.slot also
  // drops names with no earlier slot, in spite of the LEFT JOIN.
  TRef<ISQLPreparedStatement> s = r.Prepare(
      "SELECT DISTINCT i." + iColumn +
      ", MAX(p.slot) {IF SQLite}AS \"slot::DATETIME\"{FI} FROM items i LEFT JOIN playlist p ON p.station=:station "
      "AND p.item=i.idx WHERE p.slot<:slot GROUP BY i." +
      iColumn);
  s->SetIntByName("station", r.Station());
  s->SetTimestampByName("slot", DocParseDateTime(r.Param("reference")));
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  TRef<IPersistentArray> result = DBNewArray();
  while (rows->Next()) {
    TRef<IPersistentObject> o = result->AddObject();
    o->SetString("Name", rows->GetString(1));
    o->SetString("LastUse", DBDateTimeText(*rows, 2));
  }
  return result;
}

TRef<IPersistentStorage> GetArtists(TDBRequest& r) {
  // This parameter changes the shape of the reply: objects with a name and a last use instead of
  // plain strings.
  if (r.Param("get") == "lastuse") return LastUseList(r, "artist");
  TRef<ISQLResultSet> rows = r.Prepare("SELECT DISTINCT artist FROM items ORDER BY artist")->ExecuteQueryPrepared();
  TRef<IPersistentArray> result = DBNewArray();
  while (rows->Next()) result->AddString(rows->GetString(1));
  return result;
}

TRef<IPersistentStorage> GetTitles(TDBRequest& r) {
  // There is no plain list of titles as there is for artists; a missing or different "get" is
  // refused.
  if (r.Param("get") != "lastuse") throw EInvalidRequest("Invalid parameters");
  return LastUseList(r, "title");
}

TRef<IPersistentStorage> GetArtistGroups(TDBRequest& r) {
  // The order by idx is required: the loop starts a new group whenever the number changes, so
  // scattered rows of one group would become several groups.
  TRef<ISQLResultSet> rows = r.Prepare("SELECT idx, artist FROM artistgroups ORDER BY idx")->ExecuteQueryPrepared();
  TRef<IPersistentArray> result = DBNewArray();
  TRef<IPersistentArray> group;
  int64_t last = 0;
  while (rows->Next()) {
    const int64_t idx = rows->GetInt(1);
    // The test for a missing group is needed because last starts at 0, which is also the number of
    // the first stored group. Rows (0, A), (0, B), (2, C) give [[A, B], [C]]; gaps in the numbers
    // leave no empty group.
    if (!group || idx != last) {
      group = DBNewArray();
      result->Add(TRef<IPersistentStorage>(group));
      last = idx;
    }
    group->AddString(rows->GetString(2));
  }
  return result;
}

TRef<IPersistentStorage> PutArtistGroups(TDBRequest& r) {
  TRef<IPersistentArray> doc = r.UploadArray();
  // Every element is checked before the table changes.
  std::vector<std::vector<std::string>> groups;
  for (int32_t g = 0; g < doc->GetCount(); ++g) groups.push_back(DBArrayTexts(doc->GetItem(g)->AsArray()));
  RunInTransaction(r, [&] {
    // The upload replaces the whole table, so an empty array removes all groups. Inside the
    // transaction a failing insert brings the old groups back.
    r.Prepare("DELETE FROM artistgroups")->ExecuteUpdatePrepared();
    TRef<ISQLPreparedStatement> s = r.Prepare("INSERT INTO artistgroups (idx, artist) VALUES (:idx, :artist)");
    for (size_t g = 0; g < groups.size(); ++g)
      for (const std::string& artist : groups[g]) {
        // The group number is the position in the upload. [[A, B], [], [C]] is stored as (0, A),
        // (0, B), (2, C), so an empty group leaves no row and is missing from the next
        // GetArtistGroups.
        s->SetIntByName("idx", int64_t(g));
        s->SetStringByName("artist", artist);
        s->ExecuteUpdatePrepared();
      }
  });
  return nullptr;
}

// The names are gathered from the items' own attributes, so a name that no item carries any more
// drops out of the list.
TRef<IPersistentStorage> GetAttributes(TDBRequest& r) {
  TRef<ISQLResultSet> rows =
      r.Prepare("SELECT DISTINCT name FROM item_attributes ORDER BY name")->ExecuteQueryPrepared();
  TRef<IPersistentArray> result = DBNewArray();
  while (rows->Next()) result->AddString(rows->GetString(1));
  return result;
}

TRef<IPersistentStorage> GetAttributeValues(TDBRequest& r) {
  const std::string prefix = r.Param("prefix");
  TRef<ISQLPreparedStatement> s =
      prefix.empty()
          ? r.Prepare("SELECT DISTINCT value FROM item_attributes WHERE name=:name ORDER BY value")
          : r.Prepare(
                "SELECT DISTINCT value FROM item_attributes WHERE name=:name AND value LIKE :value ORDER BY value");
  s->SetStringByName("name", r.Param("attribute"));
  // This must follow the same condition as the choice of statement above, since :value exists in
  // just one of the two. A prefix "ab" is bound as "ab%".
  if (!prefix.empty()) s->SetStringByName("value", prefix + "%");
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  TRef<IPersistentArray> result = DBNewArray();
  while (rows->Next()) result->AddString(rows->GetString(1));
  return result;
}

TRef<IPersistentStorage> GetSubPlaylists(TDBRequest& r) {
  TRef<IPersistentArray> result = DBNewArray();
  // The master playlist has no row in subplaylists; it is put in front here, which is where
  // PutSubPlaylists expects it.
  TRef<IPersistentObject> master = result->AddObject();
  master->SetString("Name", Translate("Master Playlist"));
  master->SetString("Group", "");
  // A missing setting is read as an empty string and so gives 3600.
  master->SetNumber("TargetDuration", StrToIntOrDefault(ReadConfigValue(r, kMasterTargetDuration), 3600));
  TRef<ISQLResultSet> rows =
      r.Prepare("SELECT idx, name, groupname, target_duration FROM subplaylists ORDER BY idx")->ExecuteQueryPrepared();
  while (rows->Next()) {
    TRef<IPersistentObject> o = result->AddObject();
    o->SetString("Name", rows->GetString(2));
    o->SetString("Group", rows->GetString(3));
    o->SetNumber("TargetDuration", double(rows->GetInt(4)));
  }
  return result;
}

TRef<IPersistentStorage> PutSubPlaylists(TDBRequest& r) {
  TRef<IPersistentArray> doc = r.UploadArray();
  // Element 0 is the master playlist: without it there is nothing to store.
  if (doc->GetCount() == 0) throw EInvalidRequest("Invalid parameters");
  std::vector<TRef<IPersistentObject>> elements;
  for (int32_t i = 0; i < doc->GetCount(); ++i) elements.push_back(doc->GetItem(i)->AsObject());
  // The durations are read before the transaction, so one that cannot be read stops the request
  // while the old sub-playlists are still in place.
  const int32_t masterDuration = DocInteger(elements[0], "TargetDuration");
  std::vector<int32_t> durations(elements.size());
  // durations runs parallel to elements; its entry 0 stays unused because the master's duration is
  // kept apart.
  for (size_t i = 1; i < elements.size(); ++i) durations[i] = DocInteger(elements[i], "TargetDuration");
  RunInTransaction(r, [&] {
    r.Prepare("DELETE FROM subplaylists")->ExecuteUpdatePrepared();
    TRef<ISQLPreparedStatement> s = r.Prepare(
        "INSERT INTO subplaylists (idx, name, groupname, target_duration) VALUES (:idx, :name, :groupname, "
        ":target_duration)");
    // Starting at 1 leaves out the master playlist, and idx equals the position in the upload:
    // three elements store rows 1 and 2. GetSubPlaylists sorts by idx and so returns the same
    // order.
    for (size_t i = 1; i < elements.size(); ++i) {
      s->SetIntByName("idx", int64_t(i));
      s->SetStringByName("name", DocString(elements[i], "Name"));
      s->SetStringByName("groupname", DocString(elements[i], "Group"));
      s->SetIntByName("target_duration", durations[i]);
      s->ExecuteUpdatePrepared();
    }
    // Written in the same transaction, so the master's duration and the table change together or
    // not at all. The master's name and group in the upload are not stored.
    DBWriteConfigValue(r, kMasterTargetDuration, std::to_string(masterDuration));
  });
  return nullptr;
}

}  // namespace dbconfigroutes

// The first parenthesis of a pattern is what a handler reads as group 1, so pattern and handler
// have to be changed together.
void AddConfigRoutes(TDBRouteTable& ioTable) {
  using namespace dbconfigroutes;
  ioTable.Add("GET", "^/ping$", ulReadOnly, TDBUpload::None, &Ping);
  ioTable.Add("GET", "^/config/$", ulReadOnly, TDBUpload::None, &GetConfig);
  // The pattern needs at least one character after the slash, so it does not overlap with the
  // route of the whole list above.
  ioTable.Add("GET", "^/config/(.+)$", ulReadOnly, TDBUpload::None, &GetConfigValue);
  ioTable.Add("POST", "^/config$", ulAdmin, TDBUpload::Object, &PostConfig);
  ioTable.Add("GET", "^/stations/$", ulReadOnly, TDBUpload::None, &GetStations);
  ioTable.Add("PUT", "^/stations/(\\d+)", ulAdmin, TDBUpload::Object, &PutStation);
  ioTable.Add("POST", "^/stations/$", ulAdmin, TDBUpload::Object, &PostStation);
  ioTable.Add("DELETE", "^/stations/(\\d+)", ulAdmin, TDBUpload::None, &DeleteStation);
  ioTable.Add("GET", "^/storages/$", ulReadOnly, TDBUpload::None, &GetStorages);
  ioTable.Add("GET", "^/storages/(\\d+)$", ulReadOnly, TDBUpload::None, &GetStorage);
  ioTable.Add("PUT", "^/storages/(\\d+)", ulAdmin, TDBUpload::Object, &PutStorage);
  ioTable.Add("POST", "^/storages/$", ulAdmin, TDBUpload::Object, &PostStorage);
  ioTable.Add("DELETE", "^/storages/(\\S+)$", ulAdmin, TDBUpload::None, &DeleteStorage);
  ioTable.Add("GET", "^/artists/$", ulReadOnly, TDBUpload::None, &GetArtists);
  ioTable.Add("GET", "^/titles/$", ulReadOnly, TDBUpload::None, &GetTitles);
  ioTable.Add("GET", "^/artistgroups/$", ulReadOnly, TDBUpload::None, &GetArtistGroups);
  // Artist groups can be changed at ulManager, whereas the other writes in this table ask for
  // ulAdmin.
  ioTable.Add("PUT", "^/artistgroups/$", ulManager, TDBUpload::Array, &PutArtistGroups);
  ioTable.Add("GET", "^/attributes/$", ulReadOnly, TDBUpload::None, &GetAttributes);
  ioTable.Add("GET", "^/attributevalues/$", ulReadOnly, TDBUpload::None, &GetAttributeValues);
  ioTable.Add("GET", "^/subplaylists/$", ulReadOnly, TDBUpload::None, &GetSubPlaylists);
  ioTable.Add("PUT", "^/subplaylists/$", ulAdmin, TDBUpload::Array, &PutSubPlaylists);
}

}  // namespace tessaron
