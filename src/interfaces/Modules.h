// Modules: the objects that contribute everything beyond the framework and
// the instance by registering their classes with the factory.
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Objects.h"
#include "interfaces/Strings.h"

namespace tessaron {

class IModule : public virtual IUpdateObject {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{A55141AF-ED0A-4E0A-92EE-5803B5914C9F}");
  virtual std::string GetID() = 0;
  virtual std::string GetDescription() = 0;
  virtual std::string GetAuthor() = 0;
  virtual std::string GetVersion() = 0;
  // Text commands the module adds to the instance's command list.
  virtual TRef<IStrings> GetCommandList() = 0;
  // Registers the module's classes.
  virtual void Initialize() = 0;
  // Releases the module's hold on the instance.
  virtual void Finalize() = 0;
};

// The loaded modules in load order.
class IModuleList : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{B97E6630-934F-4051-8847-5CA9FF2DEA95}");
  virtual void Add(const TRef<IModule>& iModule) = 0;
  virtual int32_t GetCount() = 0;
  virtual TRef<IModule> GetItem(int32_t iIndex) = 0;
};

}  // namespace tessaron
