// TComPortAdapter: the one object of a serial port name, shared by all its
// users (remote controls, the serial send action, scripts).
//
// - Settings from the configuration, category "serial", section = the port
//   name: "BaudRate" (9600), "ByteSize" (8, kept within 7..8), "Parity"
//   (first character "E", "O", "M", "S", else none; upper case only),
//   "StopBits" ("2" and "1.5" give two, else one), "RxBuffer" and "TxBuffer"
//   (4096, 0..65535; the kernel's line buffers are used, the values are only
//   checked), and "Device", the device path ("/dev/ttyS<n-1>" for "COM<n>"
//   by default; USB adapters and other devices are configured by path).
// - Received bytes go out as "COMPORT_DATA" [port name, bytes] to the
//   observers and the catch-all queues, chunk by chunk as they arrive, on
//   the device's reader thread.
// - SendStr posts "COMPORT_SENDDATA" to the adapter's own thread queue
//   ("MessageThread TComPortAdapter"), which writes the bytes in posting
//   order; a write error is logged by the queue.
// - Not reference-counted: the serial port manager owns and frees it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/SerialDevice.h"
#include "framework/UpdateObject.h"
#include "interfaces/Configuration.h"
#include "interfaces/SerialPorts.h"

namespace tessaron {

// The settings of a port as the configuration gives them.
struct TComPortConfig {
  TSerialSettings Settings;
  int32_t RxBuffer = 4096;
  int32_t TxBuffer = 4096;
  std::string Device;
};

// The device path configured for a port name ("Device"), else the default
// for "COM<n>" ("/dev/ttyS<n-1>"); empty when there is none.
std::string ComPortDevicePath(const TRef<IConfiguration>& iConfig, const std::string& iName, int32_t iNumber);
// Reads the section of the port from the category "serial" (iConfig may be
// nil: the defaults).  A buffer size outside 0..65535 raises ERangeError.
TComPortConfig ReadComPortConfig(const TRef<IConfiguration>& iConfig, const std::string& iName, int32_t iNumber);
// The number of a port name "COM<n>..." (ERangeError outside 0..65535);
// EMessage "Invalid port: %s" for any other name.
int32_t ComPortNumber(const std::string& iName);

// The machine's serial lines as device paths (iDevFolder + "/" + name), from
// the tty class folder of sysfs: lines with a device behind them; of the
// serial-core ports (those with a "type") only the ones whose type is known,
// so the legacy ttyS stubs without hardware stay out.  In order: ttyS by
// number, then the others (ttyACM, ttyUSB, ...) by name and number.
std::vector<std::string> ListMachineSerialPorts(const std::string& iClassFolder = "/sys/class/tty",
                                                const std::string& iDevFolder = "/dev");

// A port name and the device it stands for.
struct TComPortName {
  std::string Name;
  std::string Device;
  bool operator==(const TComPortName&) const = default;
};
// "COM1" to "COM50" for the lines that exist: a configured "Device" that
// exists as a character device keeps its name; a machine line no name is
// configured for gets COM<n+1> for /dev/ttyS<n> when that name is free,
// else the lowest free number (a number free of configured names and of the
// ttyS lines present).  Ordered by number.
std::vector<TComPortName> MapComPorts(const TRef<IConfiguration>& iConfig,
                                      const std::vector<std::string>& iMachinePorts);

class TComPortAdapter : public TUpdateObject, public virtual IComPort {
 public:
  // Reads the port's configuration; raises as ComPortNumber and ReadComPortConfig.
  TComPortAdapter(const TRef<IInstanceData>& iInstance, const std::string& iPort);
  // The same on a device found on the machine (used when no "Device" is
  // configured for the name).
  TComPortAdapter(const TRef<IInstanceData>& iInstance, const std::string& iPort, const std::string& iMachineDevice);
  ~TComPortAdapter() override;

  static constexpr bool IsRefCounted() { return false; }

  // IObservable
  void AddObserver(TMessageHandle iHandle) override { TUpdateObject::AddObserver(iHandle); }
  void RemoveObserver(TMessageHandle iHandle) override { TUpdateObject::RemoveObserver(iHandle); }
  TObjectID GetObjectID() override { return TUpdateObject::GetObjectID(); }

  // IComPort
  void SetParameters(int32_t iBaudRate, uint8_t iByteSize, char iParity, float iStopBits) override;
  void SetRxBuffer(int32_t iSize) override {}
  void SetTxBuffer(int32_t iSize) override {}
  void Open() override;
  void Close() override;
  void SendStr(const std::string& Tx) override;
  int32_t GetPort() override { return fPortNumber; }
  void SetDTR(bool iValue) override;

  // The name as first requested.
  const std::string& GetPortName() const noexcept { return fPort; }
  const std::string& GetDevicePath() const noexcept { return fDevicePath; }
  TSerialSettings GetSettings() const { return fComPort->GetSettings(); }
  // False while closed and while a hung-up line is away.
  bool IsOpen() const { return fComPort->IsOpen(); }
  int32_t GetRxBufferSize() const noexcept { return fRxBuffer; }
  int32_t GetTxBufferSize() const noexcept { return fTxBuffer; }

 protected:
  void CreateMessageQueue() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  // Writes need no update of the adapter: they must not hold up arriving data.
  void BeginMessage() override {}
  void EndMessage() override {}
  void BeforeDestruction() override;

 private:
  void DataAvailable(const std::string& iBytes);
  void StateChanged(bool iOpen, const std::string& iReason);

  const std::string fPort;
  int32_t fPortNumber = 0;
  std::string fDevicePath;
  int32_t fRxBuffer = 4096;
  int32_t fTxBuffer = 4096;
  std::unique_ptr<TSerialDevice> fComPort;
};

}  // namespace tessaron
