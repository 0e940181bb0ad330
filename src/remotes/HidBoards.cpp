/*
 * Lists and opens HID devices through hidapi and wraps each opened handle in an object that closes
 * it when destroyed. An installed replacement takes precedence over the hidapi system, which is
 * created on first use.
 */
#include "remotes/HidBoards.h"

#include <hidapi/hidapi.h>

#include <atomic>
#include <mutex>

namespace tessaron {

namespace {

std::atomic<IHidSystem*> gInstalledHid{nullptr};

std::string Narrow(const wchar_t* iText) {
  std::string result;
  // Characters outside ASCII become a question mark; a null text gives an empty string.
  for (const wchar_t* c = iText; c && *c; ++c) result.push_back(*c < 128 ? char(*c) : '?');
  return result;
}

class THidapiDevice : public IHidDevice {
 public:
  explicit THidapiDevice(hid_device* iDevice) : fDevice(iDevice) {}
  ~THidapiDevice() override { hid_close(fDevice); }
  int32_t Read(uint8_t* oBuffer, size_t iSize, int32_t iTimeoutMs) override {
    return hid_read_timeout(fDevice, oBuffer, iSize, iTimeoutMs);
  }
  bool Write(const std::vector<uint8_t>& iReport) override {
    return hid_write(fDevice, iReport.data(), iReport.size()) >= 0;
  }

 private:
  hid_device* fDevice;
};

class THidapiSystem : public IHidSystem {
 public:
  std::vector<THidDeviceInfo> Devices() override {
    Init();
    std::vector<THidDeviceInfo> result;
    hid_device_info* list = hid_enumerate(0, 0);
    // The entries belong to hidapi's list, so their texts are copied before the list is freed; a
    // null path becomes empty.
    for (hid_device_info* d = list; d; d = d->next)
      result.push_back({d->path ? d->path : "", d->vendor_id, d->product_id, d->interface_number, Narrow(d->serial_number)});
    hid_free_enumeration(list);
    return result;
  }
  std::unique_ptr<IHidDevice> Open(const std::string& iPath) override {
    Init();
    hid_device* device = hid_open_path(iPath.c_str());
    if (!device) return nullptr;
    return std::make_unique<THidapiDevice>(device);
  }

 private:
  static void Init() {
    static std::once_flag once;
    // Devices and Open may come first in either order or from different threads, and hid_init
    // still runs once.
    std::call_once(once, [] { hid_init(); });
  }
};

}  // namespace

IHidSystem& HidSystem() {
  if (IHidSystem* installed = gInstalledHid.load(std::memory_order_acquire)) return *installed;
  static THidapiSystem hidapi;
  return hidapi;
}

void SetHidSystem(IHidSystem* iSystem) { gInstalledHid.store(iSystem, std::memory_order_release); }

}  // namespace tessaron
