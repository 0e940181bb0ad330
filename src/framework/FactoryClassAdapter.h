// The IFactoryClass face of an instance object class, through which the
// factory reads class attributes and creates objects.
#pragma once

#include "framework/InstanceObject.h"
#include "interfaces/Objects.h"

namespace tessaron {

// Forwards each IFactoryClass call to the one TInstanceObjectClass given to the constructor and
// keeps no other data of its own. Attributes, class initialisation and both ways of creating an
// object therefore follow that class's own behaviour, and its results and exceptions reach the
// caller unchanged.
class TFactoryClassAdapter : public TInterfacedObject, public virtual IFactoryClass {
 public:
  explicit TFactoryClassAdapter(const TInstanceObjectClass& iClass) : fClass(iClass) {}

  std::string GetClassID() override { return fClass.GetClassID(); }
  std::string GetClassDescription() override { return fClass.GetClassDescription(); }
  std::string GetClassTypeDescription() override { return fClass.GetClassTypeDescription(); }
  std::string GetClassCategory() override { return fClass.GetClassCategory(); }
  int32_t GetClassPriority() override { return fClass.GetClassPriority(); }
  void InitializeClass(const TRef<IInstanceData>& iInstance) override { fClass.InitializeClass(iInstance); }
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) override {
    return fClass.CreateInstance(iInstance);
  }
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance,
                                                const TVariantArray& iParameters) override {
    return fClass.CreateInstanceWithParameters(iInstance, iParameters);
  }

  // The adapted class.
  const TInstanceObjectClass& GetAdaptedClass() const noexcept { return fClass; }

 protected:
  // Held by reference, not copied or owned: the class object must outlive this adapter, since
  // every forwarded call and GetAdaptedClass reach through it.
  const TInstanceObjectClass& fClass;
};

}  // namespace tessaron
