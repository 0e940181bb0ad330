/*
 * Keeps the adapters that have been asked for and makes missing ones on demand. A request first
 * searches under a read lock, then looks up the machine's lines without a lock, and finally
 * searches again and adds under an update. On destruction the adapters are taken out of the list
 * before they are closed.
 */
#include "app/SerialPortManager.h"

#include "framework/StringsAdapter.h"
#include "framework/TextHelpers.h"
#include "framework/UpdateScope.h"
#include "interfaces/Configuration.h"

namespace tessaron {

TSerialPortManager::TSerialPortManager(const TRef<IInstanceData>& iInstance)
    : TUpdateObject(iInstance), fPortList(new TStringsAdapter()) {
  TRef<IConfiguration> config = ServiceOf<IConfiguration>(iInstance);
  for (const TComPortName& port : MapComPorts(config, ListMachineSerialPorts())) fPortList->Add(port.Name);
}

TSerialPortManager::~TSerialPortManager() = default;

// The adapters go first, while the base object they were managed under is still intact.
void TSerialPortManager::BeforeDestruction() {
  FreeAdapters();
  TUpdateObject::BeforeDestruction();
}

void TSerialPortManager::FreeAdapters() {
  std::vector<std::pair<std::string, TOwned<TComPortAdapter>>> ports;
  TUpdateScope update(*this);
  ports.swap(fPorts);
  update.End();
  // Outside the manager's lock: closing waits for the reader threads.
  for (auto& port : ports) {
    port.second->Close();
    port.second.reset();
  }
}

TRef<IStrings> TSerialPortManager::GetPortList() {
  TReadScope read(*this);
  // Callers get a copy, so changing it does not alter the manager's list. The names date from
  // construction and do not follow later plugging.
  return fPortList->Clone();
}

TRef<IComPort> TSerialPortManager::FindAdapter(const std::string& iName) {
  for (auto& port : fPorts)
    if (SameText(port.first, iName)) return TRef<IComPort>(port.second.get());
  return {};
}

TRef<IComPort> TSerialPortManager::GetPort(const std::string& iName) {
  {
    TReadScope read(*this);
    if (TRef<IComPort> found = FindAdapter(iName)) return found;
  }
  // The machine's lines as they are now (outside the manager's lock): an
  // adapter plugged in after the start is found by its name too.
  std::string machineDevice;
  TRef<IConfiguration> config = Service<IConfiguration>();
  // A name that matches no line leaves machineDevice empty, and the adapter is still made with it.
  for (const TComPortName& port : MapComPorts(config, ListMachineSerialPorts()))
    if (SameText(port.Name, iName)) machineDevice = port.Device;
  TUpdateScope update(*this);
  // Searched again because another thread may have added the same name since the read lock was
  // released; without this, one port could get two adapters.
  TRef<IComPort> result = FindAdapter(iName);
  if (!result) {
    TOwned<TComPortAdapter> adapter = CreateOwnedObject<TComPortAdapter>(fInstance, iName, machineDevice);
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
