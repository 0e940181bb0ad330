/*
 * Copies a local file into one of the database's storages and registers it as an item, lists the
 * file names of a storage and deletes local files. UploadFile works on a clone: the checks come
 * first, then the path inside the storage is worked out, the file is copied and the item is saved
 * last, so no item is saved before its file is in place. The listing calls the back end directly
 * instead of through ProcessRequest, so it does its own connection check and wakes the connect
 * thread itself on a store error.
 */
#include "db/LocalDBConnection.h"

#include <filesystem>

#include "app/Placeholders.h"
#include "db/DBUploads.h"
#include "db/Storages.h"
#include "framework/FileHelpers.h"
#include "framework/StringsAdapter.h"
#include "framework/SystemHelpers.h"
#include "framework/TextFormat.h"
#include "framework/TimeHelpers.h"
#include "framework/Translation.h"
#include "framework/UpdateScope.h"
#include "interfaces/Exceptions.h"
#include "interfaces/SQL.h"

namespace tessaron {

TRef<IFilePlaylistItem> TBaseLocalDBConnection::UploadFile(const TRef<IFilePlaylistItem>& iItem,
                                                           const std::string& iStorage,
                                                           const std::string& iDefaultFolder,
                                                           const std::string& iReplacesID,
                                                           const TRef<IProgressIndicator>&) {
  CheckConnected();
  TRef<IFilePlaylistItem> copy = Supports<IFilePlaylistItem>(iItem->Clone());
  const std::string uniqueID = GetUniqueID();
  // An item ID means something only together with the unique ID of its database, so both are
  // compared. Replacing an item skips this test, but not the reverse lookup below.
  if (iReplacesID.empty() && copy->GetDatabase() == uniqueID && !copy->GetDatabaseID().empty())
    throw EMessage(Translate("Item is already registered in this database."));
  const std::string source = copy->GetFilename();
  if (DoReverseLookup(source)) throw EMessage(Translate("Item is already registered in this database"));
  if (GetURLKind(source) != ukLocalFile)
    throw EMessage(FormatMessageText(Translate("Cannot upload %s"), {source}));
  const std::string relative = DBUploadStoragePath(*this, copy, iStorage, source);
  // The item is saved with the storage's name instead of a local path, so it stays valid when the
  // storage's location changes.
  copy->SetFilename("storage:///" + iStorage + "/" + relative);
  const std::string stored = DoUploadFile(source, copy, relative, iStorage);
  try {
    return DBSaveUploadedItem(*this, copy, iReplacesID, iDefaultFolder);
  } catch (...) {
    // No item refers to the copy: left behind it would block the name and
    // be taken for a new file by the next synchronisation.
    std::error_code error;
    // The error_code form does not throw, so the error that reaches the caller is the one from the
    // save.
    std::filesystem::remove(stored, error);
    throw;
  }
}

std::string TBaseLocalDBConnection::DoUploadFile(const std::string& iSource, const TRef<IFilePlaylistItem>& iItem,
                                                 const std::string& iRelativePath, const std::string& iStorage) {
  DebugLog("Upload " + iSource + " to " + iItem->GetFilename() + ", which is " + iRelativePath + " in storage " +
           iStorage);
  return CopyFileIntoDBStorage(iSource, iStorage, GetStorageLocation(iStorage), iRelativePath);
}

void TBaseLocalDBConnection::GetFilenamesForStorage(const std::string& iStorage, TRef<IStrings>& oFilenames,
                                                    TRef<IStrings>& oIDs) {
  // Both lists are replaced before the checks, so the caller holds empty lists when one of them
  // throws.
  oFilenames = TRef<IStrings>(new TStringsAdapter());
  oIDs = TRef<IStrings>(new TStringsAdapter());
  TOperationScope operation(*this);
  CheckConnected();
  TRef<ISQLDBBackend> backend = Supports<ISQLDBBackend>(GetLocked(fBackend));
  if (!backend) throw EMessage(Translate("Operation not supported"));
  try {
    backend->GetFilenamesForStorage(iStorage, oFilenames, oIDs);
  } catch (const ESQLError&) {
    // As with every request: a failed store is tested at once.
    WakeConnectThread();
    throw;
  }
}

void TBaseLocalDBConnection::DoDeleteFile(const std::string& iFilename) { DeleteLocalDBFile(iFilename); }

}  // namespace tessaron
