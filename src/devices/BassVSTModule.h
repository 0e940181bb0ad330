// The module of the plug-in hosts: registers the LV2 host (class "VST") and
// the Winamp DSP member (class "WinampDSP") as effects of stream chains.
// Their configuration dialogs come with the GUI.
#pragma once

#include <string>

#include "app/BaseModule.h"
#include "interfaces/Factory.h"

namespace tessaron {

class TBassVSTModule : public TBaseModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
};

// The registrations of the module, for instances without it.
void RegisterPluginHostClasses(const TRef<IFactory>& iFactory);

}  // namespace tessaron
