// Routes of the SQL back end: Items.
#include "db/SQLDBBackend.h"
#include "db/SQLDBRoutes.h"

namespace tessaron {

void AddItemRoutes(TDBRouteTable& ioTable) {}

}  // namespace tessaron
