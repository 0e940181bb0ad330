// Routes of the SQL back end: Hour playlists and the play log.
#include "db/SQLDBBackend.h"
#include "db/SQLDBRoutes.h"

namespace tessaron {

void AddPlaylistRoutes(TDBRouteTable& ioTable) {}

}  // namespace tessaron
