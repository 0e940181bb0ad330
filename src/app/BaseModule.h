// Modules and run modes.
//
// TBaseModule: the base of every module.  Its ID is the class name between
// the leading "T" and "Module" (TDBServerModule: DBServer); Initialize
// registers the module's classes with the factory (each module calls the
// base first); Finalize releases the module's hold on the instance.
//
// TModuleList: the loaded modules in load order.
//
// TBaseMainWindowClass: the base of the run modes registered under
// IMainWindowClass; each supplies its class ID (the mode name) and Run.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "framework/UpdateObject.h"
#include "interfaces/Modules.h"

namespace tessaron {

class TBaseModule : public TUpdateObject, public virtual IModule {
 public:
  explicit TBaseModule(const TRef<IInstanceData>& iInstance);

  // "Cannot determine module ID: %s" for a class not named T...Module.
  std::string GetID() override;
  // The module ID.
  std::string GetDescription() override;
  std::string GetAuthor() override;
  // "built-in" (translated).
  std::string GetVersion() override;
  // A new empty list.
  TRef<IStrings> GetCommandList() override;
  void Initialize() override {}
  void Finalize() override;
};

// The ID of a module class name ("TCoreModule": "Core").
std::string ModuleIDFromClassName(const std::string& iClassName);

class TModuleList : public TInterfacedObject, public virtual IModuleList {
 public:
  void Add(const TRef<IModule>& iModule) override;
  int32_t GetCount() override;
  // EListError outside the list.
  TRef<IModule> GetItem(int32_t iIndex) override;

 private:
  std::mutex fLock;
  std::vector<TRef<IModule>> fItems;
};

class TBaseMainWindowClass : public TInterfacedObject, public virtual IMainWindowClass {
 public:
  std::string GetClassDescription() override { return {}; }
  // "Main window" (translated).
  std::string GetClassTypeDescription() override;
  std::string GetClassCategory() override { return {}; }
  int32_t GetClassPriority() override { return 0; }
  void InitializeClass(const TRef<IInstanceData>& iInstance) override {}
  // "Call Run() instead."
  TRef<IInterface> CreateInstance(const TRef<IInstanceData>& iInstance) override;
  TRef<IInterface> CreateInstanceWithParameters(const TRef<IInstanceData>& iInstance,
                                                const TVariantArray& iParameters) override;
};

}  // namespace tessaron
