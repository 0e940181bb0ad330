// The steps an upload of a local file shares on every kind of database
// connection: where the file goes inside the storage, and how the item that
// points at it is saved.
#pragma once

#include <string>

#include "interfaces/Interface.h"

namespace tessaron {

class IFilePlaylistItem;
class TBaseDBConnection;

// Where an upload of iSource goes inside storage iStorage: below the
// storage's import folder (its placeholders filled from iItem) when it has one.
std::string DBUploadStoragePath(TBaseDBConnection& iConnection, const TRef<IFilePlaylistItem>& iItem,
                                const std::string& iStorage, const std::string& iSource);
// Saves the copy of an uploaded item: in place of the item iReplacesID when
// given, else as a new item in iDefaultFolder.
TRef<IFilePlaylistItem> DBSaveUploadedItem(TBaseDBConnection& iConnection, const TRef<IFilePlaylistItem>& iCopy,
                                           const std::string& iReplacesID, const std::string& iDefaultFolder);

}  // namespace tessaron
