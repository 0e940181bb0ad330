// Registration of the core module's playlist storages that follow the
// ".qxp" ones: the desktop importer, the M3U importer and exporter, the HTML
// export and the custom text export, in this order, with priority 0.
#pragma once

#include "interfaces/Factory.h"

namespace tessaron {

void RegisterCorePlaylistStorages(const TRef<IFactory>& iFactory);

}  // namespace tessaron
