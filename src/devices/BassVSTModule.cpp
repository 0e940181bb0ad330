/*
 * Makes both plug-in hosts available to the factory, registered under the interface of stream
 * chain effects. The module does this while it initialises, after its base class.
 */
#include "devices/BassVSTModule.h"

#include "devices/BassVSTPlugin.h"
#include "devices/BassWADSPPlugin.h"
#include "framework/Translation.h"
#include "interfaces/Factory.h"

namespace tessaron {

void RegisterPluginHostClasses(const TRef<IFactory>& iFactory) {
  // Without a factory nothing is registered and no error is raised.
  if (!iFactory) return;
  iFactory->RegisterClass(IBassStreamDSPPlugin::IID, ClassOf<TBassVSTPlugin>().CreateAdapter(), 0);
  iFactory->RegisterClass(IBassStreamDSPPlugin::IID, ClassOf<TBassWADSPPlugin>().CreateAdapter(), 0);
}

std::string TBassVSTModule::GetDescription() { return Translate("LV2 and Winamp DSP plugin support"); }

void TBassVSTModule::Initialize() {
  TBaseModule::Initialize();
  RegisterPluginHostClasses(Service<IFactory>());
}

}  // namespace tessaron
