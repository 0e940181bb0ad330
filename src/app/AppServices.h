// The creators of the services this layer builds for the application
// instance: serial ports, client list, module list, remote controller, database list,
// standard attributes (loaded at Initialize), and the start of the standard
// action lists (on air, off air, PFL) on the instance's worker.
#pragma once

#include "app/InstanceData.h"

namespace tessaron {

void AddAppServiceCreators(TInstanceServiceCreators& ioCreators);

}  // namespace tessaron
