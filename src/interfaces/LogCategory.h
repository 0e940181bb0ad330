// The categories of system log lines (on their own so that the domain
// objects' Log helper does not pull in the whole logger interface).
#pragma once

#include <cstdint>

#include "interfaces/EnumTypes.h"

namespace tessaron {

TESSARON_ENUM(TLogCategory, "lc", lcInfo, lcError, lcWarning, lcStatus, lcPlaylist, lcDebug, lcUnknown);
TESSARON_ENUM_CAPTIONS(TLogCategory, "Information", "Error", "Warning", "Status", "Playlist", "Debug", "Unknown");
using TLogCategories = TSet<TLogCategory>;

}  // namespace tessaron
