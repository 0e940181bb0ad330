// The program's modules: the fixed list in its fixed order, and the core
// module.  Modules whose platform does not exist here are not in the list;
// the others are created in order, those still to be written being skipped
// (docs/model.md, "Start-up, modules and run modes", names both).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/BaseModule.h"

namespace tessaron {

// The core module: the item, cue data, playlist file, action and standard
// attribute classes.
class TCoreModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  // "Core Module" (translated).
  std::string GetDescription() override;
  void Initialize() override;
};

// The regions module: the region container item.
class TRegionsModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  // "Regionalization support" (translated).
  std::string GetDescription() override;
  void Initialize() override;
};

struct TModuleSlot {
  // The module's class name ("TCoreModule").
  std::string ClassName;
  // Creates the module with the instance; empty for a module still to come.
  std::function<TRef<IModule>(const TRef<IInstanceData>&)> Create;
};

// The fixed module list in load order.
const std::vector<TModuleSlot>& ModuleSlots();

// Creates every available module in order and hands it to AddModule.
void CreateModules(const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
