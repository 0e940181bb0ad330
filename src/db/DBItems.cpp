// The items of the own database: item documents become playlist items
// linked to the connection (their database is the connection's unique ID,
// their file names local) and go back as documents in storage form.
#include "db/OwnDatabase.h"

#include <algorithm>
#include <string_view>

#include "db/DBServerProtocol.h"
#include <functional>

#include "db/SQLDBRouteHelpers.h"
#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/Translation.h"
#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "model/Playlist.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron {

// Every read of an item ends here, so a null document, such as the answer for an unknown ID,
// always becomes EInvalidItem and callers never get a null item. Setting the database to this
// connection's unique ID is what lets SavePlaylistItemEx recognise the item later and write it
// over its own row. The forward lookup turns the storage paths of the document into local ones;
// saving applies the backward lookup.
TRef<IPlaylistItem> TBaseDBConnection::ItemFromDocument(const TRef<IPersistentObject>& iDocument) {
  if (!iDocument) throw EInvalidItem(Translate("Invalid item."));
  TRef<IPlaylistItem> item = CreatePlaylistItemFromPersistentObject(fInstance, iDocument);
  if (!item) throw EInvalidItem(Translate("Invalid item."));
  item->SetDatabase(GetUniqueID());
  RemapItemStoragePaths(item, GetLocked(fStorageLookupForward));
  return item;
}

// Reads one item with a single request. With iExternal the same URL is used, but the parameter
// externalid=1 tells the store that iID is an external ID and not its own item ID.
TRef<IPlaylistItem> TBaseDBConnection::CreatePlaylistItemEx(const std::string& iID, bool iExternal) {
  TOperationScope operation(*this);
  CheckConnected();
  TRef<IStrings> parameters;
  if (iExternal) {
    parameters = TRef<IStrings>(new TStringsAdapter());
    parameters->AddValue("externalid", "1");
  }
  TRef<IPersistentStorage> document = ProcessRequest("GET", "/items/" + iID, nullptr, parameters);
  return ItemFromDocument(document ? document->AsObject() : nullptr);
}

TRef<IPlaylistItem> TBaseDBConnection::DoCreatePlaylistItem(const std::string& iID) {
  return CreatePlaylistItemEx(iID, false);
}

namespace {

// Whether a failed batch read says that the store does not know the route:
// the error of a back end without it (an older database server's 500), or
// a 404 of a server that names unknown paths so.
bool BatchReadRouteUnknown(const std::exception& iError) {
  if (dynamic_cast<const E404*>(&iError)) return true;
  // The error is recognised by its text, so this wording has to stay in step with the one the back
  // end uses. Any other error is not taken for a missing route and reaches the caller.
  return std::string_view(iError.what()).find("Invalid document: /batch/items/") != std::string_view::npos;
}

}  // namespace

// The result holds one item per ID in the order of iIDs. An ID without an item makes the whole
// call throw, by the batch read as well as by the single one, so callers may pair both lists by
// index.
std::vector<TRef<IPlaylistItem>> TBaseDBConnection::CreatePlaylistItems(const std::vector<std::string>& iIDs) {
  TOperationScope operation(*this);
  CheckConnected();
  std::vector<TRef<IPlaylistItem>> items;
  items.reserve(iIDs.size());
  // Long lists are cut into requests of at most DBBatchReadMaxItems. Were that limit 100, 250 IDs
  // would be read as 100, 100 and 50. Each chunk decides for itself between the batch route and
  // single reads.
  for (size_t first = 0; first < iIDs.size(); first += DBBatchReadMaxItems) {
    const size_t count = std::min(iIDs.size() - first, DBBatchReadMaxItems);
    std::string list;
    for (size_t i = first; i < first + count; ++i) list += (i > first ? "," : "") + iIDs[i];
    std::string error;
    // IDs that are no plain item IDs are read one by one, each answered as
    // the single read answers it.
    bool batch = !fBatchReadsRefused.load(std::memory_order_relaxed) && !ParseDBItemIDList(list, error).empty();
    if (batch) {
      TRef<IStrings> parameters(new TStringsAdapter());
      parameters->AddValue("ids", list);
      TRef<IPersistentStorage> result;
      try {
        result = ProcessRequest("GET", "/batch/items/", nullptr, parameters);
      } catch (const std::exception& e) {
        if (!BatchReadRouteUnknown(e)) throw;
        // Remembered for the connection, so later chunks and later calls go straight to single
        // reads. Relaxed order is enough because the flag guards no other data: a thread that sees
        // it late only makes one more request that is refused.
        fBatchReadsRefused.store(true, std::memory_order_relaxed);
        batch = false;
      }
      if (batch) {
        TRef<IPersistentArray> documents =
            result && result->GetType() == ptArray ? result->AsArray() : TRef<IPersistentArray>();
        // Documents are matched to IDs by position alone, so an answer of another length cannot be
        // assigned and is rejected as a whole.
        if (!documents || documents->GetCount() != int32_t(count)) throw EInvalidItem(Translate("Invalid item."));
        for (int32_t i = 0; i < int32_t(count); ++i) {
          TRef<IPersistentStorage> document = documents->GetItem(i);
          items.push_back(ItemFromDocument(document ? document->AsObject() : nullptr));
        }
        continue;
      }
    }
    // Reached when the batch route is unknown or the list is not made of plain IDs; a chunk read
    // in one request has already left through the continue above.
    for (size_t i = first; i < first + count; ++i) items.push_back(CreatePlaylistItemEx(iIDs[i], false));
  }
  return items;
}

// Works on a clone, so the caller's item keeps its local paths and its old ID; the new ID is found
// only in the returned copy. An item that carries this connection's unique ID and a database ID is
// written over its row. Anything else counts as new and needs soAddItem, otherwise EInvalidItem is
// thrown before a request is sent.
TRef<IPlaylistItem> TBaseDBConnection::SavePlaylistItemEx(const TRef<IPlaylistItem>& iItem, TDBSaveOptions iOptions,
                                                          const std::string& iDefaultFolder) {
  TOperationScope operation(*this);
  CheckConnected();
  TRef<IPlaylistItem> copy = Supports<IPlaylistItem>(iItem->Clone());
  // The store keeps paths in storage form, so they are converted before Save. The forward mapping
  // at the end undoes this for the returned copy.
  RemapItemStoragePaths(copy, GetLocked(fStorageLookupBackward));
  const std::string uniqueID = GetUniqueID();
  if (copy->GetDatabase() == uniqueID && !copy->GetDatabaseID().empty()) {
    ProcessRequest("PUT", "/items/" + copy->GetDatabaseID(), copy->Save(0), nullptr);
  } else {
    if (!iOptions.Contains(soAddItem)) throw EInvalidItem(Translate("Invalid item."));
    TRef<IPersistentStorage> result = ProcessRequest("POST", "/items/", copy->Save(0), nullptr);
    if (!result || result->GetType() != ptString) throw EInvalidItem(Translate("Invalid item."));
    const std::string id = result->AsString()->GetValue();
    copy->SetDatabase(uniqueID);
    copy->SetDatabaseID(id);
    // Applies to newly added items only, since the update branch never looks at iDefaultFolder.
    // The name "unsorted" is treated like an empty one and causes no folder request.
    if (!iDefaultFolder.empty() && iDefaultFolder != "unsorted") {
      TRef<IPersistentArray> ids = DBNewArray();
      ids->AddString(id);
      ProcessRequest("POST", "/folders/" + iDefaultFolder + "/items/", ids, nullptr);
    }
  }
  RemapItemStoragePaths(copy, GetLocked(fStorageLookupForward));
  return copy;
}

// With empty options this can only update: an item of another database, or one without an ID,
// throws EInvalidItem.
void TBaseDBConnection::DoSavePlaylistItem(const TRef<IPlaylistItem>& iItem) { SavePlaylistItemEx(iItem, {}, {}); }

// Every item is checked and converted before the one request goes out, so a single unsuitable item
// throws while nothing has been written. The items passed in are not changed, because paths are
// mapped on clones.
void TBaseDBConnection::SavePlaylistItems(const std::vector<TRef<IPlaylistItem>>& iItems) {
  TOperationScope operation(*this);
  CheckConnected();
  if (iItems.empty()) return;
  const std::string uniqueID = GetUniqueID();
  const TRef<IStrings> backward = GetLocked(fStorageLookupBackward);
  TRef<IPersistentArray> documents = DBNewArray();
  for (const TRef<IPlaylistItem>& item : iItems) {
    // Only items of this database can be written over their rows.
    if (!item || item->GetDatabase() != uniqueID || item->GetDatabaseID().empty())
      throw EInvalidItem(Translate("Invalid item."));
    TRef<IPlaylistItem> copy = Supports<IPlaylistItem>(item->Clone());
    RemapItemStoragePaths(copy, backward);
    TRef<IPersistentStorage> document = copy->Save(0);
    TRef<IPersistentObject> object = document ? document->AsObject() : nullptr;
    if (!object) throw EInvalidItem(Translate("Invalid item."));
    // The batch URL names no item, unlike the single PUT, so each document has to carry the ID of
    // the row it replaces.
    object->SetString("_id", copy->GetDatabaseID());
    documents->Add(document);
  }
  ProcessRequest("PUT", "/batch/items/", documents, nullptr);
}

// Returns false without having called iWork when the back end offers no held transaction or
// declines to begin one; the caller must then run the work itself. True means that the work ran
// and was committed. An exception from iWork rolls back and goes on to the caller.
bool TBaseDBConnection::RunInOneTransaction(const std::function<void()>& iWork) {
  TOperationScope operation(*this);
  TRef<IDBBackend> backend;
  {
    TReadScope read(*this);
    if (fState != dsConnected) throw EMessage(Translate("Not connected."));
    // The reference is copied under the read lock and keeps the back end alive; the lock itself is
    // released before the work starts.
    backend = fBackend;
  }
  const TRef<IDBHeldTransaction> held = Supports<IDBHeldTransaction>(backend);
  if (!held || !held->BeginHeldTransaction()) return false;
  {
    // The guard lives only in this block, around the work. The block ends before the commit, so
    // the rollback belongs to errors of iWork alone.
    TUndoOnError rollback([&held] { held->RollbackHeldTransaction(); });
    iWork();
  }
  held->CommitHeldTransaction();
  return true;
}

// Answers three kinds of question with one request. Each output list gets the length of its input
// list, and an entry stays null where nothing was found, so results are read by the index of the
// question.
void TBaseDBConnection::LookupPlaylistItems(const std::vector<std::string>& iIDs,
                                            const std::vector<std::string>& iFilenames,
                                            const std::vector<std::string>& iExternalIDs,
                                            std::vector<TRef<IPlaylistItem>>& oByID,
                                            std::vector<TRef<IPlaylistItem>>& oByFilename,
                                            std::vector<TRef<IPlaylistItem>>& oByExternalID) {
  TOperationScope operation(*this);
  CheckConnected();
  oByID.assign(iIDs.size(), nullptr);
  oByFilename.assign(iFilenames.size(), nullptr);
  oByExternalID.assign(iExternalIDs.size(), nullptr);
  TRef<IPersistentObject> request = DBNewObject();
  TRef<IPersistentArray> ids = request->CreateArray("IDs");
  for (const std::string& id : iIDs) ids->AddString(id);
  // A file outside every storage has no item, as ReverseLookup finds.
  TRef<IPersistentArray> files = request->CreateArray("Files");
  // Maps the position in the request back to iFilenames, since files outside every storage are not
  // sent. With three names of which the second is outside, asked is {0, 2}, and the second answer
  // belongs to oByFilename[2].
  std::vector<size_t> asked;
  TRef<IStrings> locations = GetLocked(fStorageLocations);
  std::vector<std::pair<std::string, std::string>> lowerLocations;
  for (int32_t i = 0; i < locations->GetCount(); ++i)
    lowerLocations.emplace_back(locations->GetName(i), LowerCase(locations->GetValueFromIndex(i)));
  for (size_t f = 0; f < iFilenames.size(); ++f) {
    const std::string lowerName = LowerCase(iFilenames[f]);
    for (int32_t i = 0; i < locations->GetCount(); ++i) {
      const std::string& location = lowerLocations[size_t(i)].second;
      // Case is ignored and the first storage that fits wins. A location "D:\Music\" fits
      // "d:\music\a.mp3", and "a.mp3" is sent together with the name of the storage.
      if (location.empty() || lowerName.compare(0, location.size(), location) != 0) continue;
      TRef<IPersistentArray> pair = DBNewArray();
      pair->AddString(lowerLocations[size_t(i)].first);
      pair->AddString(iFilenames[f].substr(locations->GetValueFromIndex(i).size()));
      files->Add(pair);
      asked.push_back(f);
      break;
    }
  }
  TRef<IPersistentArray> externalIDs = request->CreateArray("ExternalIDs");
  for (const std::string& id : iExternalIDs) externalIDs->AddString(id);
  TRef<IPersistentStorage> result = ProcessRequest("POST", "/batch/items/lookup", request, nullptr);
  TRef<IPersistentObject> answer = result ? result->AsObject() : nullptr;
  if (!answer) throw EInvalidItem(Translate("Invalid item."));
  // Each answer must list as many entries as were asked for.
  const auto read = [&](const char* iName, size_t iCount, const std::function<void(size_t, TRef<IPlaylistItem>)>& iSet) {
    TRef<IPersistentArray> found;
    if (!answer->FindArray(iName, found) || found->GetCount() != int32_t(iCount))
      throw EInvalidItem(Translate("Invalid item."));
    for (size_t k = 0; k < iCount; ++k) {
      TRef<IPersistentStorage> node = found->GetItem(int32_t(k));
      // A node that is no object means not found and leaves the null that was assigned at the
      // start.
      if (node && node->GetType() == ptObject) iSet(k, ItemFromDocument(node->AsObject()));
    }
  };
  read("IDs", iIDs.size(), [&](size_t k, TRef<IPlaylistItem> item) { oByID[k] = std::move(item); });
  read("Files", asked.size(), [&](size_t k, TRef<IPlaylistItem> item) { oByFilename[asked[k]] = std::move(item); });
  read("ExternalIDs", iExternalIDs.size(),
       [&](size_t k, TRef<IPlaylistItem> item) { oByExternalID[k] = std::move(item); });
}

// The answer lists the files of the deleted items in storage form, and oFilenames receives them as
// local paths. An answer that is no array leaves oFilenames empty but not null.
void TBaseDBConnection::DeleteItemsByID(const TRef<IStrings>& iIDs, TRef<IStrings>& oFilenames) {
  oFilenames = TRef<IStrings>(new TStringsAdapter());
  TOperationScope operation(*this);
  CheckConnected();
  TRef<IPersistentStorage> result = ProcessRequest("DELETE", "/items/", iIDs->Save(), nullptr);
  if (!result || result->GetType() != ptArray) return;
  TRef<IPersistentArray> files = result->AsArray();
  TRef<IStrings> forward = GetLocked(fStorageLookupForward);
  for (int32_t i = 0; i < files->GetCount(); ++i) {
    TRef<IPersistentStorage> name = files->GetItem(i);
    if (name && name->GetType() == ptString)
      oFilenames->Add(RemapStoragePath(name->AsString()->GetValue(), forward));
  }
}

void TBaseDBConnection::DeleteItemByID(const std::string& iID) {
  TRef<IStrings> ids(new TStringsAdapter());
  ids->Add(iID);
  TRef<IStrings> files;
  DeleteItemsByID(ids, files);
}

// The database is compared first because an ID means something only within its own database; the
// ID of a foreign item could name a different row here.
void TBaseDBConnection::DeleteItem(const TRef<IPlaylistItem>& iItem) {
  if (!iItem || iItem->GetDatabase() != GetUniqueID()) throw EMessage("DeleteItem: Invalid database");
  DeleteItemByID(iItem->GetDatabaseID());
}

// Only the IDs are taken from the folder listing. The items themselves are then read through
// CreatePlaylistItems, so a large folder is fetched in batches and the playlist keeps the order of
// the listing. An answer that is no array gives an empty playlist.
TRef<IPlaylist> TBaseDBConnection::GetFolderContent(const std::string& iID) {
  TOperationScope operation(*this);
  CheckConnected();
  TRef<IStrings> parameters(new TStringsAdapter());
  parameters->AddValue("folder", iID);
  TRef<IPersistentStorage> result = ProcessRequest("GET", "/items/", nullptr, parameters);
  TRef<IPlaylist> playlist = CreatePlaylist(fInstance);
  if (result && result->GetType() == ptArray) {
    TRef<IPersistentArray> array = result->AsArray();
    std::vector<std::string> ids;
    for (int32_t i = 0; i < array->GetCount(); ++i)
      if (TRef<IPersistentObject> o = array->GetItem(i)->AsObject()) ids.push_back(o->FindString("_id", ""));
    for (const TRef<IPlaylistItem>& item : CreatePlaylistItems(ids)) playlist->Add(TRef<IInterface>(item));
  }
  return playlist;
}

void TBaseDBConnection::DeleteAllItemsFromFolder(const std::string& iID) {
  ProcessRequest("DELETE", "/folders/" + iID + "/items/all", nullptr, nullptr);
}

void TBaseDBConnection::AddItemToFolder(const std::string& iItem, const std::string& iFolder) {
  TRef<IPersistentArray> ids = DBNewArray();
  ids->AddString(iItem);
  ProcessRequest("POST", "/folders/" + iFolder + "/items/", ids, nullptr);
}

// Only the first storage whose location begins the file name is asked, ignoring case; if it does
// not know the file, later storages are not tried. A null result therefore means either no item or
// a file outside every storage.
TRef<IPlaylistItem> TBaseDBConnection::DoReverseLookup(const std::string& iFilename) {
  TRef<IStrings> locations = GetLocked(fStorageLocations);
  const std::string lowerName = LowerCase(iFilename);
  for (int32_t i = 0; i < locations->GetCount(); ++i) {
    const std::string location = locations->GetValueFromIndex(i);
    if (location.empty() || lowerName.compare(0, location.size(), LowerCase(location)) != 0) continue;
    TRef<IStrings> parameters(new TStringsAdapter());
    parameters->AddValue("storage", locations->GetName(i));
    parameters->AddValue("filename", iFilename.substr(location.size()));
    TRef<IPersistentStorage> result = ProcessRequest("GET", "/reverselookup", nullptr, parameters);
    if (!result || result->GetType() != ptObject) return {};
    return ItemFromDocument(result->AsObject());
  }
  return {};
}

}  // namespace tessaron
