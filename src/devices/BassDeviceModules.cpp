/*
 * Creates the devices of two further audio back ends at Initialize, holds them as members and
 * drops them at Finalize, before the base class finalizes.
 */
#include "devices/BassDeviceModules.h"

#include "devices/BassAudioModule.h"
#include "framework/Translation.h"
#include "interfaces/Exceptions.h"

namespace tessaron {

// ---- TBassASIOModule ----

std::string TBassASIOModule::GetDescription() { return Translate("JACK Audio"); }

void TBassASIOModule::Initialize() {
  TBaseModule::Initialize();
  bool found = false;
  // Stops at the first module offering IBassAudioModule; without an instance the list is nil, so
  // the exception below follows and no device is created.
  if (TRef<IModuleList> modules = fInstance ? fInstance->GetModules() : TRef<IModuleList>())
    for (int32_t i = 0; !found && i < modules->GetCount(); ++i) found = bool(Supports<IBassAudioModule>(modules->GetItem(i)));
  if (!found) throw Exception("BassAudio module not found");
  fPhysicalDevices = CreateASIODevices(fInstance);
}

void TBassASIOModule::Finalize() {
  fPhysicalDevices.clear();
  TBaseModule::Finalize();
}

TRef<TBassASIOPhysicalDevice> TBassASIOModule::GetDevice(int32_t iIndex) {
  // Counts from 0: with two devices, -1 and 2 both give nil, as does every index after Finalize.
  if (iIndex < 0 || size_t(iIndex) >= fPhysicalDevices.size()) return {};
  return fPhysicalDevices[size_t(iIndex)];
}

// ---- TBassWASAPIModule ----

std::string TBassWASAPIModule::GetDescription() { return Translate("ALSA Audio Output"); }

void TBassWASAPIModule::Initialize() {
  TBaseModule::Initialize();
  fDevices = CreateWASAPIDevices(fInstance);
}

void TBassWASAPIModule::Finalize() {
  fDevices = TWASAPIDevices();
  TBaseModule::Finalize();
}

}  // namespace tessaron
