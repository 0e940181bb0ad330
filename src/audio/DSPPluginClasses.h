// Registration of the built-in effects with the factory: the effects offered
// for stream chains (under IBassStreamDSPPlugin) and for file chains (under
// IBassFileDSPPlugin), in the order the chain page lists them.  Called by
// the audio module at start-up.
#pragma once

#include "interfaces/Factory.h"

namespace tessaron {

void RegisterBuiltInDSPPlugins(const TRef<IFactory>& iFactory);

}  // namespace tessaron
