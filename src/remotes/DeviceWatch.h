// Waits, without polling, for device nodes to appear in a folder (inotify),
// or for a wake-up from another thread.  Device threads use it to reopen a
// device that was unplugged once it is back.
#pragma once

#include <string>

namespace tessaron {

class TDeviceWatch {
 public:
  // Watches iFolder for new and changed nodes.
  explicit TDeviceWatch(const std::string& iFolder);
  ~TDeviceWatch();
  TDeviceWatch(const TDeviceWatch&) = delete;
  TDeviceWatch& operator=(const TDeviceWatch&) = delete;

  // Blocks until a node in the folder appeared or changed (true) or Wake
  // was called (false).
  bool Wait();
  // Also waits for iFD to become readable (true); a Wake gives false.
  bool WaitReadable(int iFD);
  // Any thread.
  void Wake();

 private:
  int fNotify = -1;
  int fWake[2] = {-1, -1};
};

}  // namespace tessaron
