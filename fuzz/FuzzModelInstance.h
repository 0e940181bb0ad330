// The small instance of the model's fuzz targets: a dispatcher and a factory
// with the item classes and whatever storages the target registers.
#pragma once

#include <memory>

#include "framework/MessageDispatcher.h"
#include "interfaces/InstanceData.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"
#include "support/TestInstance.h"

namespace tessaron::fuzz {

// The tests' small instance with the item model's class registry.  One per
// program; it lives to the end, with its dispatcher threads.
inline TRef<IInstanceData> FuzzModelInstance(void (*iRegister)(const TRef<IFactory>&)) {
  static test::TTestInstance* instance = [&] {
    auto* i = new test::TTestInstance();
    i->_AddRef();
    // After construction: the registration hands out references to the instance.
    TRef<IFactory> factory(MakeRef<TFactory>(i).get());
    i->SetFactory(factory);
    RegisterItemModelClasses(factory);
    if (iRegister) iRegister(factory);
    return i;
  }();
  return TRef<IInstanceData>(instance);
}

}  // namespace tessaron::fuzz
