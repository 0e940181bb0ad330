// Routes of the SQL back end: Hour templates and template assignments.
#include "db/SQLDBBackend.h"
#include "db/SQLDBRoutes.h"

namespace tessaron {

void AddTemplateRoutes(TDBRouteTable& ioTable) {}

}  // namespace tessaron
