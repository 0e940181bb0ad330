// The route files of the SQL back end.  Each attaches its handlers to the
// back end's route table (see the contract in db/SQLDBBackend.h); the back
// end calls all of them once, when the table is first used.
#pragma once

namespace tessaron {

class TDBRouteTable;

// Configuration, stations, storages and reference lists (SQLDBConfigRoutes.cpp).
void AddConfigRoutes(TDBRouteTable& ioTable);
// Items (SQLDBItemRoutes.cpp).
void AddItemRoutes(TDBRouteTable& ioTable);
// Item lists and search (SQLDBItemListRoutes.cpp).
void AddItemListRoutes(TDBRouteTable& ioTable);
// Folders (SQLDBFolderRoutes.cpp).
void AddFolderRoutes(TDBRouteTable& ioTable);
// Hour playlists and the play log (SQLDBPlaylistRoutes.cpp).
void AddPlaylistRoutes(TDBRouteTable& ioTable);
// Hour templates and template assignments (SQLDBTemplateRoutes.cpp).
void AddTemplateRoutes(TDBRouteTable& ioTable);

}  // namespace tessaron
