#include "app/SerialPortManager.h"

#include <sys/stat.h>

#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"

namespace tessaron {

TSerialPortManager::TSerialPortManager(const TRef<IInstanceData>& iInstance)
    : TUpdateObject(iInstance), fPortList(new TStringsAdapter()) {
  TRef<IConfiguration> config = iInstance ? iInstance->GetConfig() : TRef<IConfiguration>();
  for (int32_t number = 1; number <= 50; ++number) {
    std::string name = "COM" + std::to_string(number);
    std::string path = ComPortDevicePath(config, name, number);
    struct stat info {};
    if (!path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) fPortList->Add(name);
  }
}

TSerialPortManager::~TSerialPortManager() = default;

void TSerialPortManager::BeforeDestruction() {
  FreeAdapters();
  TUpdateObject::BeforeDestruction();
}

void TSerialPortManager::FreeAdapters() {
  std::vector<std::pair<std::string, TOwned<TComPortAdapter>>> ports;
  BeginUpdate();
  ports.swap(fPorts);
  EndUpdate();
  // Outside the manager's lock: closing waits for the reader threads.
  for (auto& port : ports) {
    port.second->Close();
    port.second.reset();
  }
}

TRef<IStrings> TSerialPortManager::GetPortList() {
  TReadScope read(*this);
  return fPortList->Clone();
}

TRef<IComPort> TSerialPortManager::GetPort(const std::string& iName) {
  TUpdateScope update(*this);
  TRef<IComPort> result;
  for (auto& port : fPorts)
    if (SameText(port.first, iName)) {
      result = TRef<IComPort>(port.second.get());
      break;
    }
  if (!result) {
    TOwned<TComPortAdapter> adapter = CreateOwnedObject<TComPortAdapter>(fInstance, iName);
    result = TRef<IComPort>(adapter.get());
    fPorts.emplace_back(iName, std::move(adapter));
  }
  return result;
}

int32_t TSerialPortManager::GetAdapterCount() {
  TReadScope read(*this);
  return int32_t(fPorts.size());
}

TRef<ISerialPortManager> CreateSerialPortManager(const TRef<IInstanceData>& iInstance) {
  return TRef<ISerialPortManager>(CreateObject<TSerialPortManager>(iInstance));
}

}  // namespace tessaron
