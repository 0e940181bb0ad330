// The application instance as the object runtime sees it.
//
// Only what the framework needs so far: the message dispatcher.  The
// application instance's own issue fills in the rest of this interface
// (configuration, factory, logger, file manager, remote controller, engine,
// lists of devices, databases, clients and modules).
#pragma once

#include "interfaces/Interface.h"
#include "interfaces/Messages.h"

namespace tessaron {

class IInstanceData : public virtual IInterface {
 public:
  // No GUID yet: the application instance's issue assigns it with the rest.
  virtual TRef<IMessageDispatcher> GetMessageDispatcher() = 0;
};

}  // namespace tessaron
