/*
 * Gives scripts objects that read, write and combine single bytes of a device file, one object per
 * port number. A script's call asks the configuration for the device, takes its descriptor from a
 * process-wide table that opens a path at first use, and wraps a new object around descriptor and
 * port. The objects keep no copy of the port's value. Opening and port access share the table's
 * one lock, so they run one at a time across scripts and devices.
 */
#include "scripting/IOPort.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "interfaces/Configuration.h"
#include "interfaces/Exceptions.h"
#include "interfaces/InstanceData.h"
#include "scripting/BindingSupport.h"
#include "scripting/CoreScriptPlugin.h"

namespace tessaron {

namespace {

// The open port devices, kept until the process ends (as a loaded I/O
// library would be); the lock also makes a port's read-combine-write one
// step, so two scripts changing different bits of one port lose neither.
struct TPortDevices {
  std::mutex Lock;
  std::map<std::string, int> Files;

  int Open(const std::string& iDevice) {
    std::lock_guard lock(Lock);
    auto it = Files.find(iDevice);
    if (it != Files.end()) return it->second;
    const int fd = ::open(iDevice.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
      throw Exception("Port input and output is not available: cannot open " + iDevice + " (" + std::strerror(errno) +
                      ")");
    // Reached only after a successful open: a failed path leaves no entry behind.
    Files.emplace(iDevice, fd);
    return fd;
  }
};

TPortDevices& Devices() {
  static TPortDevices* devices = new TPortDevices();  // lives to the process's end
  return *devices;
}

class TIOPort : public TInterfacedObject, public virtual IIOPort {
 public:
  TIOPort(int iFile, uint16_t iPort) : fFile(iFile), fPort(iPort) {}

  uint8_t Read() override {
    std::lock_guard lock(Devices().Lock);
    return ReadLocked();
  }
  void Write(uint8_t iValue) override {
    std::lock_guard lock(Devices().Lock);
    WriteLocked(iValue);
  }
  void WriteAND(uint8_t iValue) override {
    std::lock_guard lock(Devices().Lock);
    // With 0xF3 in the port and a mask of 0x0F, 0x03 is written back.
    WriteLocked(ReadLocked() & iValue);
  }
  void WriteOR(uint8_t iValue) override {
    std::lock_guard lock(Devices().Lock);
    WriteLocked(ReadLocked() | iValue);
  }
  void WriteXOR(uint8_t iValue) override {
    std::lock_guard lock(Devices().Lock);
    WriteLocked(ReadLocked() ^ iValue);
  }

 private:
  // The caller holds the devices' lock. The lock is not recursive, so the combining methods must
  // use these helpers and not Read and Write.
  uint8_t ReadLocked() {
    uint8_t value = 0;
    // The offset goes with the call, so port objects sharing a descriptor do not disturb each
    // other through a common file position.
    if (::pread(fFile, &value, 1, off_t(fPort)) != 1)
      throw Exception("Cannot read I/O port " + std::to_string(fPort) + ": " + std::strerror(errno));
    return value;
  }
  void WriteLocked(uint8_t iValue) {
    if (::pwrite(fFile, &iValue, 1, off_t(fPort)) != 1)
      throw Exception("Cannot write I/O port " + std::to_string(fPort) + ": " + std::strerror(errno));
  }

  // Borrowed from the device table, which other port objects share: not to be closed here.
  const int fFile;
  const uint16_t fPort;
};

}  // namespace

std::string IOPortDevice(const TRef<IInstanceData>& iInstance) {
  TRef<IConfiguration> config = iInstance ? iInstance->GetConfig() : TRef<IConfiguration>();
  return config ? config->ReadString("scripting", "IOPort", "Device", "/dev/port") : std::string("/dev/port");
}

TRef<IIOPort> CreateIOPort(const std::string& iDevice, uint16_t iPort) {
  return TRef<IIOPort>(new TIOPort(Devices().Open(iDevice), iPort));
}

void TInpOut32ScriptPlugin::OnCreate(const TRef<IScript>& iScript) {
  iScript->AddPSPlugin(CreateUnitBinding("InpOut32Interface"));
}

void TInpOut32ScriptPlugin::OnCompile(const TRef<IScript>& iScript) {
  TRef<IInstanceData> instance = fInstance;
  iScript->AddFunction("function IOPort(iPort: word): IIOPort;", [instance](scriptengine::HostCall& c) {
    const int64_t port = c.Int(0);
    // Checked before the cast to 16 bits, which would turn 65536 into port 0.
    if (port < 0 || port > 0xFFFF) bindings::RaiseOutOfRange(0, port);
    c.Result = bindings::WrapInterface(CreateIOPort(IOPortDevice(instance), static_cast<uint16_t>(port)));
  });
}

}  // namespace tessaron
