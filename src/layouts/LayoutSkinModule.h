// The layout-skin module: registers the run modes "layout" (the main window
// placed from the layout file) and "designer" (the same with the layout
// designer open).
#pragma once

#include <string>

#include "app/BaseModule.h"
#include "interfaces/Modules.h"

namespace tessaron {

class IFactory;

// Registers the run modes "layout" and "designer" with the factory.
void RegisterLayoutRunModes(const TRef<IFactory>& iFactory);

class TLayoutSkinModule : public TBaseModule, public virtual ILayoutSkinModule {
 public:
  using TBaseModule::TBaseModule;
  // "Layout and Skin Support" (translated).
  std::string GetDescription() override;
  // The two run modes, after the base's initialisation.
  void Initialize() override;
};

}  // namespace tessaron
