// Storage files of the own music database on this computer: the file work
// of a local connection, copying a file into a storage and deleting a local
// file.  (The mapping of file names between "storage:///<ID>/" and the
// storages' locations belongs to the connection, db/OwnDatabase.h.)
//
// A storage path never leaves its storage: relative paths (an import
// folder's expansion, an uploaded file's name) are resolved against the
// storage's root without following it outside ("..", absolute paths and
// links pointing out are refused), and an upload is written through the safe
// writer, so a copy that fails half-way leaves no file behind.
#pragma once

#include <string>

namespace tessaron {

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
