// USB I/O boards on hidapi (hidraw): the devices with their vendor, product,
// interface and serial number, opened by path for reports both ways.  Tests
// install a system of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaron {

struct THidDeviceInfo {
  std::string Path;
  uint16_t Vendor = 0;
  uint16_t Product = 0;
  int32_t Interface = -1;
  std::string Serial;
};

class IHidDevice {
 public:
  virtual ~IHidDevice() = default;
  // Waits up to iTimeoutMs for an input report: its bytes (report ID first
  // when the device numbers its reports), 0 on time-out, -1 when the device
  // is gone.
  virtual int32_t Read(uint8_t* oBuffer, size_t iSize, int32_t iTimeoutMs) = 0;
  // An output report, report ID first; false when it could not be written.
  virtual bool Write(const std::vector<uint8_t>& iReport) = 0;
};

class IHidSystem {
 public:
  virtual ~IHidSystem() = default;
  virtual std::vector<THidDeviceInfo> Devices() = 0;
  // Nil when the device cannot be opened.
  virtual std::unique_ptr<IHidDevice> Open(const std::string& iPath) = 0;
};

IHidSystem& HidSystem();
void SetHidSystem(IHidSystem* iSystem);

}  // namespace tessaron
