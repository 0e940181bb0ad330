// Routes of the SQL back end: Folders.
#include "db/SQLDBBackend.h"
#include "db/SQLDBRoutes.h"

namespace tessaron {

void AddFolderRoutes(TDBRouteTable& ioTable) {}

}  // namespace tessaron
