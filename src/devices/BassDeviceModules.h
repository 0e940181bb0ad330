// The modules of the professional interfaces, each a module of its own so
// that the modules page lists it and an installation can leave it out:
//
// - TBassASIOModule ("ASIO Audio") creates a physical device for every ASIO
//   driver (on JACK: a server), whose channel groups become playback and
//   record devices "BASSASIO:%d:%d".  It needs the audio module, which the
//   program creates before it ("BassAudio module not found" otherwise).
// - TBassWASAPIModule ("WASAPI Audio Output") creates a physical device for
//   every enabled WASAPI endpoint (on ALSA: a PCM), each offering playback
//   devices per channel pair or one record device ("WASAPI:%s...").
//
// Both keep their devices from Initialize to Finalize.
#pragma once

#include <string>
#include <vector>

#include "app/BaseModule.h"
#include "devices/AsioDevices.h"
#include "devices/WasapiDevices.h"

namespace tessaron {

class IBassASIOModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{5B0E3C71-2A8D-4F6B-9E41-C7D2A6F0B813}");
  // The drivers, in driver order.
  virtual int32_t GetDeviceCount() = 0;
  virtual TRef<TBassASIOPhysicalDevice> GetDevice(int32_t iIndex) = 0;
};

class IBassWASAPIModule : public virtual IModule {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{9D4A61E2-73B5-4C08-A1F6-2E8B5D07C934}");
  // The endpoints, in enumeration order.
  virtual const TWASAPIDevices& GetDevices() = 0;
};

class TBassASIOModule : public TBaseModule, public virtual IBassASIOModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
  void Finalize() override;
  int32_t GetDeviceCount() override { return int32_t(fPhysicalDevices.size()); }
  TRef<TBassASIOPhysicalDevice> GetDevice(int32_t iIndex) override;

 private:
  std::vector<TRef<TBassASIOPhysicalDevice>> fPhysicalDevices;
};

class TBassWASAPIModule : public TBaseModule, public virtual IBassWASAPIModule {
 public:
  using TBaseModule::TBaseModule;
  std::string GetDescription() override;
  void Initialize() override;
  void Finalize() override;
  const TWASAPIDevices& GetDevices() override { return fDevices; }

 private:
  TWASAPIDevices fDevices;
};

}  // namespace tessaron
