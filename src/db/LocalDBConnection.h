// TBaseLocalDBConnection: the own database whose storages are folders this
// computer reaches (a library file, a database server): uploading a local
// file into a storage and deleting local files.
//
// UploadFile works on a copy of the item: it refuses an item already in
// this database (one of its items unless it replaces one, or a file the
// reverse lookup finds) and a name that is no local file, before anything
// is copied or stored; the file goes to the storage's import folder (the
// pattern expanded for the item now) under its own name, through the safe
// writer, and never outside the storage's root; then the copy is stored,
// as a new item in the default folder or in place of the item it replaces.
// A failed copy stores nothing; a failed save leaves the copied file.
//
// The connection is also the permission token of its requests, and lists
// the stored files of a storage for the database window's synchronisation.
#pragma once

#include <string>

#include "db/OwnDatabase.h"
#include "interfaces/DBBackend.h"

namespace tessaron {

// The own database whose back end this computer opens itself (a file or a
// server reached directly).
class ILocalDBConnection : public virtual IDBConnection {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{8D3E6A1F-4C27-4B59-A0E8-71F2C5D9B364}");
  // The stored file names of one storage (paths inside it, sorted) and, in
  // the same order, their item IDs.  Both are cleared first; "Not
  // connected." while the connection is not.
  virtual void GetFilenamesForStorage(const std::string& iStorage, TRef<IStrings>& oFilenames,
                                      TRef<IStrings>& oIDs) = 0;
};

class TBaseLocalDBConnection : public TBaseDBConnection,
                               public virtual ILocalDBConnection,
                               public virtual IDBPermissions {
 public:
  using TBaseDBConnection::TBaseDBConnection;

  void GetFilenamesForStorage(const std::string& iStorage, TRef<IStrings>& oFilenames,
                              TRef<IStrings>& oIDs) override;

  TRef<IFilePlaylistItem> UploadFile(const TRef<IFilePlaylistItem>& iItem, const std::string& iStorage,
                                     const std::string& iDefaultFolder, const std::string& iReplacesID,
                                     const TRef<IProgressIndicator>& iProgressIndicator) override;

 protected:
  // Copies iSource into the storage at iRelativePath (db/Storages.h) and
  // answers the copy's path.
  virtual std::string DoUploadFile(const std::string& iSource, const TRef<IFilePlaylistItem>& iItem,
                            const std::string& iRelativePath, const std::string& iStorage);
  void DoDeleteFile(const std::string& iFilename) override;
};

}  // namespace tessaron
