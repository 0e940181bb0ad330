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
#pragma once

#include <string>

#include "db/OwnDatabase.h"

namespace tessaron {

class TBaseLocalDBConnection : public TBaseDBConnection {
 public:
  using TBaseDBConnection::TBaseDBConnection;

  TRef<IFilePlaylistItem> UploadFile(const TRef<IFilePlaylistItem>& iItem, const std::string& iStorage,
                                     const std::string& iDefaultFolder, const std::string& iReplacesID,
                                     const TRef<IProgressIndicator>& iProgressIndicator) override;

 protected:
  // Copies iSource into the storage at iRelativePath (db/Storages.h).
  virtual void DoUploadFile(const std::string& iSource, const TRef<IFilePlaylistItem>& iItem,
                            const std::string& iRelativePath, const std::string& iStorage);
  void DoDeleteFile(const std::string& iFilename) override;
};

}  // namespace tessaron
