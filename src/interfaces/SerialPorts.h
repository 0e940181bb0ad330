// Serial ports: shared resources that several remote controls, the serial
// send action and scripts may use at once.  The manager hands out one port
// object per port name ("COM3"), kept for the whole run.
//
// Messages of a port:
// - "COMPORT_DATA" to the port's observers and the catch-all queues when
//   bytes arrive: [port name (as first requested), the bytes as a string].
// - "COMPORT_SENDDATA" to the port's own queue, posted by SendStr: [the bytes].
#pragma once

#include <cstdint>
#include <string>

#include "interfaces/Objects.h"
#include "interfaces/Strings.h"

namespace tessaron {

// One serial port, shared by every user of its name: settings, opening and
// closing by one user act for all.  The manager owns the object; interface
// references do not keep it alive.
class IComPort : public virtual IObservable {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{B5931A7C-4F77-483F-8E95-D1C77CD046A3}");
  // Baud rate and data bits stay as configured; iParity "E", "O", "M", "S",
  // anything else none; iStopBits 1.0 gives one stop bit, 1.5 and 2.0 two,
  // another value leaves them.
  virtual void SetParameters(int32_t iBaudRate, uint8_t iByteSize, char iParity, float iStopBits) = 0;
  // Nothing: the buffer sizes come from the configuration only.
  virtual void SetRxBuffer(int32_t iSize) = 0;
  virtual void SetTxBuffer(int32_t iSize) = 0;
  // Errors of the device (missing, busy, no permission) reach the caller.
  virtual void Open() = 0;
  virtual void Close() = 0;
  // Queues the bytes; they are written by the port's own thread in the order
  // of the calls, from any thread.
  virtual void SendStr(const std::string& Tx) = 0;
  // The number after "COM".
  virtual int32_t GetPort() = 0;
  virtual void SetDTR(bool iValue) = 0;
};

class ISerialPortManager : public virtual IInterface {
 public:
  static constexpr TGUID IID = TESSARON_GUID("{42011D6F-542A-431D-85D8-F93FB7B83D4C}");
  // "COM1" to "COM50" as far as a device is present for them, in order (a copy).
  virtual TRef<IStrings> GetPortList() = 0;
  // The port of that name (compared without regard to case), made on first
  // use; "Invalid port: %s" for a name that is not "COM" and a number, and a
  // range error for a number or configured buffer size outside 0..65535.
  virtual TRef<IComPort> GetPort(const std::string& iName) = 0;
};

}  // namespace tessaron
