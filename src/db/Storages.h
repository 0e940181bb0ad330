// Storages of the own music database: the root folders its audio files live
// in.  Inside the database a file is named "storage:///<ID>/" and its path
// inside the storage; on this computer each storage lives at a location
// decided at every connect.  TDBStorages keeps the lists that map file names
// between the two forms; the free functions do the file work of a local
// connection: copying a file into a storage and deleting a local file.
//
// A storage path never leaves its storage: relative paths (an import
// folder's expansion, an uploaded file's name) are resolved against the
// storage's root without following it outside ("..", absolute paths and
// links pointing out are refused), and an upload is written through the safe
// writer, so a copy that fails half-way leaves no file behind.
#pragma once

#include <string>

#include "interfaces/PersistentStorage.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/Strings.h"

namespace tessaron {

// What decides where a storage lives here.
struct TDBStorageLocationSettings {
  // Redirections are used (the connection offers them): "StorageLocation"
  // and the storage ID = the folder.
  bool fRedirection = false;
  TRef<IStrings> fOverrideLocations;
  // The network client names storage files on the database server.
  bool fUseDBUrls = false;
  std::string fDatabaseID;
};

// The storage lists of one connection; its owner's lock guards it.
class TDBStorages {
 public:
  TDBStorages();

  // Rebuilds the lists from the "/storages/" document array, in its order:
  // each storage's location is its redirection, else with database
  // locations "dbserver:<database ID>:<storage ID>:", else its
  // "DefaultLocation" (folders with a path delimiter at their end).
  void Register(const TRef<IPersistentArray>& iStorages, const TDBStorageLocationSettings& iSettings);

  // ID=Name, ID=location, "storage:///<ID>/"=location, location="storage:///<ID>/".
  const TRef<IStrings>& GetStorages() const { return fStorages; }
  const TRef<IStrings>& GetLocations() const { return fLocations; }
  const TRef<IStrings>& GetLookupForward() const { return fLookupForward; }
  const TRef<IStrings>& GetLookupBackward() const { return fLookupBackward; }

  // The location of a storage ID; raises "Invalid storage" for an unknown one.
  std::string GetStorageLocation(const std::string& iStorage) const;

  // Storage form to local form and back.
  std::string ToLocal(const std::string& iFilename) const;
  std::string ToStorage(const std::string& iFilename) const;

 private:
  TRef<IStrings> fStorages, fLocations, fLookupForward, fLookupBackward;
};

// The storage prefix of a storage ID: "storage:///<ID>/".
std::string DBStoragePrefix(const std::string& iStorage);

// The file name with the first entry of iLookup whose name begins it
// (letter case counts) replaced by that entry's value; unchanged when no
// entry matches.
std::string RemapStoragePath(const std::string& iFilename, const TRef<IStrings>& iLookup);

// Maps the file name of a file item and, recursively, of every item inside
// a container or in the filler and regions of a region container.
void RemapItemStoragePaths(const TRef<IPlaylistItem>& iItem, const TRef<IStrings>& iLookup);

// The path inside a storage of an uploaded file: the expanded import folder
// (may be empty) with a delimiter at its end, then the file's own name.
std::string DBStorageUploadPath(const std::string& iExpandedImportFolder, const std::string& iSourceFilename);

// The full path of a relative path inside a storage folder, with "." and
// ".." resolved and links of the part that exists followed; raises
// "Invalid path %s in storage %s" when it would lie outside the storage.
std::string ResolveDBStoragePath(const std::string& iLocation, const std::string& iRelativePath);

// Copies a local file into a storage (the upload of a local connection):
// the location must be a local folder ("Invalid location for storage %s:
// %s"), the target inside it must not exist ("Cannot copy to %s: file
// exists."); missing folders are made and the file is written through the
// safe writer, so a failed copy leaves nothing at the target.  Returns the
// target's full path.
std::string CopyFileIntoDBStorage(const std::string& iSource, const std::string& iStorage,
                                  const std::string& iLocation, const std::string& iRelativePath);

// Deletes a local file: "The file %s cannot be deleted because it is not a
// local file." for an address, "Error deleting %s: %s" when it fails.
void DeleteLocalDBFile(const std::string& iFilename);

}  // namespace tessaron
