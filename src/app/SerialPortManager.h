// TSerialPortManager: hands out one TComPortAdapter per port name and keeps
// it for the whole run; every user of a name gets the same adapter.
//
// The port list holds the names of the lines present when the manager is
// made: configured devices that exist, and the machine's serial lines (USB
// adapters included) under "COM<n>" names (MapComPorts, ComPortAdapter.h).  Adapters are made on first request, inside an update of
// the manager, so two threads asking at once get one adapter; a request that
// fails adds nothing, and the next request tries again.  The manager closes
// and frees the adapters in order of creation when it goes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/ComPortAdapter.h"
#include "framework/InstanceObject.h"
#include "framework/UpdateObject.h"
#include "interfaces/SerialPorts.h"

namespace tessaron {

class TSerialPortManager : public TUpdateObject, public virtual ISerialPortManager {
 public:
  explicit TSerialPortManager(const TRef<IInstanceData>& iInstance);
  ~TSerialPortManager() override;

  TRef<IStrings> GetPortList() override;
  TRef<IComPort> GetPort(const std::string& iName) override;

  // Number of adapters made so far.
  int32_t GetAdapterCount();

 protected:
  void BeforeDestruction() override;

 private:
  void FreeAdapters();
  // Under the manager's lock.
  TRef<IComPort> FindAdapter(const std::string& iName);

  TRef<IStrings> fPortList;
  // Port name to adapter, in order of first use.
  std::vector<std::pair<std::string, TOwned<TComPortAdapter>>> fPorts;
};

// The creator the application instance calls for its serial port manager.
TRef<ISerialPortManager> CreateSerialPortManager(const TRef<IInstanceData>& iInstance);

}  // namespace tessaron
