// A job handed to a worker thread (the instance's asynchronous worker).
#pragma once

#include "interfaces/Interface.h"

namespace tessaron {

class IRunnable : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{4BE3C890-A674-465F-AEDE-A8B337604478}");
  virtual void Run() = 0;
};

}  // namespace tessaron
