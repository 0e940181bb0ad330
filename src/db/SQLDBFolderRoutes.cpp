// Routes of the SQL back end: the folder tree, the settings kept per folder
// and the membership of items in folders.
#include <unordered_set>

#include "db/DBDocuments.h"
#include "db/SQLDBBackend.h"
#include "db/SQLDBRouteHelpers.h"
#include "db/SQLDBRoutes.h"
#include "framework/TextFormat.h"
#include "framework/Translation.h"
#include "interfaces/Strings.h"

namespace tessaron {

namespace dbfolderroutes {

// A number read from a path group or parameter; 0 when it is none.
int32_t NumberOrZero(const std::string& iText) {
  try {
    // Only a conversion error becomes 0; other exceptions pass through. Callers give the 0 their
    // own meaning: no settings in GetFolderConfig, items without a folder in GetFolderItems, the
    // top level in PostFolder.
    return DocStrToInt(iText);
  } catch (const EConvertError&) {
    return 0;
  }
}

// Fills one level and calls itself for each folder found, so it runs one query per folder plus one
// for the top: "Music" with a single sub-folder "Rock" takes three. iParent is ignored when iRoot
// is set.
void AddFolderTree(const TDBRequest& r, const TRef<IPersistentArray>& ioLevel, bool iRoot, int64_t iParent) {
  // Top-level folders have NULL as parent, which "=" does not match in SQL, so they need a
  // statement of their own without a parameter.
  TRef<ISQLPreparedStatement> s = r.Prepare(iRoot ? "SELECT idx, name FROM folders WHERE parent IS NULL ORDER BY name"
                                                  : "SELECT idx, name FROM folders WHERE parent=:parent ORDER BY name");
  if (!iRoot) s->SetIntByName("parent", iParent);
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  while (rows->Next()) {
    TRef<IPersistentObject> o = ioLevel->AddObject();
    const int64_t id = rows->GetInt(1);
    o->SetString("_id", DocID(id));
    o->SetString("Name", rows->GetString(2));
    // The array is created before its contents are known, so a folder without sub-folders carries
    // an empty one.
    AddFolderTree(r, o->CreateArray("Subfolders"), false, id);
  }
}

TRef<IPersistentStorage> GetFolders(TDBRequest& r) {
  const std::string parent = r.Param("parent");
  TRef<IPersistentArray> result = DBNewArray();
  // Without "parent" the whole tree is returned. With it the reply is one level, where a count of
  // sub-folders takes the place of the nested arrays.
  if (parent.empty()) {
    AddFolderTree(r, result, true, 0);
    return result;
  }
  const bool root = parent == "root";
  // Text that is neither "root" nor a number throws here, unlike in the handlers that use
  // NumberOrZero.
  const int32_t parentID = root ? 0 : DocStrToInt(parent);
  // The LEFT JOIN keeps folders without children, and COUNT(cf.idx) skips the NULL they get, so
  // they count 0 where COUNT(*) would say 1. Deeper levels are not counted.
  TRef<ISQLPreparedStatement> s = r.Prepare(
      std::string("SELECT f.idx, f.name, COUNT(cf.idx) FROM folders f LEFT JOIN folders cf ON cf.parent=f.idx WHERE ") +
      (root ? "f.parent IS NULL" : "f.parent=:parent") + " GROUP BY f.idx, f.name ORDER BY f.name");
  if (!root) s->SetIntByName("parent", parentID);
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  while (rows->Next()) {
    TRef<IPersistentObject> o = result->AddObject();
    o->SetString("_id", DocID(rows->GetInt(1)));
    o->SetString("Name", rows->GetString(2));
    o->SetNumber("SubfolderCount", double(rows->GetInt(3)));
  }
  return result;
}

TRef<IPersistentStorage> GetFolderConfig(TDBRequest& r) {
  const int32_t folder = NumberOrZero(r.Group(1));
  TRef<IPersistentObject> result = DBNewObject();
  // Text that is no number, or 0, names no folder and gets an empty object without a query.
  if (folder <= 0) return result;
  // Settings for all stations first, so that the station's own decide
  // (Microsoft SQL Server sorts NULL first by itself and knows no NULLS FIRST).
  TRef<ISQLPreparedStatement> s = r.Prepare(
      std::string("SELECT name, value FROM folder_config WHERE (station IS NULL OR station=:station) AND "
                  "folder=:folder ORDER BY station") +
      (r.Dialect() == TSQLDialect::MSSQL ? "" : " NULLS FIRST"));
  s->SetIntByName("station", r.Station());
  s->SetIntByName("folder", folder);
  // With a value "a" stored for all stations and "b" under the same name for this station, "a" is
  // set first and "b" then takes its place.
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  while (rows->Next()) result->SetString(rows->GetString(1), rows->GetString(2));
  return result;
}

TRef<IPersistentStorage> GetFolderItems(TDBRequest& r) {
  const int32_t folder = NumberOrZero(r.Group(1));
  // The station test for the restrictions is part of the join; in the WHERE clause it would drop
  // items that have none. Folder 0 turns the other join around: it keeps the items for which no
  // membership row was found.
  TRef<ISQLPreparedStatement> s = r.Prepare(
      std::string("SELECT i.idx, i.type, i.artist, i.title, ir.hours, ir.not_before, ir.not_after,   (SELECT "
                  "MAX(slot) FROM playlist WHERE station=:station AND slot<:slot AND item=i.idx) {IF SQLite}AS "
                  "\"slot::DATETIME\"{FI} FROM items i LEFT JOIN item_folders i_f ON i_f.item=i.idx LEFT JOIN "
                  "item_restrictions ir ON ir.item=i.idx AND ir.station=:station WHERE ") +
      (folder == 0 ? "i_f.folder IS NULL" : "i_f.folder=:folder"));
  s->SetIntByName("station", r.Station());
  s->SetTimestampByName("slot", DocParseDateTime(r.Param("reference")));
  // The statement for items without a folder has no :folder parameter, so it is bound under the
  // same condition that chose the text.
  if (folder != 0) s->SetIntByName("folder", folder);
  TRef<ISQLResultSet> rows = s->ExecuteQueryPrepared();
  TRef<IPersistentArray> result = DBNewArray();
  while (rows->Next()) {
    TRef<IPersistentObject> o = result->AddObject();
    o->SetString("_id", DocID(rows->GetInt(1)));
    o->SetString("Type", rows->GetString(2));
    o->SetString("Artist", rows->GetString(3));
    o->SetString("Title", rows->GetString(4));
    o->SetString("LastUse", DBDateTimeText(*rows, 8));
    TRef<IPersistentObject> restrictions = o->CreateObject("Restrictions");
    restrictions->SetString("Hours", rows->GetString(5));
    // An open limit is left out of the object, so a missing NotBefore or NotAfter means that there
    // is none.
    if (!rows->IsNull(6)) restrictions->SetString("NotBefore", DBDateTimeText(*rows, 6));
    if (!rows->IsNull(7)) restrictions->SetString("NotAfter", DBDateTimeText(*rows, 7));
  }
  return result;
}

TRef<IPersistentStorage> PutFolderConfig(TDBRequest& r) {
  const int32_t folder = r.GroupInt(1);
  TRef<IPersistentObject> doc = r.UploadObject();
  RunInTransaction(r, [&] {
    // Replaces the settings of the request's station alone. Rows for all stations have NULL there,
    // do not match "=" and stay.
    TRef<ISQLPreparedStatement> d = r.Prepare("DELETE FROM folder_config WHERE station=:station AND folder=:folder");
    d->SetIntByName("station", r.Station());
    d->SetIntByName("folder", folder);
    d->ExecuteUpdatePrepared();
    TRef<ISQLPreparedStatement> s =
        r.Prepare("INSERT INTO folder_config (station, folder, name, value) VALUES (:station, :folder, :name, :value)");
    TRef<IStrings> names = doc->GetNames();
    for (int32_t i = 0; i < names->GetCount(); ++i) {
      TRef<IPersistentStorage> value = doc->GetValue(names->GetItem(i));
      if (value->GetType() != ptString) continue;
      const std::string text = value->AsString()->GetValue();
      // An empty value is not stored. As the old row is already deleted, sending one removes the
      // station's setting, and GetFolderConfig then shows the value for all stations, if there is
      // one.
      if (text.empty()) continue;
      s->SetIntByName("station", r.Station());
      s->SetIntByName("folder", folder);
      s->SetStringByName("name", names->GetItem(i));
      s->SetStringByName("value", text);
      s->ExecuteUpdatePrepared();
    }
  });
  return nullptr;
}

bool FolderExists(const TDBRequest& r, int32_t iFolder) {
  TRef<ISQLPreparedStatement> s = r.Prepare("SELECT idx FROM folders WHERE idx=:idx");
  s->SetIntByName("idx", iFolder);
  return s->ExecuteQueryPrepared()->Next();
}

// A folder may only go below an existing folder outside its own subtree:
// below itself or one of its sub-folders it would leave the tree with all it
// holds, out of reach of the tree and of deleting (which refuses a folder
// that has sub-folders).  Below a folder that does not exist it would vanish
// the same way.
void CheckNewParent(const TDBRequest& r, int32_t iFolder, int32_t iParent) {
  if (!FolderExists(r, iParent))
    throw EInvalidRequest(FormatMessageText(Translate("Folder %s does not exist."), {DocID(iParent)}));
  TRef<ISQLPreparedStatement> up = r.Prepare("SELECT parent FROM folders WHERE idx=:idx");
  // Remembers the folders already visited, so the walk ends even if the stored parents form a
  // loop.
  std::unordered_set<int32_t> seen;
  // Walks from the new parent up to the top. Moving folder 3 below 7, with 7 inside 5 and 5 inside
  // 3, visits 7, 5, 3 and is refused; below 9, with 9 inside top-level folder 1, it visits 9 and 1
  // and is allowed. Starting at the parent itself also catches a move of a folder below itself.
  for (int32_t at = iParent; at != 0 && seen.insert(at).second;) {
    if (at == iFolder)
      throw EInvalidRequest(Translate("A folder cannot be moved below itself or one of its sub-folders."));
    up->SetIntByName("idx", at);
    TRef<ISQLResultSet> rows = up->ExecuteQueryPrepared();
    // A NULL parent or a missing row becomes 0, which ends the loop.
    at = rows->Next() && !rows->IsNull(1) ? int32_t(rows->GetInt(1)) : 0;
  }
}

TRef<IPersistentStorage> PutFolder(TDBRequest& r) {
  const int32_t folder = r.GroupInt(1);
  TRef<IPersistentObject> doc = r.UploadObject();
  const std::string name = DocString(doc, "Name");
  const std::string parent = DocString(doc, "Parent");
  // 0 stands both for no change of parent and for a move to the top, so the code below has to test
  // the text and not this number.
  const int32_t parentID = parent.empty() || parent == "root" ? 0 : DocStrToInt(parent);
  RunInTransaction(r, [&] {
    // Checked before the first update and in the same transaction, so a refused move does not
    // rename the folder either.
    if (!parent.empty() && parent != "root") CheckNewParent(r, folder, parentID);
    // An empty name leaves the stored one, and an empty parent below leaves the folder where it
    // is; a request may carry just one of the two.
    if (!name.empty()) {
      TRef<ISQLPreparedStatement> s = r.Prepare("UPDATE folders SET name=:name WHERE idx=:idx");
      s->SetStringByName("name", name);
      s->SetIntByName("idx", folder);
      s->ExecuteUpdatePrepared();
    }
    if (!parent.empty()) {
      TRef<ISQLPreparedStatement> s = r.Prepare("UPDATE folders SET parent=:parent WHERE idx=:idx");
      // The top level has to be stored as NULL: GetFolders and AddFolderTree look for it with IS
      // NULL and would not find a 0.
      if (parent == "root")
        s->SetNullByName("parent", ftInteger);
      else
        s->SetIntByName("parent", parentID);
      s->SetIntByName("idx", folder);
      s->ExecuteUpdatePrepared();
    }
  });
  return nullptr;
}

TRef<IPersistentStorage> PostFolder(TDBRequest& r) {
  TRef<IPersistentObject> doc = r.UploadObject();
  const std::string parent = DocString(doc, "Parent");
  const std::string name = DocString(doc, "Name");
  // Empty text, "root" and anything else that is no number become 0, which puts the new folder at
  // the top level.
  const int32_t parentID = NumberOrZero(parent);
  // RunInTransaction passes on what the block returns, here the ID of the new row.
  const int64_t id = RunInTransaction(r, [&] {
    // A folder made below one that does not exist would never show.
    if (parentID > 0 && !FolderExists(r, parentID))
      throw EInvalidRequest(FormatMessageText(Translate("Folder %s does not exist."), {DocID(parentID)}));
    TRef<ISQLPreparedStatement> s = r.PrepareInsert("INSERT INTO folders (parent, name) VALUES (:parent, :name)");
    if (parentID > 0)
      s->SetIntByName("parent", parentID);
    else
      s->SetNullByName("parent", ftInteger);
    s->SetStringByName("name", name);
    return r.ExecuteInsert(s);
  });
  TRef<IPersistentObject> result = DBNewObject();
  result->SetString("_id", DocID(id));
  // The parent is returned as the text that was sent, not as the number it was read as.
  result->SetString("Parent", parent);
  result->SetString("Name", name);
  return result;
}

// Runs one statement per item ID of the upload array, all in one transaction.
void ExecuteForItems(TDBRequest& r, const std::string& iSQL, int32_t iFolder, bool iWithFolder) {
  // The IDs are converted before the transaction begins. An empty array then runs no statement at
  // all.
  const std::vector<int32_t> ids = DBArrayIDs(r.UploadArray());
  RunInTransaction(r, [&] {
    TRef<ISQLPreparedStatement> s = r.Prepare(iSQL);
    for (int32_t id : ids) {
      s->SetIntByName("item", id);
      // iWithFolder has to agree with the SQL text: set exactly when that names :folder. Each
      // statement must name :item.
      if (iWithFolder) s->SetIntByName("folder", iFolder);
      s->ExecuteUpdatePrepared();
    }
  });
}

TRef<IPersistentStorage> PostFolderItems(TDBRequest& r) {
  // Adds memberships without touching those in other folders, so an item can be in several. If one
  // insert fails, none of the list is kept.
  ExecuteForItems(r, "INSERT INTO item_folders (item, folder) VALUES (:item, :folder)", r.GroupInt(1), true);
  return nullptr;
}

// A folder with sub-folders stays: deleting it would leave them out of the tree.
TRef<IPersistentStorage> DeleteFolder(TDBRequest& r) {
  const int32_t folder = r.GroupInt(1);
  RunInTransaction(r, [&] {
    TRef<ISQLPreparedStatement> children = r.Prepare("SELECT COUNT(*) FROM folders WHERE parent=:folder");
    children->SetIntByName("folder", folder);
    TRef<ISQLResultSet> count = children->ExecuteQueryPrepared();
    // The check runs in the transaction of the deletion, and throwing here ends it with the folder
    // untouched.
    if (count->First() && count->GetInt(1) > 0)
      throw EInvalidRequest(Translate("The folder cannot be removed because it has sub-folders."));
    // Memberships and settings go before the folder they refer to. The items themselves stay;
    // those that were in no other folder then appear in the list for folder 0 of GetFolderItems.
    for (const char* sql :
         {"DELETE FROM item_folders WHERE folder=:folder", "DELETE FROM folder_config WHERE folder=:folder",
          "DELETE FROM folders WHERE idx=:folder"}) {
      TRef<ISQLPreparedStatement> s = r.Prepare(sql);
      s->SetIntByName("folder", folder);
      s->ExecuteUpdatePrepared();
    }
  });
  return nullptr;
}

// Empties the folder but keeps the folder, its settings and the items.
TRef<IPersistentStorage> DeleteAllFolderItems(TDBRequest& r) {
  TRef<ISQLPreparedStatement> s = r.Prepare("DELETE FROM item_folders WHERE folder=:folder");
  s->SetIntByName("folder", r.GroupInt(1));
  s->ExecuteUpdatePrepared();
  return nullptr;
}

TRef<IPersistentStorage> DeleteFolderItems(TDBRequest& r) {
  // An ID that is not in this folder matches no row and is passed over; memberships in other
  // folders stay.
  ExecuteForItems(r, "DELETE FROM item_folders WHERE item=:item AND folder=:folder", r.GroupInt(1), true);
  return nullptr;
}

TRef<IPersistentStorage> DeleteItemsFromAllFolders(TDBRequest& r) {
  // The statement has no :folder, hence the false; the 0 is not used. Afterwards the items belong
  // to no folder.
  ExecuteForItems(r, "DELETE FROM item_folders WHERE item=:item", 0, false);
  return nullptr;
}

}  // namespace dbfolderroutes

void AddFolderRoutes(TDBRouteTable& ioTable) {
  using namespace dbfolderroutes;
  ioTable.Add("GET", "^/folders/$", ulReadOnly, TDBUpload::None, &GetFolders);
  // The two reading routes take any text without spaces, so a word in place of a number reaches
  // NumberOrZero; the writing routes below accept digits only.
  ioTable.Add("GET", "^/folders/(\\S+)/config/$", ulReadOnly, TDBUpload::None, &GetFolderConfig);
  ioTable.Add("GET", "^/folders/(\\S+)/items/$", ulReadOnly, TDBUpload::None, &GetFolderItems);
  // Folder settings ask for ulManager, while changes to the tree and to memberships ask for
  // ulFolderManager.
  ioTable.Add("PUT", "^/folders/(\\d+)/config/$", ulManager, TDBUpload::Object, &PutFolderConfig);
  ioTable.Add("PUT", "^/folders/(\\d+)$", ulFolderManager, TDBUpload::Object, &PutFolder);
  ioTable.Add("POST", "^/folders/$", ulFolderManager, TDBUpload::Object, &PostFolder);
  ioTable.Add("POST", "^/folders/(\\d+)/items/$", ulFolderManager, TDBUpload::Array, &PostFolderItems);
  ioTable.Add("DELETE", "^/folders/(\\d+)$", ulFolderManager, TDBUpload::None, &DeleteFolder);
  ioTable.Add("DELETE", "^/folders/(\\d+)/items/all$", ulFolderManager, TDBUpload::None, &DeleteAllFolderItems);
  ioTable.Add("DELETE", "^/folders/(\\d+)/items/$", ulFolderManager, TDBUpload::Array, &DeleteFolderItems);
  // "all" is not made of digits, so this path cannot match the route above that deletes from a
  // single folder.
  ioTable.Add("DELETE", "^/folders/all/items/$", ulFolderManager, TDBUpload::Array, &DeleteItemsFromAllFolders);
}

}  // namespace tessaron
