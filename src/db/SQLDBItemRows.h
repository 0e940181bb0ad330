// Library items as rows of the music database and back: the `items` row
// with its icon, attributes, cue markers, further cue data and container
// entries.  The item routes, the item lists (reverse lookup) and the hour
// playlists share them.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Playlist.h"
#include "interfaces/PlaylistItem.h"
#include "interfaces/SQL.h"

namespace tessaron {

class TDBRequest;

// The item of one `items` row, by its ID (decimal text) or, with
// iExternalID, by its external ID.  EInvalidItem "Invalid item ID: %s" when
// there is no such row.
TRef<IPlaylistItem> ReadDBItem(const TDBRequest& iRequest, const std::string& iID, bool iExternalID);

// Appends the items of rows (item ID, XML, timing key, fixed time, ...) to
// iPlaylist: library items from the library, customised ones from their XML
// with the library's current file name, others from their XML.
void ReadDBPlaylistRows(const TDBRequest& iRequest, ISQLResultSet& iRows, const TRef<IPlaylist>& iPlaylist);

// The item an upload document describes (its member "Class"); Exception
// "Invalid PlaylistItem Class: %s" for a class that is not registered.
TRef<IPlaylistItem> DBItemFromDocument(const TDBRequest& iRequest, const TRef<IPersistentObject>& iDocument);

// Binds the item's `items` columns (title ... filename, see the routes) to a
// statement that names them all as parameters.  Exception "Invalid
// filename: %s" for a local name outside the storage form, "Invalid location
// type" for another kind of location.
void BindDBItemColumns(ISQLPreparedStatement& ioStatement, const TRef<IPlaylistItem>& iItem);

// Writes the icon, attributes, cue markers, cue data and container entries
// of item iID (after its `items` row).
void SaveDBItemDetails(const TDBRequest& iRequest, int64_t iID, const TRef<IPlaylistItem>& iItem);

// The XML an entry of a container or an hour keeps beside its item ID when
// it is customised: without the fields the library holds.
constexpr uint32_t DBCustomizedEntryFilter = 0x90;

// The class ID of an item ("File", "Container", ...).
std::string DBItemClassID(const TRef<IPlaylistItem>& iItem);

}  // namespace tessaron
