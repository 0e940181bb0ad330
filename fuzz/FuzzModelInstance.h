// The small instance of the model's fuzz targets: a dispatcher and a factory
// with the item classes and whatever storages the target registers.
#pragma once

#include <memory>

#include "framework/MessageDispatcher.h"
#include "interfaces/InstanceData.h"
#include "model/Factory.h"
#include "model/PlaylistItemFactory.h"

namespace tessaron::fuzz {

class TFuzzModelInstance : public TInterfacedObject, public virtual IInstanceData {
 public:
  // After construction: the registration hands out references to the instance.
  void Setup(void (*iRegister)(const TRef<IFactory>&)) {
    fFactory = MakeRef<TFactory>(this);
    RegisterItemModelClasses(TRef<IFactory>(fFactory.get()));
    if (iRegister) iRegister(TRef<IFactory>(fFactory.get()));
  }
  TRef<IMessageDispatcher> GetMessageDispatcher() override { return TRef<IMessageDispatcher>(fDispatcher.get()); }
  TRef<IFactory> GetFactory() override { return TRef<IFactory>(fFactory.get()); }

 private:
  std::unique_ptr<TMessageDispatcher> fDispatcher = std::make_unique<TMessageDispatcher>();
  TRef<TFactory> fFactory;
};

// One instance per program; it lives to the end, with its dispatcher threads.
inline TRef<IInstanceData> FuzzModelInstance(void (*iRegister)(const TRef<IFactory>&)) {
  static TFuzzModelInstance* instance = [&] {
    auto* i = new TFuzzModelInstance();
    i->_AddRef();
    i->Setup(iRegister);
    return i;
  }();
  return TRef<IInstanceData>(instance);
}

}  // namespace tessaron::fuzz
