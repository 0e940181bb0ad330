// Routes of the SQL back end: Item lists and search.
#include "db/SQLDBBackend.h"
#include "db/SQLDBRoutes.h"

namespace tessaron {

void AddItemListRoutes(TDBRouteTable& ioTable) {}

}  // namespace tessaron
