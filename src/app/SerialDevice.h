// TSerialDevice: one serial line on termios.
//
// The device is opened by path (a "/dev/tty..." node, a USB adapter, a
// pseudo-terminal) in raw mode with the configured line settings.  While it
// is open a reader thread blocks in poll() on the device and on a wake-up
// descriptor (no time-outs, no busy waiting), reads the bytes that are
// waiting and hands them to the data handler, on the reader thread.  A line
// that hangs up (an unplugged adapter) is closed at once (so the system can
// give the adapter its name again) and reported; the reader then waits for
// the device to come back (inotify on its folder) and opens it again with
// the same settings, until Close.  Writes wait for room on the line the same
// way, so a Close interrupts them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tessaron {

enum class TSerialParity : uint8_t { None, Odd, Even, Mark, Space };

struct TSerialSettings {
  int32_t BaudRate = 9600;
  // 7 or 8.
  int32_t DataBits = 8;
  TSerialParity Parity = TSerialParity::None;
  // 1 or 2.
  int32_t StopBits = 1;
  bool DTR = true;
};

class TSerialDevice {
 public:
  // Called on the reader thread with the bytes that arrived (never empty).
  // Errors it raises are dropped: the reader goes on.
  using TDataHandler = std::function<void(const std::string& iBytes)>;
  // Called on the reader thread when the line hung up (iOpen false, with the
  // reason) and when it was opened again (iOpen true).
  using TStateHandler = std::function<void(bool iOpen, const std::string& iReason)>;

  TSerialDevice() = default;
  // Closes the device (and ends the reader thread).
  ~TSerialDevice();
  TSerialDevice(const TSerialDevice&) = delete;
  TSerialDevice& operator=(const TSerialDevice&) = delete;

  // Set before Open; iName names the reader thread.
  void SetOnDataAvailable(TDataHandler iHandler, const std::string& iName);
  void SetOnStateChange(TStateHandler iHandler);

  // Applied at once when the device is open, else at Open.  An unknown baud
  // rate raises EMessage when it is applied.
  void SetSettings(const TSerialSettings& iSettings);
  TSerialSettings GetSettings() const;
  void SetDTR(bool iValue);

  // Opens iPath; nothing when it is open already.  EInOutError names the
  // path and the system's reason when it cannot be opened or set up.
  void Open(const std::string& iPath);
  // Ends the reader thread and closes the device; nothing when closed.
  // Must not be called from the data handler.
  void Close();
  // True while the line is open (not after a hang-up until it is back).
  bool IsOpen() const;

  // Writes all bytes; EInOutError when the device is closed (also while the
  // write waits) or the write fails.
  void Write(const std::string& iBytes);

 private:
  void ApplySettings(int iFD, const TSerialSettings& iSettings);
  void ApplyDTR(int iFD, bool iValue);
  void ReaderThread(int iFD, int iWakeFD);
  // Reads until woken (false) or until the line hangs up (true, oReason).
  bool ReadUntilHangUp(int iFD, int iWakeFD, std::string& oReason);
  // Waits for the device to be back and opens it; -1 when woken first.
  int WaitForReturn(int iWakeFD);
  // Opens and sets up the line; -1 (oError) when it cannot.
  int OpenLine(const std::string& iPath, const TSerialSettings& iSettings, std::string& oError);
  void ReportState(bool iOpen, const std::string& iReason);

  mutable std::mutex fLock;
  TSerialSettings fSettings;
  std::string fPath;
  // Open was called and Close not yet (the line itself may be away).
  bool fActive = false;
  int fFD = -1;
  int fWakeFD = -1;
  std::thread fReader;
  TDataHandler fOnDataAvailable;
  TStateHandler fOnStateChange;
  std::string fReaderName;
  // Serialises writers (they run without fLock, so a blocked write does not
  // hold up settings or reads).
  std::mutex fWriteLock;
};

}  // namespace tessaron
