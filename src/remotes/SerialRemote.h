// Remotes on a serial port.
//
// TBaseComPortRemote: takes the shared port of its name from the serial port
// manager at activation, opens it and observes it; every "COMPORT_DATA"
// block it receives goes to DataReceived (on the remote's queue).  At
// deactivation it stops observing; the port stays open for its other users.
//
// TSerialRemote ("Serial"): command lines ended by a carriage return, in the
// Windows-1252 code page; each line is issued as a command.  A line feed is
// no separator (the controller trims it away).  A line that grows beyond
// MaxSerialLineLength without its carriage return is dropped up to the next
// carriage return and reported once, so a device that never ends a line
// cannot grow the remote's memory.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include "interfaces/SerialPorts.h"
#include "remotes/BaseRemote.h"
#include "remotes/RemoteInterfaces.h"

namespace tessaron {

constexpr size_t MaxSerialLineLength = 4096;

// The shared serial port a remote reads: taken from the serial port manager
// by name and opened at activation, observed by the remote's queue, let go
// at deactivation (the port stays open for its other users).  It is held
// under a lock of its own, so any thread may ask for it to send.
class TRemoteSerialPort {
 public:
  // Opens the port iName and observes it with iQueue; raises when it cannot.
  void Open(const TRef<IInstanceData>& iInstance, const std::string& iName, TMessageQueue* iQueue);
  // Stops observing the port and lets it go (nothing when none is held).
  void Close(TMessageQueue* iQueue);
  // The bytes of iMessage when it is a "COMPORT_DATA" block of the held
  // port; false for any other message, also for a block that was on its way
  // when the port was let go.
  bool Received(const TRef<IBaseMessage>& iMessage, std::string& oBytes);
  // The held port; nil when there is none.
  TRef<IComPort> Port();

 private:
  std::mutex fLock;
  TRef<IComPort> fPort;
  TObjectID fID = 0;
};

class TBaseComPortRemote : public TBaseRemote, public virtual IBaseComPortRemote {
 public:
  using TBaseRemote::TBaseRemote;

  std::string GetPort() override;
  // Restarts an active remote on the new port.
  void SetPort(const std::string& iValue) override;

 protected:
  TRef<IConfigValues> SaveToConfigValues() override;
  void LoadFromConfigValues(const TRef<IConfigValues>& iValues) override;
  // "%s (%s)": the class description and the port.
  std::string DoGetCaption() override;
  void DoActivate() override;
  void DoDeactivate() override;
  void HandleMessage(const TRef<IBaseMessage>& iMessage) override;
  // One received block; called on the remote's queue inside its update.
  virtual void DataReceived(const std::string& iBytes) {}
  // The port while active.
  TRef<IComPort> ComPort() { return fSerial.Port(); }

  std::string fPort;

 private:
  TRemoteSerialPort fSerial;
};

// Splits received bytes into lines ended by a carriage return, holding at
// most iMaxLength bytes of an unfinished line.
class TCommandLineSplitter {
 public:
  explicit TCommandLineSplitter(size_t iMaxLength = MaxSerialLineLength) : fMaxLength(iMaxLength) {}
  // Calls iLine for every complete line in order; iOverflow once for every
  // line that was too long (it is not passed on).
  template <class L, class O>
  void Add(const std::string& iBytes, L&& iLine, O&& iOverflow) {
    size_t start = 0;
    while (start < iBytes.size()) {
      const size_t cr = iBytes.find('\r', start);
      const size_t end = cr == std::string::npos ? iBytes.size() : cr;
      if (!fDiscarding) {
        fData.append(iBytes, start, end - start);
        if (fData.size() > fMaxLength) {
          fData.clear();
          fData.shrink_to_fit();
          fDiscarding = true;
          iOverflow();
        }
      }
      if (cr == std::string::npos) break;
      if (!fDiscarding) iLine(fData);
      fData.clear();
      fDiscarding = false;
      start = cr + 1;
    }
  }
  size_t Pending() const noexcept { return fData.size(); }

 private:
  size_t fMaxLength;
  std::string fData;
  bool fDiscarding = false;
};

class TSerialRemote : public TBaseComPortRemote {
 public:
  TESSARON_CLASS_ATTRIBUTES(TSerialRemote, .ID = "Serial", .Description = "Serial port");
  using TBaseComPortRemote::TBaseComPortRemote;

 protected:
  void DataReceived(const std::string& iBytes) override;

 private:
  TCommandLineSplitter fLines;
};

}  // namespace tessaron
