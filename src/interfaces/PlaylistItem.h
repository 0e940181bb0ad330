// The playlist item as the services of the application instance see it: the
// system log passes items to the log interfaces, the instance hands out the
// repository items.  The item model adds the item's operations here.
#pragma once

#include "interfaces/Objects.h"

namespace tessaron {

class IPlaylistItem : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{3F7CD9B8-D90C-46AC-9373-720A1423AB4C}");
};

}  // namespace tessaron
