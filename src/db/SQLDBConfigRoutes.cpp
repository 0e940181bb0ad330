// Routes of the SQL back end: Configuration, stations, storages and reference lists.
#include "db/SQLDBBackend.h"
#include "db/SQLDBRoutes.h"

namespace tessaron {

void AddConfigRoutes(TDBRouteTable& ioTable) {}

}  // namespace tessaron
