// Base of objects that implement interfaces but are owned and freed
// explicitly by their owner (the message dispatcher, the message queues, the
// factory).  Interface references to them do not count and must not outlive
// the owner's copy.
#pragma once

#include "interfaces/Interface.h"

namespace tessaron {

class TSemiInterfacedObject : public virtual IInterface {
 public:
  int32_t _AddRef() noexcept override { return 0; }
  int32_t _Release() noexcept override { return 0; }
  ~TSemiInterfacedObject() override = default;

 protected:
  TSemiInterfacedObject() = default;
  TSemiInterfacedObject(const TSemiInterfacedObject&) = delete;
  TSemiInterfacedObject& operator=(const TSemiInterfacedObject&) = delete;
};

}  // namespace tessaron
